#pragma once
// What a pressed capture hotkey does, per capture mode.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.hpp"
#include "shell/services/hotkeys/hotkeys.hpp"
#include "shell/shell.hpp"

namespace vorn::shortcuts {

// The native capture and window operations the handlers use; the program fills them at start so
// this area does not link the capture code (and tests can put fakes in).
struct CaptureHooks {
  // capture_screen with the mode, copy to clipboard on, restore window off; answers the
  // CaptureResult as serialised JSON (its byte list never becomes a JSON tree).
  std::function<Result<std::string>(shell::App&, const std::string& mode)> capture_screen;
  std::function<void(shell::App&)> show_main_window;
};
CaptureHooks& capture_hooks();

// Broadcast that reports a payload the shell could not send as an error.
Status emit_event(shell::App& app, const std::string& event, const nlohmann::json& payload);
Status emit_event_raw(shell::App& app, const std::string& event, std::string payload_json);

void handle_capture_shortcut(shell::App& app, const std::string& mode, const shell::hotkeys::KeyEvent& event,
                             const CaptureHooks& hooks);
void shortcut_fullscreen_capture(shell::App& app, const CaptureHooks& hooks);
void shortcut_monitor_capture(shell::App& app, const CaptureHooks& hooks);

// The handler registered for a mode: handle_capture_shortcut bound to it, with capture_hooks().
shell::hotkeys::Handler handler_for_mode(const std::string& mode);

}  // namespace vorn::shortcuts
