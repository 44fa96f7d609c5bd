#pragma once
// Monitors, windows and raw captures of one monitor, all monitors stacked, a window or a region.
#include <memory>
#include <vector>

#include "capture/records.hpp"
#include "platform/screen/screen.hpp"

namespace vorn::capture {

// What the back end needs of the screen library; the X11 one by default, a fake in tests.
class CaptureLibrary {
 public:
  virtual ~CaptureLibrary() = default;
  virtual Result<std::vector<platform::screen::Monitor>> list_monitors() = 0;
  virtual Result<platform::image::Image> capture_monitor(const platform::screen::Monitor& m) = 0;
  virtual Result<std::vector<platform::screen::Window>> list_windows() = 0;
  virtual Result<platform::image::Image> capture_window(const platform::screen::Window& w) = 0;
  // A picture for the window picker, taken without raising anything.
  virtual Result<platform::screen::WindowShot> preview_window(const platform::screen::Window& w) {
    auto im = capture_window(w);
    if (!im) return err(im.error());
    return platform::screen::WindowShot{std::move(im.value()), true};
  }
};

// Replaces the library (nullptr restores the X11 one).
void set_capture_library(std::shared_ptr<CaptureLibrary> library);
std::shared_ptr<CaptureLibrary> capture_library();

namespace backend {

inline constexpr uint32_t kPageGap = 48;
inline constexpr uint32_t kLeastWindowSide = 51;

Result<std::vector<WindowInfo>> get_windows();
Result<std::vector<MonitorInfo>> get_monitors();
Result<RawCapture> capture_region_raw(const CaptureRegion& region);
Result<RawCapture> capture_window_raw(uint32_t window_id);
// The picker's picture of a window: its own pixels when they can be had without raising it, else
// its last whole picture of this picker session when the size still fits, else its visible part
// with the covered area neutral.
Result<RawCapture> capture_window_preview_raw(uint32_t window_id);
// Forgets the whole pictures kept for previews: the picker session ended.
void forget_window_pictures();
Result<RawCapture> capture_monitor_raw(uint64_t index);
Result<RawCapture> capture_primary_monitor_raw();
Result<RawCapture> capture_all_monitors_raw();
Result<RawCapture> capture_monitor_instance_raw(const platform::screen::Monitor& monitor);

// Stable order of an all-screens capture: primary first, then y, x, name.
void sort_for_stacking(std::vector<platform::screen::Monitor>& monitors);

}  // namespace backend
}  // namespace vorn::capture
