/*
 * Turns a hotkey press into a native capture or a broadcast event. The handler built for a mode
 * passes each key event on; fullscreen and monitor captures run through app.spawn, while region,
 * window and scrolling emit "shortcut-triggered" directly. Capture results travel as ready JSON
 * text to emit_event_raw, and the shared CaptureHooks supply the capture and window operations.
 */
#include "shortcuts/handlers.hpp"

#include "shortcuts/shortcuts.hpp"

namespace vorn::shortcuts {

// Returned by reference so the program can replace the defaults; until then a capture answers an
// error and showing the window does nothing.
CaptureHooks& capture_hooks() {
  static CaptureHooks hooks{
      [](shell::App&, const std::string&) -> Result<std::string> { return err("Native capture is not available"); },
      [](shell::App&) {},
  };
  return hooks;
}

Status emit_event(shell::App& app, const std::string& event, const nlohmann::json& payload) {
  try {
    app.emit(event, payload);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  return {};
}

Status emit_event_raw(shell::App& app, const std::string& event, std::string payload_json) {
  try {
    app.emit_raw(event, std::move(payload_json));
  } catch (const std::exception& e) {
    return err(e.what());
  }
  return {};
}

void shortcut_fullscreen_capture(shell::App& app, const CaptureHooks& hooks) {
  auto result = hooks.capture_screen(app, "fullscreen");
  if (!result) {
    log_err("Fullscreen capture failed: " + result.error());
    return;
  }
  if (auto s = emit_event_raw(app, "native-screenshot-captured", std::move(result.value())); !s) {
    log_err("Failed to emit native-screenshot-captured: " + s.error());
    hooks.show_main_window(app);
  }
}

void shortcut_monitor_capture(shell::App& app, const CaptureHooks& hooks) {
  auto result = hooks.capture_screen(app, "monitor");
  if (!result) {
    // Unlike the fullscreen path, a failed capture also broadcasts the mode; a failure of that
    // broadcast is ignored.
    log_err("Monitor capture failed: " + result.error());
    (void)emit_event(app, "shortcut-triggered", "monitor");
    return;
  }
  if (auto s = emit_event_raw(app, "native-screenshot-captured", std::move(result.value())); !s) {
    log_err("Failed to emit native-screenshot-captured: " + s.error());
    hooks.show_main_window(app);
  }
}

void handle_capture_shortcut(shell::App& app, const std::string& mode, const shell::hotkeys::KeyEvent& event,
                             const CaptureHooks& hooks) {
  if (event.state != shell::hotkeys::KeyState::Pressed) return;
  if (mode == "fullscreen") {
    // The task gets its own copy of the hooks because the caller's reference may end first; app is
    // held by reference and must outlive it.
    app.spawn([&app, hooks] { shortcut_fullscreen_capture(app, hooks); });
  } else if (mode == "monitor") {
    app.spawn([&app, hooks] { shortcut_monitor_capture(app, hooks); });
  } else if (mode == "region" || mode == "window" || mode == "scrolling") {
    if (auto s = emit_event(app, "shortcut-triggered", mode); !s)
      log_err("Failed to emit " + mode + " shortcut event: " + s.error());
  }
}

shell::hotkeys::Handler handler_for_mode(const std::string& mode) {
  return [mode](shell::App& app, const Shortcut&, const shell::hotkeys::KeyEvent& event) {
    // The hooks are looked up at the press, so ones filled in after registration still apply.
    handle_capture_shortcut(app, mode, event, capture_hooks());
  };
}

}  // namespace vorn::shortcuts
