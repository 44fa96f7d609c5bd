#pragma once
// The scrolling capture on X11: focusing the target through xdotool/wmctrl and the Linux entry
// that runs the shared loop with the Linux detectors.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "scrolling/shared/capture_loop.hpp"

#ifdef linux
#undef linux
#endif

namespace vorn::scrolling::linux {

// Program and arguments -> exited 0 (true), other exit or not found (false), or an error text.
using ToolRunner = std::function<Result<bool>(const std::string& program, const std::vector<std::string>& args)>;

// Runs from an argv array, no shell; waits at most this long, then kills the child (a failed step).
inline constexpr uint32_t kToolTimeLimitMs = 5000;
ToolRunner system_tool_runner();

Result<bool> activate_window_linux(uint32_t window_id, const ToolRunner& run);
Result<bool> activate_window_linux(uint32_t window_id);
Result<bool> focus_target(std::optional<uint32_t> window_id, const ToolRunner& run);
Result<bool> focus_target(std::optional<uint32_t> window_id);

// What the X server says of windows: the top-level client under the pointer and the active one.
struct WindowProbe {
  std::function<std::optional<uint32_t>()> under_pointer;
  std::function<std::optional<uint32_t>()> active;
};
WindowProbe system_window_probe();

// The window the keys of a capture may go to: the top-level window under the pointer, which the
// capture parks over the captured rectangle. The page's window id only names what it clicked;
// a key sent there could reach another program (a terminal at its prompt).
class KeyTarget {
 public:
  KeyTarget(ToolRunner run, WindowProbe probe) : run_(std::move(run)), probe_(std::move(probe)) {}
  // Raises the page's window, then activates the window under the pointer: true when that
  // worked. The page's window id, absent or naming another window, changes nothing of where the
  // keys go.
  Result<bool> focus(std::optional<uint32_t> page_window_id);
  // The window under the pointer is the one focused, and the one activated by focus().
  bool keys_reach_target();
  std::optional<uint32_t> target() const { return target_; }

 private:
  ToolRunner run_;
  WindowProbe probe_;
  std::optional<uint32_t> target_;
};

shared::ScrollTuning linux_tuning();
// Input simulation over the platform input layer.
shared::InputOpener system_input_opener();

Result<shared::ScrollCaptureResult> start_scroll_capture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                         std::optional<uint32_t> window_id, uint32_t max_frames);

}  // namespace vorn::scrolling::linux
