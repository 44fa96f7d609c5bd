#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process/process.hpp"
#include "scrolling/linux/capture.hpp"

namespace vorn::scrolling::linux {

ToolRunner system_tool_runner() {
  return [](const std::string& program, const std::vector<std::string>& args) -> Result<bool> {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::process::RunOptions opts;
    opts.stdout_mode = platform::process::Stream::Inherit;
    opts.stderr_mode = platform::process::Stream::Inherit;
    opts.time_limit = std::chrono::milliseconds(kToolTimeLimitMs);
    auto res = platform::process::run(argv, opts);
    if (!res) {
      // A missing tool is a failed step, not an error of the capture.
      if (res.error().find("os error 2)") != std::string::npos) return false;
      return err("Failed to run " + program + ": " + res.error());
    }
    if (res->timed_out) return false;
    return res->success();
  };
}

Result<bool> activate_window_linux(uint32_t window_id, const ToolRunner& run) {
  auto xdotool = run("xdotool", {"windowactivate", "--sync", std::to_string(window_id)});
  if (!xdotool) return xdotool;
  if (*xdotool) return true;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", window_id);
  return run("wmctrl", {"-ia", hex});
}

Result<bool> activate_window_linux(uint32_t window_id) { return activate_window_linux(window_id, system_tool_runner()); }

Result<bool> focus_target(std::optional<uint32_t> window_id, const ToolRunner& run) {
  if (!window_id) return false;
  return activate_window_linux(*window_id, run);
}

Result<bool> focus_target(std::optional<uint32_t> window_id) { return focus_target(window_id, system_tool_runner()); }

Result<bool> KeyTarget::focus(std::optional<uint32_t> page_window_id) {
  // The picker looks through this program's own windows: the window it named can lie under the
  // main window, which would then be captured and take the keys. Raised first, it is what the
  // rectangle shows; the keys still go only to what ends up under the pointer.
  bool raised = false;
  if (page_window_id) {
    auto done = activate_window_linux(*page_window_id, run_);
    if (!done) return done;
    raised = *done;
  }
  target_ = probe_.under_pointer();
  if (!target_) return false;
  if (page_window_id == target_) return raised;
  return activate_window_linux(*target_, run_);
}

bool KeyTarget::keys_reach_target() {
  if (!target_) return false;
  return probe_.under_pointer() == target_ && probe_.active() == target_;
}

}  // namespace vorn::scrolling::linux
