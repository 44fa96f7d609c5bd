/*
 * Registers the ipc commands that look something up at a screen point. point_row supplies the
 * shared handler, which reads x and y, calls the given linux lookup and passes on its JSON or its
 * error.
 */
#include "ipc/ipc.hpp"
#include "window_target/linux/x11.hpp"
#include "window_target/window_target.hpp"

namespace vorn::window_target {

namespace {

using Lookup = Result<nlohmann::json> (*)(int32_t, int32_t);

// The lookup is a plain function pointer copied into the handler, so it stays valid after this
// returns.
void point_row(const char* name, Lookup lookup) {
  ipc::register_command({name, ipc::Runs::Main, [lookup](shell::App&, ipc::Args& args) -> Result<ipc::Answer> {
                           const int32_t x = args.i32("x");
                           const int32_t y = args.i32("y");
                           auto r = lookup(x, y);
                           if (!r) return err(r.error());
                           return ipc::Answer::of(std::move(r.value()));
                         }});
}

}  // namespace

void register_window_target_commands() {
  point_row("get_window_at_point", linux::get_window_at_point);
  point_row("get_elements_at_point", linux::get_elements_at_point);
  point_row("get_scroll_window_at_point", linux::get_scroll_window_at_point);
}

}  // namespace vorn::window_target
