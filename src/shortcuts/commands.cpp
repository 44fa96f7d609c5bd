#include "lib/ipc.hpp"
#include "shortcuts/shortcuts.hpp"

namespace vorn::shortcuts {

void register_shortcut_commands() {
  ipc::register_command({"register_global_shortcuts", ipc::Runs::Main,
                         [](shell::App& app, ipc::Args&) -> Result<ipc::Answer> {
                           auto summary = register_global_shortcuts(app);
                           if (!summary) return err(summary.error());
                           return ipc::Answer::of(summary.value());
                         }});
}

}  // namespace vorn::shortcuts
