#pragma once
// Registration of the capture hotkeys with the global hot-key service, and what is active.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/services/hotkeys/hotkeys.hpp"
#include "shell/shell.hpp"
#include "shortcuts/capture_hotkeys.hpp"

namespace vorn::shortcuts {

using shell::hotkeys::Shortcut;

Result<Shortcut> parse_shortcut(const std::string& text);

struct ShortcutRegistrationReport {
  std::vector<std::string> active;
  std::vector<std::string> restored;
  std::vector<std::string> errors;
  std::string summary() const;
};

// A mutex that remembers a holder that left by an exception; such a lock is unavailable for good.
class RegistrationLock {
 public:
  // Runs fn while holding the lock; fails without running it when the lock is poisoned.
  template <typename T>
  Result<T> with(const std::function<Result<T>()>& fn) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return err("Global shortcut registration lock is unavailable");
    try {
      return fn();
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // While the page records a new binding our own grabs are released, or the press would never
  // reach it; the watchdog leaves them released until an explicit pass or the lapse below.
  // Touched only inside with().
  std::optional<std::chrono::steady_clock::time_point> suspended_since;

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

// A suspension the page forgot to end (a reload while recording) stops holding after this.
inline constexpr std::chrono::seconds kSuspensionLapse{60};

extern RegistrationLock SHORTCUT_REGISTRATION_LOCK;

// The handler registered for a capture mode.
using HandlerForMode = std::function<shell::hotkeys::Handler(const std::string& mode)>;

// What a pass works with; the application entry points fill it from the running program.
struct PassContext {
  shell::hotkeys::HotkeyRegistry* registry = nullptr;
  std::function<capture_hotkeys::CaptureHotkeysConfig()> load;
  HandlerForMode handler_for;
};

namespace shortcut_recovery {
// true when this call registered the combination, false when the service already held it.
Result<bool> ensure_registered(shell::hotkeys::HotkeyRegistry& registry, const Shortcut& shortcut,
                               shell::hotkeys::Handler handler);
}

Result<ShortcutRegistrationReport> run_pass(const PassContext& ctx);
// Adds what is missing; while a suspension holds it registers nothing and answers an empty report.
Result<ShortcutRegistrationReport> ensure_with(RegistrationLock& lock, const PassContext& ctx,
                                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Clears and registers the file's bindings afresh; ends any suspension.
Result<std::string> register_with(RegistrationLock& lock, const PassContext& ctx);
// Releases every grab and starts a suspension.
Status suspend_with(RegistrationLock& lock, const PassContext& ctx,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The running program's passes (service from the application, bindings from the settings file,
// the handlers of each capture mode).
PassContext app_context(shell::App& app);
Result<ShortcutRegistrationReport> ensure_global_shortcuts_unlocked(shell::App& app);
Result<ShortcutRegistrationReport> ensure_global_shortcuts(shell::App& app);
Result<std::string> register_global_shortcuts(shell::App& app);
// suspended true: releases the program's grabs while the page records a binding; false: ends
// the suspension through the registration pass of register_global_shortcuts (its summary).
Result<std::optional<std::string>> set_global_shortcuts_suspended(shell::App& app, bool suspended);

// Adds the `register_global_shortcuts` and `set_global_shortcuts_suspended` rows.
void register_shortcut_commands();

// One whole line to standard output / standard error.
void log_out(const std::string& line);
void log_err(const std::string& line);

}  // namespace vorn::shortcuts
