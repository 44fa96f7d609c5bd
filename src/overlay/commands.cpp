// The selector's command rows; get_overlay_screenshot answers the PNG data URL of the calling
// window's slice.
#include "overlay/commands.hpp"

#include <iostream>

#include "ipc/ipc.hpp"
#include "main_window/main_window.hpp"
#include "overlay/screenshot.hpp"
#include "overlay/session_api.hpp"

namespace vorn::overlay {

namespace {

using ipc::Answer;
using ipc::Args;

void row(const char* name, ipc::Runs runs, std::function<Result<Answer>(shell::App&, Args&)> work) {
  ipc::register_command({name, runs, std::move(work)});
}

Result<Answer> null_or(Status st) {
  if (!st) return err(st.error());
  return Answer::null();
}

Result<Answer> start_selection(shell::App& app, const char* what, const char* mode) {
  std::cerr << "[selector/start] command requested " << what << " selection" << std::endl;
  prepare_main_window_for_selector_overlay(app);
  return null_or(open_region_overlay(app, mode));
}

}  // namespace

void register_overlay_commands() {
  row("open_region_overlay", ipc::Runs::Pool, [](shell::App& app, Args& a) -> Result<Answer> {
    auto click = a.opt_flag("windowClickMode");
    return null_or(open_region_overlay(app, click.value_or(false) ? kScrolling : kRegion));
  });
  row("start_region_selection", ipc::Runs::Pool,
      [](shell::App& app, Args&) { return start_selection(app, "region", kRegion); });
  row("start_scrolling_selection", ipc::Runs::Pool,
      [](shell::App& app, Args&) { return start_selection(app, "scrolling", kScrolling); });
  row("get_overlay_mode", ipc::Runs::Main, [](shell::App&, Args&) -> Result<Answer> {
    auto mode = get_overlay_mode();
    if (!mode) return err(mode.error());
    return Answer::of(*mode);
  });
  row("overlay_window_ready", ipc::Runs::Main, [](shell::App& app, Args& a) -> Result<Answer> {
    const std::string& label = a.request().window_label;
    // The page's own frame is on screen: the still image painted over it can go.
    if (is_overlay_label(label))
      if (shell::WindowRef w = app.window_ref(label)) w->reveal_content();
    return null_or(overlay_window_ready(label));
  });
  row("close_overlay_windows", ipc::Runs::Main,
      [](shell::App& app, Args&) -> Result<Answer> { return null_or(close_overlay_windows(app)); });
  // On a worker: a slice not yet encoded would otherwise hold up the main loop, and with it the
  // first frame of the windows that have just been shown.
  row("get_overlay_screenshot", ipc::Runs::Pool, [](shell::App&, Args& a) -> Result<Answer> {
    auto text = get_overlay_screenshot(a.request().window_label);
    if (!text) return err(text.error());
    return Answer::raw_json(std::move(text.value()));
  });
  row("get_overlay_window_info", ipc::Runs::Main, [](shell::App& app, Args& a) -> Result<Answer> {
    const std::string& label = a.request().window_label;
    auto info = get_overlay_window_info(label, app.window(label));
    if (!info) return err(info.error());
    return Answer::of(std::move(info.value()));
  });
}

}  // namespace vorn::overlay
