// The selector's command rows; get_overlay_screenshot answers the PNG data URL of the calling
// window's slice.
#include "overlay/commands.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "ipc/ipc.hpp"
#include "main_window/main_window.hpp"
#include "overlay/screenshot.hpp"
#include "overlay/session_api.hpp"
#include "shell/overlay_cover.hpp"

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

// The optional `sessionId` a page names its session by.
Result<std::optional<uint64_t>> session_arg(Args& a, const char* command) {
  const auto& args = a.request().args;
  if (!args.is_object() || !args.contains("sessionId") || args["sessionId"].is_null()) return std::optional<uint64_t>{};
  if (!args["sessionId"].is_number_unsigned())
    return err(std::string("invalid args `sessionId` for command `") + command + "`: not a session id");
  return std::optional<uint64_t>(args["sessionId"].get<uint64_t>());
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
    auto id = session_arg(a, "overlay_window_ready");
    if (!id) return err(id.error());
    // A frame of the session before must not take the next one's cover away.
    if (is_ended_overlay_session(*id)) return Answer::null();
    // The page's own frame is on screen: the still image painted over it can go, or (`cover`)
    // stays under a page that has drawn only the rectangle x, y, width, height of the slice.
    std::optional<shell::PagePart> part;
    if (a.opt_flag("cover").value_or(false)) {
      const auto& args = a.request().args;
      auto num = [&](const char* k) { return args.contains(k) && args[k].is_number() ? args[k].get<double>() : 0.0; };
      const double x = std::floor(num("x")), y = std::floor(num("y"));
      part = shell::PagePart{int(x), int(y), int(std::ceil(num("x") + num("width")) - x), int(std::ceil(num("y") + num("height")) - y)};
      if (part->width <= 0 || part->height <= 0) return err("invalid args for command `overlay_window_ready`: an empty part");
    }
    if (is_overlay_label(label))
      if (shell::WindowRef w = app.window_ref(label)) shell::reveal_page(*w, part ? &*part : nullptr);
    return null_or(overlay_window_ready(label));
  });
  // `sessionId` (optional): the session the page closes; a late close of an ended one does nothing.
  row("close_overlay_windows", ipc::Runs::Main, [](shell::App& app, Args& a) -> Result<Answer> {
    auto id = session_arg(a, "close_overlay_windows");
    if (!id) return err(id.error());
    return null_or(close_overlay_session(app, *id));
  });
  row("overlay_session_ending", ipc::Runs::Main, [](shell::App&, Args& a) -> Result<Answer> {
    auto id = session_arg(a, "overlay_session_ending");
    if (!id) return err(id.error());
    mark_overlay_session_ending(*id, a.flag("ending"));
    return Answer::null();
  });
  // On a worker: a slice not yet encoded would otherwise hold up the main loop, and with it the
  // first frame of the windows that have just been shown.
  row("get_overlay_screenshot", ipc::Runs::Pool, [](shell::App&, Args& a) -> Result<Answer> {
    auto text = get_overlay_screenshot(a.request().window_label);
    if (!text) return err(text.error());
    return Answer::raw_json(std::move(text.value()));
  });
  // The page listens now: what the user did since the window showed is its to replay.
  row("take_overlay_input", ipc::Runs::Main, [](shell::App& app, Args& a) -> Result<Answer> {
    const std::string& label = a.request().window_label;
    auto id = session_arg(a, "take_overlay_input");
    if (!id) return err(id.error());
    // Kept for the page once it knows its session.
    if (is_ended_overlay_session(*id)) return Answer::of(nlohmann::json::array());
    shell::WindowRef w = is_overlay_label(label) ? app.window_ref(label) : nullptr;
    return Answer::of(w ? w->take_held_input() : nlohmann::json::array());
  });
  // The page has no selection: a new drag's rectangle is drawn by the X server, outside the
  // page's own controls, until the page has drawn what it ended in.
  row("arm_overlay_drag", ipc::Runs::Main, [](shell::App& app, Args& a) -> Result<Answer> {
    auto id = session_arg(a, "arm_overlay_drag");
    if (!id) return err(id.error());
    if (is_ended_overlay_session(*id)) return Answer::null();
    const bool on = a.flag("on");
    std::vector<std::array<double, 4>> controls;
    if (const auto& list = a.request().args.value("controls", nlohmann::json::array()); list.is_array())
      for (const auto& c : list) {
        if (!c.is_object()) continue;
        auto num = [&](const char* k) { return c.contains(k) && c[k].is_number() ? c[k].get<double>() : 0.0; };
        controls.push_back({num("x"), num("y"), num("width"), num("height")});
      }
    const std::string& label = a.request().window_label;
    if (shell::WindowRef w = is_overlay_label(label) ? app.window_ref(label) : nullptr)
      w->arm_region_drag(on, std::move(controls));
    return Answer::null();
  });
  row("overlay_drag_drawn", ipc::Runs::Main, [](shell::App& app, Args& a) -> Result<Answer> {
    const std::string& label = a.request().window_label;
    auto id = session_arg(a, "overlay_drag_drawn");
    if (!id) return err(id.error());
    if (is_ended_overlay_session(*id)) return Answer::null();
    if (shell::WindowRef w = is_overlay_label(label) ? app.window_ref(label) : nullptr) w->end_region_drag();
    return Answer::null();
  });
  row("get_overlay_window_info", ipc::Runs::Main, [](shell::App& app, Args& a) -> Result<Answer> {
    const std::string& label = a.request().window_label;
    auto info = get_overlay_window_info(label, app.window(label));
    if (!info) return err(info.error());
    return Answer::of(std::move(info.value()));
  });
}

}  // namespace vorn::overlay
