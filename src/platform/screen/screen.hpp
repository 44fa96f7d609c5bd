#pragma once
// X11 screen access: RandR monitors, EWMH top-level windows, grabs of root rectangles.
// One xcb connection (and one MIT-SHM segment) is kept for the process; calls are serialised.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/image/image.hpp"

namespace vorn::platform::screen {

struct Monitor {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool is_primary = false;
};

struct Window {
  uint32_t id = 0;
  std::string title;
  int32_t x = 0;  // client area, root coordinates
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool is_minimized = false;
};

// RandR 1.5 monitors in server order; without RandR monitors, one monitor for the whole root.
Result<std::vector<Monitor>> list_monitors();
// _NET_CLIENT_LIST in its order, titles from _NET_WM_NAME (WM_NAME as fall-back).
Result<std::vector<Window>> list_windows();

// Root rectangle as RGBA, alpha 255; parts outside the root are refused.
Result<image::Image> grab_rect(int32_t x, int32_t y, uint32_t width, uint32_t height);
Result<image::Image> capture_monitor(const Monitor& m);
// The window's own content: from its Composite pixmap where a compositing manager keeps one;
// otherwise read from the screen, raised above whatever covers it for the grab and put back in
// the stacking order (and focus) as it was. A window that is not on screen, that does not draw
// its uncovered part within a bound, or that unmaps or closes meanwhile is refused.
Result<image::Image> capture_window(const Window& w);

struct WindowShot {
  image::Image image;
  bool whole = true;  // every pixel is the window's own
};
// The same without raising anything: what covers the window is drawn kNeutral, never its pixels.
Result<WindowShot> preview_window(const Window& w);
inline constexpr uint8_t kNeutral[3] = {0x2a, 0x2e, 0x36};

// Root window size.
Result<std::pair<uint32_t, uint32_t>> root_size();

// Connects, has the server fill a whole-root SHM segment once and sets aside a whole-root pixel
// buffer. Fresh pages are faulted in by the first write into them, which made the first capture
// after a start several times slower than every later one (a third of a second at 3840x2160).
void prepare_grab();

// Drops the process connection and SHM segment; the next call reconnects using $DISPLAY.
// For tests that change displays, and for a clean exit.
void close_connection();
// Gives a grab's pixel buffer back once its image is no longer needed: the next grab of the same
// size fills it again. Memory fresh from the system costs far more to touch than the grab itself
// (tens of milliseconds for 8 MB on a busy machine), so every capture path hands its buffer back.
void recycle_pixels(std::vector<uint8_t>&& pixels);

}  // namespace vorn::platform::screen
