#pragma once
// Capture hotkey bindings as the native side reads them from the settings file, per capture mode.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vorn::capture_hotkeys {

struct CaptureHotkeysConfig {
  std::vector<std::string> fullscreen;
  std::vector<std::string> monitor;
  std::vector<std::string> region;
  std::vector<std::string> window;
  std::vector<std::string> scrolling;

  // (mode name, bindings) in pass order.
  std::vector<std::pair<std::string, const std::vector<std::string>*>> modes() const {
    return {{"fullscreen", &fullscreen}, {"monitor", &monitor}, {"region", &region},
            {"window", &window}, {"scrolling", &scrolling}};
  }
};

CaptureHotkeysConfig default_capture_hotkeys();
// Never fails: anything unusable falls back to defaults, per mode or whole.
CaptureHotkeysConfig load_capture_hotkeys();
CaptureHotkeysConfig load_capture_hotkeys_from(const std::string& path);
// value: the JSON stored for one mode, or nullptr when the key is absent.
std::vector<std::string> coerce_binding_list(const nlohmann::json* value, const std::vector<std::string>& defaults);

}  // namespace vorn::capture_hotkeys
