#pragma once
// Frame grabs for the scrolling capture: one monitor only, possibly a smaller frame than asked.
// Kept apart from the capture commands' region grab, which composes across monitors.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/result.hpp"
#include "scrolling/shared/frame.hpp"
#include "scrolling/shared/text.hpp"

namespace vorn::scrolling::shared {

struct MonitorInfo {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float scale = 1.0f;
};

// What a grab needs of the desktop; the real one is the screen layer, tests hand in fakes.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  virtual Result<std::vector<MonitorInfo>> monitors() = 0;
  // RGBA image of the whole monitor (index into the list just fetched).
  virtual Result<Frame> capture_monitor(const MonitorInfo& monitor, std::size_t index) = 0;
};

// The environment of grabs and of the loop: screen, sleeps and standard error.
struct CaptureEnv {
  ScreenSource* screen = nullptr;
  std::function<void(uint32_t ms)> sleep_ms;
  LineSink err;
};

// The screen layer of this desktop.
std::unique_ptr<ScreenSource> system_screen_source();
// The real environment: system screen, thread sleeps, standard error.
CaptureEnv system_capture_env();

Result<Frame> capture_region_raw(CaptureEnv& env, int32_t x, int32_t y, uint32_t width, uint32_t height);
Result<Frame> capture_next_frame(CaptureEnv& env, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                 const FrameView& previous, uint32_t frame_number, uint32_t trim);

// Over the system environment.
Result<Frame> capture_region_raw(int32_t x, int32_t y, uint32_t width, uint32_t height);

}  // namespace vorn::scrolling::shared
