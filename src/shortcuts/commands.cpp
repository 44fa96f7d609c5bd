/*
 * Binds three ipc command names, each run as ipc::Runs::Main, to the shortcut registration calls.
 * The handlers keep no state: a failed Result becomes the command's error, and a success is
 * wrapped in an ipc::Answer.
 */
#include "ipc/ipc.hpp"
#include "shortcuts/shortcuts.hpp"

namespace vorn::shortcuts {

void register_shortcut_commands() {
  ipc::register_command({"register_global_shortcuts", ipc::Runs::Main,
                         [](shell::App& app, ipc::Args&) -> Result<ipc::Answer> {
                           auto summary = register_global_shortcuts(app);
                           if (!summary) return err(summary.error());
                           return ipc::Answer::of(summary.value());
                         }});
  ipc::register_command({"set_global_shortcuts_suspended", ipc::Runs::Main,
                         [](shell::App& app, ipc::Args& args) -> Result<ipc::Answer> {
                           bool suspended = args.flag("suspended");
                           auto out = set_global_shortcuts_suspended(app, suspended);
                           if (!out) return err(out.error());
                           // An empty optional is a success without a summary, so the caller gets
                           // null and not an error.
                           return out.value() ? ipc::Answer::of(*out.value()) : ipc::Answer::null();
                         }});
  ipc::register_command({"get_global_shortcut_status", ipc::Runs::Main,
                         [](shell::App&, ipc::Args&) -> Result<ipc::Answer> {
                           // Reads the stored snapshot without running a pass, so asking for the
                           // status cannot change a grab.
                           return ipc::Answer::of(binding_status_json(binding_status()));
                         }});
}

}  // namespace vorn::shortcuts
