/*
 * Turns command lines into actions, for this process and for a second launch that hands its
 * arguments over. The argument list is shared state behind a mutex, set by run() at the start or
 * read on first use. A capture argument of this launch waits until the page takes it, while one
 * from a second launch is sent to the main page as an event. Launch at login is compared with the
 * wanted state and changed only when the two differ.
 */
#include "app/launch.hpp"

#include <atomic>
#include <iostream>
#include <mutex>

#include "main_window/main_window.hpp"
#include "shell/services/autostart/autostart.hpp"
#include "shell/services/single_instance/single_instance.hpp"

namespace vorn {

namespace {
std::atomic<bool> INITIAL_CAPTURE_MODE_TAKEN{false};

std::mutex& args_mutex() {
  static std::mutex m;
  return m;
}
// No value means not set yet, which differs from a list that was set but is empty.
std::optional<std::vector<std::string>>& stored_args() {
  static std::optional<std::vector<std::string>> a;
  return a;
}

constexpr const char* kCaptureArgs[][2] = {
    {"--capture=region", "region"},     {"--capture=window", "window"},
    {"--capture=monitor", "monitor"},   {"--capture=scrolling", "scrolling"},
    {"--capture=fullscreen", "fullscreen"},
};
}  // namespace

void set_process_args(std::vector<std::string> args) {
  std::lock_guard l(args_mutex());
  stored_args() = std::move(args);
}

// The reference is used after the lock is released, so set_process_args must come before other
// threads read the list.
const std::vector<std::string>& process_args() {
  std::lock_guard l(args_mutex());
  if (!stored_args()) stored_args() = shell::single_instance::own_arguments();
  return *stored_args();
}

bool is_startup_launch() {
  for (auto& a : process_args())
    if (a == "--startup") return true;
  return false;
}

std::optional<std::string> capture_mode_from_args(const std::vector<std::string>& args) {
  // The order of the command line decides, not that of the table: "--capture=window
  // --capture=region" gives "window". Only exact matches count.
  for (auto& a : args)
    for (auto& [arg, mode] : kCaptureArgs)
      if (a == arg) return std::string(mode);
  return std::nullopt;
}

std::optional<std::string> take_initial_capture_mode() {
  // The exchange lets one caller through even when two ask at once. The turn is spent even if the
  // arguments hold no mode.
  if (INITIAL_CAPTURE_MODE_TAKEN.exchange(true)) return std::nullopt;
  return capture_mode_from_args(process_args());
}

void reset_initial_capture_mode_for_test() { INITIAL_CAPTURE_MODE_TAKEN = false; }

void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd) {
  (void)cwd;
  auto mode = capture_mode_from_args(args);
  if (!mode) {
    show_main_window(app);
    return;
  }
  try {
    // Held until the main page listens: a launch that arrives while it is still loading counts.
    app.emit_when_heard("main", "shortcut-triggered", *mode);
  } catch (const std::exception& e) {
    std::cerr << "Failed to dispatch capture command: " << e.what() << std::endl;
  }
}

Status apply_launch_at_startup(shell::App& app, bool enabled) {
  auto launcher = app.state<shell::autostart::AutoLaunch>();
  if (!launcher) return err("Failed to read launch-at-login state: " + shell::state_error("AutoLaunch"));
  auto current = launcher->is_enabled();
  if (!current) return err("Failed to read launch-at-login state: " + current.error());
  // Already as wanted: the login entry is not touched and nothing is logged.
  if (current.value() == enabled) return {};
  if (enabled) {
    auto st = launcher->enable();
    if (!st) return err("Failed to enable launch at login: " + st.error());
    std::cerr << "[startup] launch at login enabled" << std::endl;
  } else {
    auto st = launcher->disable();
    if (!st) return err("Failed to disable launch at login: " + st.error());
    std::cerr << "[startup] launch at login disabled" << std::endl;
  }
  return {};
}

}  // namespace vorn
