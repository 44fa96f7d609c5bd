#pragma once
// A screen library with a chosen monitor and window list; monitor captures are solid colours of a
// chosen size, and each step can be told to fail.
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "capture/backend.hpp"

namespace fakes {

struct FakeMonitor {
  vorn::platform::screen::Monitor m;
  std::array<uint8_t, 4> colour{0, 0, 0, 255};
  uint32_t image_w = 0, image_h = 0;  // 0: the monitor's own size (else scale = image / reported size)
  bool fail = false;
};

class FakeScreens : public vorn::capture::CaptureLibrary {
 public:
  using Monitor = vorn::platform::screen::Monitor;
  using Window = vorn::platform::screen::Window;
  using Image = vorn::platform::image::Image;

  std::vector<FakeMonitor> monitors;
  std::vector<Window> windows;
  std::string list_error, capture_error;
  std::function<void()> during_capture;  // runs inside the capture (a clean-up meanwhile, say)
  std::function<void()> during_list;     // runs inside the first monitor listing
  int captures = 0;

  vorn::Result<std::vector<Monitor>> list_monitors() override {
    if (auto hook = std::exchange(during_list, nullptr)) hook();
    if (!list_error.empty()) return vorn::err(list_error);
    std::vector<Monitor> out;
    for (auto& f : monitors) out.push_back(f.m);
    return out;
  }
  vorn::Result<Image> capture_monitor(const Monitor& m) override {
    ++captures;
    if (during_capture) during_capture();
    if (!capture_error.empty()) return vorn::err(capture_error);
    for (auto& f : monitors) {
      if (f.m.name != m.name) continue;
      if (f.fail) return vorn::err("boom");
      uint32_t w = f.image_w ? f.image_w : m.width, h = f.image_h ? f.image_h : m.height;
      auto im = vorn::platform::image::make_image(w, h).value();
      for (size_t i = 0; i < im.pixels.size(); i += 4) std::copy(f.colour.begin(), f.colour.end(), &im.pixels[i]);
      return im;
    }
    return vorn::err("no such monitor");
  }
  vorn::Result<std::vector<Window>> list_windows() override {
    if (!list_error.empty()) return vorn::err(list_error);
    return windows;
  }
  vorn::Result<Image> capture_window(const Window& w) override {
    ++captures;
    return vorn::platform::image::make_image(w.width, w.height, 200);
  }
};

}  // namespace fakes
