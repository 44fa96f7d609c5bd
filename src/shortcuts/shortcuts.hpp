#pragma once
// Registration of the capture hotkeys with the global hot-key service, and what is active.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/services/hotkeys/hotkeys.hpp"
#include "shell/shell.hpp"
#include "shortcuts/capture_hotkeys.hpp"

namespace vorn::shortcuts {

using shell::hotkeys::Shortcut;

Result<Shortcut> parse_shortcut(const std::string& text);

// What one binding of the file came to in the last pass.
struct BindingStatus {
  std::string mode;
  std::string binding;
  bool active = false;
  // The X server refused the grab: another program holds the combination.
  bool held_elsewhere = false;
  std::string error;
};

struct ShortcutRegistrationReport {
  std::vector<std::string> active;
  std::vector<std::string> restored;
  std::vector<std::string> errors;
  std::vector<BindingStatus> bindings;
  std::string summary() const;
};

// The bindings of the last pass that ran (none before the first), for the page to show.
struct BindingStatusSnapshot {
  bool known = false;
  bool suspended = false;
  std::vector<BindingStatus> bindings;
};
BindingStatusSnapshot binding_status();
nlohmann::json binding_status_json(const BindingStatusSnapshot& snapshot);

// The words a refused grab is told in.
inline constexpr const char* kHeldElsewhereText =
    "another program uses this key combination, so this capture is not bound to it";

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
  // reach it; no pass grabs again until the page ends it (or, should the page be gone, the lapse
  // below after its last renewal). Touched only inside with().
  std::optional<std::chrono::steady_clock::time_point> suspended_since;

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

// A suspension whose page stopped renewing it (the page renews it every 20 s while recording)
// stops holding after this.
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
// Clears and registers the file's bindings afresh; while a suspension holds it grabs nothing and
// says so (the end of the suspension registers them).
Result<std::string> register_with(RegistrationLock& lock, const PassContext& ctx,
                                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Releases every grab and starts a suspension, or renews the one that holds.
Status suspend_with(RegistrationLock& lock, const PassContext& ctx,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Ends a suspension and registers the file's bindings (their summary); nothing when none holds.
Result<std::optional<std::string>> resume_with(RegistrationLock& lock, const PassContext& ctx);

// The running program's passes (service from the application, bindings from the settings file,
// the handlers of each capture mode).
PassContext app_context(shell::App& app);
Result<ShortcutRegistrationReport> ensure_global_shortcuts_unlocked(shell::App& app);
Result<ShortcutRegistrationReport> ensure_global_shortcuts(shell::App& app);
Result<std::string> register_global_shortcuts(shell::App& app);
// suspended true: releases the program's grabs while the page records a binding (again: renews);
// false: ends a suspension through a registration pass (its summary), nothing when none holds.
Result<std::optional<std::string>> set_global_shortcuts_suspended(shell::App& app, bool suspended);

// Adds the `register_global_shortcuts`, `set_global_shortcuts_suspended` and
// `get_global_shortcut_status` rows.
void register_shortcut_commands();

// One whole line to standard output / standard error.
void log_out(const std::string& line);
void log_err(const std::string& line);

}  // namespace vorn::shortcuts
