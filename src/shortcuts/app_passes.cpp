// The registration passes of the running program.
#include "shortcuts/handlers.hpp"
#include "shortcuts/shortcuts.hpp"

namespace vorn::shortcuts {

// The settings loader goes in as a callable, so building a context reads no settings file; the
// read happens when that callable is invoked.
PassContext app_context(shell::App& app) {
  return PassContext{shell::hotkeys::registry(app), [] { return capture_hotkeys::load_capture_hotkeys(); },
                     handler_for_mode};
}

// Hands no lock on, unlike the functions below, which pass SHORTCUT_REGISTRATION_LOCK along with
// the same context.
Result<ShortcutRegistrationReport> ensure_global_shortcuts_unlocked(shell::App& app) { return run_pass(app_context(app)); }

Result<ShortcutRegistrationReport> ensure_global_shortcuts(shell::App& app) {
  return ensure_with(SHORTCUT_REGISTRATION_LOCK, app_context(app));
}

Result<std::string> register_global_shortcuts(shell::App& app) {
  return register_with(SHORTCUT_REGISTRATION_LOCK, app_context(app));
}

Result<std::optional<std::string>> set_global_shortcuts_suspended(shell::App& app, bool suspended) {
  if (suspended) {
    // A successful suspend has no text to give and becomes an empty optional; a resume returns its
    // own result unchanged.
    if (auto s = suspend_with(SHORTCUT_REGISTRATION_LOCK, app_context(app)); !s) return err(s.error());
    return std::optional<std::string>{};
  }
  return resume_with(SHORTCUT_REGISTRATION_LOCK, app_context(app));
}

}  // namespace vorn::shortcuts
