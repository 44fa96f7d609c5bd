// The scrolling capture's screen source over the platform screen layer.
#include <chrono>
#include <thread>

#include "platform/screen/screen.hpp"
#include "scrolling/shared/capture.hpp"

namespace vorn::scrolling::shared {

namespace {

// Pairs each grab with the listing before it: an index given to capture_monitor refers to the list
// kept by the last successful monitors() call.
class SystemScreen : public ScreenSource {
 public:
  Result<std::vector<MonitorInfo>> monitors() override {
    auto list = platform::screen::list_monitors();
    if (!list) return err(list.error());
    listed_ = std::move(*list);
    std::vector<MonitorInfo> out;
    out.reserve(listed_.size());
    // X11 has no per-monitor scale; the grab is in physical pixels.
    for (const auto& m : listed_) out.push_back({m.x, m.y, m.width, m.height, 1.0f});
    return out;
  }
  Result<Frame> capture_monitor(const MonitorInfo&, std::size_t index) override {
    // The index alone picks the monitor; the passed MonitorInfo is not used.
    if (index >= listed_.size()) return err("monitor list changed");
    auto img = platform::screen::capture_monitor(listed_[index]);
    // A listing serves one grab, even a failed one. Without a new monitors() call, the next grab
    // reports a changed list.
    listed_.clear();
    if (!img) return err(img.error());
    return Frame(img->width, img->height, std::move(img->pixels));
  }

 private:
  std::vector<platform::screen::Monitor> listed_;
};

}  // namespace

// Each caller gets its own source and list, unlike the environment below.
std::unique_ptr<ScreenSource> system_screen_source() { return std::make_unique<SystemScreen>(); }

CaptureEnv system_capture_env() {
  // Static, so the pointer stored in the environment stays valid after the return; all
  // environments share this one source.
  static SystemScreen screen;  // holds nothing between grabs
  CaptureEnv env;
  env.screen = &screen;
  env.sleep_ms = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  env.err = stderr_sink();
  return env;
}

Result<Frame> capture_region_raw(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  CaptureEnv env = system_capture_env();
  return capture_region_raw(env, x, y, width, height);
}

}  // namespace vorn::scrolling::shared
