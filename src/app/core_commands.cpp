/*
 * Answers the page's general commands: quitting, application details, settings and diagnostics.
 * Each row is a small adapter that reads its arguments, calls the area that does the work and
 * turns the outcome into an Answer. A failure of the work comes back as an error result, while a
 * missing or malformed diagnostic event is thrown as an ArgDecodeError. Rows added through row()
 * run on the main loop; get_settings registers itself directly to run on the pool.
 */
#include "app/core_commands.hpp"

#include <cstdlib>

#include "diagnostics/diagnostics.hpp"
#include "ipc/ipc.hpp"
#include "app/launch.hpp"
#include "app/tray/tray.hpp"
#include "main_window/main_window.hpp"
#include "settings/settings.hpp"

namespace vorn {

using ipc::Answer;
using ipc::Args;
using nlohmann::json;

namespace {

// Answers null and fills error when diagnostics are not managed by the app; on success error stays
// untouched. The command name goes into the text, so callers pass their own.
std::shared_ptr<diagnostics::Diagnostics> diagnostics_for(shell::App& app, const std::string& command,
                                                          std::string& error) {
  auto d = app.state<diagnostics::Diagnostics>();
  if (!d) error = shell::state_error("diagnostics") + " on command `" + command + "`";
  return d;
}

void row(const char* name, std::function<Result<Answer>(shell::App&, Args&)> work) {
  ipc::register_command({name, ipc::Runs::Main, std::move(work)});
}

}  // namespace

json app_info(const shell::App& app) {
  json info = json::object();
  info["name"] = "Vorn Screenshot";
  // A manifest without a version falls back to the one compiled in.
  info["version"] = app.manifest().version.empty() ? std::string(VORN_VERSION) : app.manifest().version;
  info["platform"] = "linux";
  info["arch"] = "x86_64";
  // Only the variable's presence counts, so an empty APPIMAGE still gives true.
  info["appImage"] = std::getenv("APPIMAGE") != nullptr;
  return info;
}

void quit_app(shell::App& app) { tray::quit_after_library_flush(app); }

void register_core_commands() {
  row("quit_app", [](shell::App& app, Args&) -> Result<Answer> {
    quit_app(app);
    return Answer::null();
  });
  row("close_main_window_to_background", [](shell::App& app, Args&) -> Result<Answer> {
    close_main_window_to_background(app);
    return Answer::null();
  });
  row("take_initial_capture_mode", [](shell::App&, Args&) -> Result<Answer> {
    // Handed out once per process: a page that asks again, say after a reload, gets null and does
    // not start the launch capture twice.
    auto mode = take_initial_capture_mode();
    return mode ? Answer::of(*mode) : Answer::null();
  });
  row("get_app_info", [](shell::App& app, Args&) -> Result<Answer> { return Answer::of(app_info(app)); });
  // Off the main loop: the file is the user's to replace, with anything.
  ipc::register_command({"get_settings", ipc::Runs::Pool, [](shell::App&, Args&) -> Result<Answer> {
    auto doc = get_settings();
    if (!doc) return err(doc.error());
    return Answer::of(std::move(doc.value()));
  }});
  row("save_settings", [](shell::App& app, Args& args) -> Result<Answer> {
    json settings = args.any("settings");
    // An error here does not prove that nothing was stored: the file is written first, and launch
    // at login may fail after it.
    auto st = save_settings(app, settings);
    if (!st) return err(st.error());
    return Answer::null();
  });
  // Has no effect here beyond reading its two arguments; it answers null.
  row("start_macos_region_drag_tracking", [](shell::App&, Args& args) -> Result<Answer> {
    (void)args.i32("startX");
    (void)args.i32("startY");
    return Answer::null();
  });
  // Reads the flag and drops it; no state changes.
  row("set_overlay_hover_detection_paused", [](shell::App&, Args& args) -> Result<Answer> {
    (void)args.flag("paused");
    return Answer::null();
  });
  row("record_diagnostic_event", [](shell::App& app, Args& args) -> Result<Answer> {
    const std::string command = "record_diagnostic_event";
    std::string error;
    auto d = diagnostics_for(app, command, error);
    if (!d) return err(error);
    const auto& req = args.request();
    // A list of bytes is kept in byte_lists, apart from the other arguments, so the key is missing
    // only when neither place has it.
    if (!req.args.contains("event") && !req.byte_lists.count("event"))
      throw ipc::ArgDecodeError{"event", "command " + command + " missing required key event"};
    auto event = diagnostics::event_from_json(args.any("event"));
    // An event that is present but can't be decoded is reported like a bad argument, not as a
    // failure of the command.
    if (!event) throw ipc::ArgDecodeError{"event", event.error()};
    d->record(event.value());
    return Answer::null();
  });
  row("get_support_diagnostics", [](shell::App& app, Args&) -> Result<Answer> {
    std::string error;
    auto d = diagnostics_for(app, "get_support_diagnostics", error);
    if (!d) return err(error);
    auto text = d->summary();
    if (!text) return err(text.error());
    return Answer::of(text.value());
  });
}

}  // namespace vorn
