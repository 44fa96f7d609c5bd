// The overlay's server-side cover: a still of the frozen desktop drawn by the X server, until the
// page has drawn it (the input kept meanwhile is in overlay_input.cpp).
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#undef Status

#include <algorithm>
#include <unordered_map>

#include "shell/app_impl.hpp"
#include "shell/args.hpp"
#include "shell/overlay_cover.hpp"

namespace shell {

namespace {
// Windows whose page is drawn over their cover, and where (main thread only).
std::unordered_map<const WindowImpl*, PagePart>& pages_over_cover() {
  static std::unordered_map<const WindowImpl*, PagePart> map;
  return map;
}
}  // namespace

const PagePart* page_over_cover(const WindowImpl& window) {
  auto it = pages_over_cover().find(&window);
  return it == pages_over_cover().end() ? nullptr : &it->second;
}

void reveal_page(Window& window, const PagePart* over_cover) {
  if (auto* impl = dynamic_cast<WindowImpl*>(&window)) {
    if (over_cover)
      pages_over_cover()[impl] = *over_cover;
    else
      pages_over_cover().erase(impl);
  }
  window.reveal_content();
}

void WindowImpl::drop_underlay() {
  pages_over_cover().erase(this);
  set_cover_cancel(nullptr);
  if (underlay_timer_) g_source_remove(underlay_timer_);
  underlay_timer_ = 0;
  if (underlay_surface_) cairo_surface_destroy(underlay_surface_);
  underlay_surface_ = nullptr;
  if (underlay_background_) {
    underlay_background_ = false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (window_) gtk_widget_set_double_buffered(window_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (gw && GDK_IS_X11_WINDOW(gw)) {
      GdkDisplay* d = gdk_window_get_display(gw);
      gdk_x11_display_error_trap_push(d);
      XSetWindowBackgroundPixmap(GDK_DISPLAY_XDISPLAY(d), gdk_x11_window_get_xid(gw), None);
      if (cover_window_) XUnmapWindow(GDK_DISPLAY_XDISPLAY(d), cover_window_);
      XFlush(GDK_DISPLAY_XDISPLAY(d));
      gdk_x11_display_error_trap_pop_ignored(d);
    }
  }
  underlay_.reset();
  underlay_limit_ms_ = kCoverWaitMs;
  if (drag_unmap_after_cover_) unmap_drag();
}

void WindowImpl::arm_underlay_timer() {
  // A page that never reports its frame must not stay covered for long. A drag held down keeps
  // the cover, and the rectangle drawn over it, until its release; the page then has its time
  // again to draw what the drag ended in.
  static GSourceFunc const held = +[](gpointer self) -> gboolean {
    auto* w = static_cast<WindowImpl*>(self);
    if (w->drag_active_) return G_SOURCE_CONTINUE;
    w->underlay_timer_ = 0;
    w->arm_underlay_timer();
    return G_SOURCE_REMOVE;
  };
  static GSourceFunc const fire = +[](gpointer self) -> gboolean {
    auto* w = static_cast<WindowImpl*>(self);
    w->underlay_timer_ = 0;
    if (w->drag_active_) {
      w->underlay_timer_ = g_timeout_add(50, held, self);
      return G_SOURCE_REMOVE;
    }
    w->drop_underlay();
    if (w->window_) gtk_widget_queue_draw(w->window_);
    return G_SOURCE_REMOVE;
  };
  // A page that has taken its input draws the region or the desktop it is fetching: on a loaded
  // machine that can take longer, and without the cover it shows nothing meanwhile.
  underlay_timer_ = g_timeout_add(underlay_limit_ms_, fire, this);
}

void WindowImpl::set_underlay(std::shared_ptr<const Underlay> underlay) {
  call_on_main([&] {
    drop_underlay();
    if (window_) gtk_widget_queue_draw(window_);
    if (!window_ || !underlay || underlay->width == 0 || underlay->height == 0 ||
        underlay->argb.size() < std::size_t(underlay->width) * underlay->height * 4)
      return;
    underlay_ = std::move(underlay);
    // The surface borrows the pixels, which underlay_ keeps alive as long as it.
    underlay_surface_ = cairo_image_surface_create_for_data(const_cast<uint8_t*>(underlay_->argb.data()),
                                                            CAIRO_FORMAT_ARGB32, int(underlay_->width),
                                                            int(underlay_->height), int(underlay_->width) * 4);
    arm_underlay_timer();
  });
}

vorn::Status WindowImpl::set_screen_underlay(int32_t x, int32_t y, uint32_t width, uint32_t height, Rgba dim) {
  return call_on_main_result<vorn::Status>([&]() -> vorn::Status {
    drop_underlay();
    if (!window_) return vorn::err(kGone);
    gtk_widget_queue_draw(window_);
    GdkDisplay* gd = gtk_widget_get_display(window_);
    if (!GDK_IS_X11_DISPLAY(gd)) return vorn::err("not an X11 display");
    if (width == 0 || height == 0 || width > 32767 || height > 32767) return vorn::err("bad underlay size");
    gtk_widget_realize(window_);
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return vorn::err("not an X11 window");
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    const int screen = DefaultScreen(dpy);
    ::Window root = RootWindow(dpy, screen);
    Visual* visual = GDK_VISUAL_XVISUAL(gdk_window_get_visual(gw));
    const int depth = gdk_visual_get_depth(gdk_window_get_visual(gw));
    XRenderPictFormat* root_format = XRenderFindVisualFormat(dpy, DefaultVisual(dpy, screen));
    XRenderPictFormat* format = XRenderFindVisualFormat(dpy, visual);
    if (!root_format || !format) return vorn::err("no render format for the screen");

    gdk_x11_display_error_trap_push(gd);
    // Kept between sessions: a fresh server-side image of a large screen costs more than its copy.
    if (underlay_pixmap_ && (underlay_pixmap_w_ != width || underlay_pixmap_h_ != height)) free_underlay_pixmap();
    if (!underlay_pixmap_) {
      underlay_pixmap_ = XCreatePixmap(dpy, root, width, height, unsigned(depth));
      clear_pixmap_ = XCreatePixmap(dpy, root, width, height, unsigned(depth));
      underlay_pixmap_w_ = width;
      underlay_pixmap_h_ = height;
    }
    XRenderPictureAttributes pa{};
    pa.subwindow_mode = IncludeInferiors;  // what is on screen, windows included
    Picture from = XRenderCreatePicture(dpy, root, root_format, CPSubwindowMode, &pa);
    Picture clear = XRenderCreatePicture(dpy, clear_pixmap_, format, 0, nullptr);
    Picture to = XRenderCreatePicture(dpy, underlay_pixmap_, format, 0, nullptr);
    // One read of the screen: the undimmed copy a drag shows inside its rectangle is the cover's source.
    XRenderComposite(dpy, PictOpSrc, from, None, clear, x, y, 0, 0, 0, 0, width, height);
    XRenderComposite(dpy, PictOpSrc, clear, None, to, 0, 0, 0, 0, 0, 0, width, height);
    XRenderFreePicture(dpy, clear);
    // The server keeps the tint in 8 bits, premultiplied: the nearest of each, so that the cover is
    // within one step of the page's own dim layer.
    auto premul = [&](unsigned c) { return static_cast<unsigned short>((c * dim.a + 127) / 255 * 257); };
    XRenderColor tint{premul(dim.r), premul(dim.g), premul(dim.b), static_cast<unsigned short>(dim.a * 257)};
    XRenderFillRectangle(dpy, PictOpOver, to, &tint, 0, 0, width, height);
    XRenderFreePicture(dpy, from);
    XRenderFreePicture(dpy, to);
    // The server paints it the moment the window maps, before this process draws anything.
    XSetWindowBackgroundPixmap(dpy, gdk_x11_window_get_xid(gw), underlay_pixmap_);
    const bool covered = map_cover(width, height);
    if (gdk_x11_display_error_trap_pop(gd) != 0 || !covered) {
      free_underlay_pixmap();
      return vorn::err("the X server refused the screen copy");
    }
    underlay_background_ = true;
    underlay_surface_ = cairo_xlib_surface_create(dpy, underlay_pixmap_, visual, int(width), int(height));
    // Under the cover a frame need not be built off screen first: a 4K buffer per frame of the
    // page would hold up the server's drawing of a drag.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(window_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    arm_underlay_timer();
    return {};
  });
}

// The cover is a child window over the view that the server fills from the pixmap, so nothing
// this process draws under it shows, and a hole cut in it shows the page where it has drawn.
// Caller: main thread, inside an X error trap.
bool WindowImpl::map_cover(uint32_t width, uint32_t height) {
  GdkWindow* gw = gtk_widget_get_window(window_);
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw));
  if (cover_window_ && (cover_w_ != width || cover_h_ != height)) {
    XDestroyWindow(dpy, cover_window_);
    cover_window_ = 0;
  }
  if (!cover_window_) {
    XSetWindowAttributes a{};
    a.background_pixmap = underlay_pixmap_;
    cover_window_ = XCreateWindow(dpy, gdk_x11_window_get_xid(gw), 0, 0, width, height, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWBackPixmap, &a);
    if (!cover_window_) return false;
    // No input region: the view's window takes every event, as if the cover were not there.
    XShapeCombineRectangles(dpy, cover_window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    cover_w_ = width;
    cover_h_ = height;
  } else {
    XSetWindowBackgroundPixmap(dpy, cover_window_, underlay_pixmap_);
  }
  XShapeCombineMask(dpy, cover_window_, ShapeBounding, 0, 0, None, ShapeSet);
  cover_cut_ = false;
  XMapRaised(dpy, cover_window_);
  XClearWindow(dpy, cover_window_);
  if (drag_mapped_ && drag_window_) XRaiseWindow(dpy, drag_window_);
  return true;
}

// Main thread: the page shows through the cover in the part (window pixels) it has drawn.
void WindowImpl::cut_cover(const PagePart& part) {
  GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!cover_window_ || !underlay_background_ || !gw || !GDK_IS_X11_WINDOW(gw)) return;
  GdkDisplay* gd = gdk_window_get_display(gw);
  const int scale = std::max(1, gdk_window_get_scale_factor(gw));
  XRectangle r{short(std::clamp(part.x * scale, 0, 32767)), short(std::clamp(part.y * scale, 0, 32767)),
               static_cast<unsigned short>(std::clamp(part.width * scale, 0, 65535)),
               static_cast<unsigned short>(std::clamp(part.height * scale, 0, 65535))};
  gdk_x11_display_error_trap_push(gd);
  // What the hole (or a drag's window going from it) lays bare keeps its pixels until the view
  // draws there: the window's own background would show the dimmed desktop in between.
  XSetWindowBackgroundPixmap(GDK_DISPLAY_XDISPLAY(gd), gdk_x11_window_get_xid(gw), None);
  XShapeCombineRectangles(GDK_DISPLAY_XDISPLAY(gd), cover_window_, ShapeBounding, 0, 0, &r, 1, ShapeSubtract, Unsorted);
  cover_cut_ = true;
  XFlush(GDK_DISPLAY_XDISPLAY(gd));
  gdk_x11_display_error_trap_pop_ignored(gd);
}

void WindowImpl::free_underlay_pixmap() {
  if (!underlay_pixmap_) return;
  // The drag's sources borrow both pixmaps.
  free_drag_window();
  if (GdkDisplay* d = gdk_display_get_default(); d && GDK_IS_X11_DISPLAY(d)) {
    gdk_x11_display_error_trap_push(d);
    if (cover_window_) XDestroyWindow(GDK_DISPLAY_XDISPLAY(d), cover_window_);
    cover_window_ = 0;
    XFreePixmap(GDK_DISPLAY_XDISPLAY(d), underlay_pixmap_);
    if (clear_pixmap_) XFreePixmap(GDK_DISPLAY_XDISPLAY(d), clear_pixmap_);
    gdk_x11_display_error_trap_pop_ignored(d);
  }
  underlay_pixmap_ = 0;
  clear_pixmap_ = 0;
}

void WindowImpl::reveal_content() {
  post_to_main([self = shared_from_this()] {
    // The page's frame is up: it takes its input now, or it never will.
    if (self->holding_input_) self->bound_hold(5000);
    if (!self->underlay_surface_) return;
    if (const PagePart* part = page_over_cover(*self)) {
      // A page that draws is no page that never reports: the cover stays until it has the desktop.
      if (self->underlay_timer_) g_source_remove(self->underlay_timer_);
      self->underlay_timer_ = 0;
      self->cut_cover(*part);
      // Under a drag's own window nothing of it would show: its unmap draws the page anyway.
      if (self->window_ && (self->underlay_background_ || !self->drag_mapped_))
        gtk_widget_queue_draw_area(self->window_, part->x, part->y, part->width, part->height);
      if (self->drag_unmap_after_cover_) self->unmap_drag();
      return;
    }
    self->drop_underlay();
    if (self->window_) gtk_widget_queue_draw(self->window_);
  });
}

void WindowImpl::paint_underlay(cairo_t* cr) {
  if (!underlay_surface_) return;
  int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  cairo_surface_set_device_scale(underlay_surface_, scale, scale);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, underlay_surface_, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace shell
