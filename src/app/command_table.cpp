/*
 * Gathers the registration calls of seven areas in one place; run() calls it before building the
 * application, so the rows exist by the time a page sends its first command.
 */
#include "app/command_table.hpp"

#include "capture/commands.hpp"
#include "app/core_commands.hpp"
#include "app/tray/tray.hpp"
#include "overlay/commands.hpp"
#include "scrolling/commands.hpp"
#include "shortcuts/shortcuts.hpp"
#include "window_target/window_target.hpp"

namespace vorn {

void register_all_commands() {
  register_core_commands();
  shortcuts::register_shortcut_commands();
  capture::register_capture_commands();
  overlay::register_overlay_commands();
  scrolling::register_scrolling_commands();
  tray::register_tray_commands();
  window_target::register_window_target_commands();
}

}  // namespace vorn
