/*
 * Registers the command by which the page reports its library stored, passing it to the tray on
 * the main loop.
 */
#include "ipc/ipc.hpp"
#include "app/tray/tray.hpp"

namespace vorn::tray {

void register_tray_commands() {
  ipc::register_command({"library_flushed", ipc::Runs::Main, [](shell::App& app, ipc::Args&) -> Result<ipc::Answer> {
                           library_flushed(app);
                           return ipc::Answer::null();
                         }});
}

}  // namespace vorn::tray
