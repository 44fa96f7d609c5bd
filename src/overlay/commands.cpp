// The selector's command rows; get_overlay_screenshot answers the PNG data URL of the calling
// window's slice.
#include "overlay/commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>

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
    shell::WindowRef w = is_overlay_label(label) ? app.window_ref(label) : nullptr;
    return Answer::of(w ? w->take_held_input() : nlohmann::json::array());
  });
  // The page has no selection: a new drag's rectangle is drawn by the X server, outside the
  // page's own controls, until the page has drawn what it ended in.
  row("arm_overlay_drag", ipc::Runs::Main, [](shell::App& app, Args& a) -> Result<Answer> {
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

namespace {
// Large slices are packed in bands side by side.
Result<std::string> packed(const OverlaySlice& slice, bool yield_to_drawing) {
  const unsigned bands = std::size_t(slice.width) * slice.height < (1u << 20)
                             ? 1u
                             : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  return pack_overlay_slice(slice, bands, yield_to_drawing);
}

double query_number(const shell::SchemeRequest& req, const char* key) {
  auto it = req.query.find(key);
  if (it == req.query.end()) return std::nan("");
  char* end = nullptr;
  const double v = std::strtod(it->second.c_str(), &end);
  return end && *end == 0 ? v : std::nan("");
}

// "slice": the window's whole slice. "part": the slice under a rectangle of the page (x, y, width,
// height, in a page of viewWidth x viewHeight), headed by where it lies and the slice's size
// (four little-endian 32-bit words: x, y, width, height), for a quick editor that opens before
// the whole slice is drawn.
class OverlaySliceService final : public shell::Service {
 public:
  std::string name() const override { return "overlay"; }
  bool handle_scheme(shell::App&, const shell::SchemeRequest& req, shell::SchemeResponse& res) override {
    if (req.op != "slice" && req.op != "part") return false;
    auto fail = [&](int status, const std::string& text) {
      res.status = status;
      res.content_type = "text/plain";
      res.body = text;
      return true;
    };
    std::string head;
    Result<OverlaySlice> slice = err("");
    if (req.op == "slice") {
      slice = get_overlay_slice(req.window_label);
    } else {
      auto part = get_overlay_slice_part(
          req.window_label, PageRect{query_number(req, "x"), query_number(req, "y"), query_number(req, "width"),
                                     query_number(req, "height"), query_number(req, "viewWidth"), query_number(req, "viewHeight")});
      if (!part) return fail(404, part.error());
      for (uint32_t v : {part->x, part->y, part->slice_width, part->slice_height})
        for (int k = 0; k < 4; ++k) head.push_back(char((v >> (8 * k)) & 0xff));
      slice = std::move(part->pixels);
    }
    if (!slice) return fail(404, slice.error());
    // The whole slice comes while the page's editor may be drawn over the cover: that frame goes first.
    auto body = packed(*slice, req.op == "slice");
    if (!body) return fail(500, body.error());
    res.content_type = "application/octet-stream";
    res.body = head.empty() ? std::move(body.value()) : head + body.value();
    return true;
  }
};
}  // namespace

std::unique_ptr<shell::Service> make_overlay_slice_service() { return std::make_unique<OverlaySliceService>(); }

}  // namespace vorn::overlay
