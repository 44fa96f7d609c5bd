/*
 * Shows a document in an X11 window and lets Down key presses scroll it. One function paints the
 * whole window for a given offset, and the other creates the window and loops over X events,
 * keeping the offset between paints. The first completed exposure also sends the window id and
 * root position through the descriptor, so a reader hears of the window only after it has been
 * painted.
 */
#include "fixture_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace scroll_test {

namespace {

void draw(Display* d, ::Window w, GC gc, XImage* img, const FixtureSpec& s, const vorn::scrolling::shared::Frame& doc,
          uint32_t offset) {
  for (uint32_t y = 0; y < s.height; ++y) {
    // Header rows ignore the offset: with header 40 and offset 29, window row 39 shows document
    // row 39 and row 40 shows row 69.
    const uint32_t src = y < s.header ? y : y + offset;
    const uint8_t* in = doc.px(0, src);
    auto* out = reinterpret_cast<uint32_t*>(img->data + static_cast<std::size_t>(y) * img->bytes_per_line);
    for (uint32_t x = 0; x < s.width; ++x, in += 4)
      out[x] = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
  }
  XPutImage(d, w, gc, img, 0, 0, 0, 0, s.width, s.height);
  XFlush(d);
}

}  // namespace

void run_fixture_window(const FixtureSpec& s, const vorn::scrolling::shared::Frame& doc, int report_fd) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) _exit(2);
  const int screen = DefaultScreen(d);
  XSetWindowAttributes attrs{};
  attrs.background_pixel = WhitePixel(d, screen);
  attrs.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask;
  ::Window w = XCreateWindow(d, RootWindow(d, screen), s.x, s.y, s.width, s.height, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWEventMask, &attrs);
  XSizeHints hints{};
  hints.flags = PPosition | PMinSize | PMaxSize | USPosition;
  hints.x = s.x;
  hints.y = s.y;
  // Equal minimum and maximum ask the window manager to keep the size, which the image buffer is
  // allocated for just once.
  hints.min_width = hints.max_width = static_cast<int>(s.width);
  hints.min_height = hints.max_height = static_cast<int>(s.height);
  XSetWMNormalHints(d, w, &hints);
  XStoreName(d, w, "vorn scroll fixture");
  XMapWindow(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);
  std::vector<char> buf(static_cast<std::size_t>(s.width) * s.height * 4);
  XImage* img = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0, buf.data(), s.width,
                             s.height, 32, 0);
  // Unsigned, so the document must be at least as tall as the window.
  const uint32_t max_offset = doc.height - s.height;
  uint32_t offset = 0;
  bool reported = false;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    // A count of 0 marks the last of a run of exposures, so one full repaint covers them all.
    if (ev.type == Expose && ev.xexpose.count == 0) {
      draw(d, w, gc, img, s, doc, offset);
      if (!reported) {
        reported = true;
        // Waits until the server has processed the drawing, before the report goes out.
        XSync(d, False);
        int rx = 0, ry = 0;
        ::Window child;
        // Asks for the actual position, as a window manager may not have honoured the requested
        // one.
        XTranslateCoordinates(d, w, RootWindow(d, screen), 0, 0, &rx, &ry, &child);
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%lu %d %d\n", static_cast<unsigned long>(w), rx, ry);
        if (write(report_fd, line, static_cast<std::size_t>(n)) != n) _exit(3);
      }
    } else if (ev.type == KeyPress && XLookupKeysym(&ev.xkey, 0) == XK_Down) {
      // The last step may be shorter: with 1000 rows, height 300 and step 29, press 25 goes from
      // 696 to 700.
      offset = std::min(offset + s.step, max_offset);
      draw(d, w, gc, img, s, doc, offset);
    }
  }
}

}  // namespace scroll_test
