// The core rows of the command table, called through the dispatcher.
#include <gtest/gtest.h>

#include "app/tray/tray.hpp"

#include <cstdlib>

#include "diagnostics/diagnostics.hpp"
#include "fake.hpp"
#include "app/core_commands.hpp"
#include "ipc/ipc.hpp"
#include "app/launch.hpp"
#include "shell/internal.hpp"
#include "shell/services/autostart/autostart.hpp"

using nlohmann::json;

namespace {

// What the responder was given: the success flag, and either the JSON answer as text or the error
// message.
struct Outcome {
  bool ok;
  std::string text;
};

class CoreRows : public ::testing::Test {
 protected:
  // The table belongs to the process, not to a fixture, so the rows are registered once for the
  // suite while each test gets a fresh FakeApp.
  static void SetUpTestSuite() { vorn::register_core_commands(); }

  Outcome call(const std::string& name, const std::string& args = "{}") {
    // The name is dumped as a JSON string, so it is quoted and escaped; args is pasted in as raw
    // JSON, which lets a test send any shape, wrong types included.
    auto parsed = shell::parse_request(R"({"name":)" + json(name).dump() + R"(,"args":)" + args + "}");
    EXPECT_TRUE(parsed.ok());
    shell::Request req = std::move(parsed.value());
    // This text remains when a row accepts the request but has not answered by the time dispatch
    // returns. The responder writes to a local by reference, so an answer must come during the
    // call; FakeApp::spawn runs tasks at once, which keeps spawned work within it.
    Outcome out{false, "<no answer>"};
    req.responder = shell::make_responder([&out](bool ok, std::string text) { out = {ok, std::move(text)}; });
    if (!vorn::ipc::dispatch_ipc_command(app, req)) return {false, "not handled"};
    return out;
  }

  testlib::FakeApp app;
};

TEST_F(CoreRows, AppInfo) {
  unsetenv("APPIMAGE");
  EXPECT_EQ(call("get_app_info").text,
            R"({"appImage":false,"arch":"x86_64","name":"Vorn Screenshot","platform":"linux","version":"0.1.37"})");
  // The variable is set but empty, and still counts: its presence decides, not its content.
  setenv("APPIMAGE", "", 1);
  EXPECT_EQ(json::parse(call("get_app_info").text)["appImage"], true);
  unsetenv("APPIMAGE");
}

TEST_F(CoreRows, WindowRowsAndInitialMode) {
  EXPECT_EQ(call("close_main_window_to_background").text, "null");
  EXPECT_EQ(app.main->calls(), std::vector<std::string>{"hide"});
  EXPECT_EQ(call("quit_app").text, "null");
  // Quit waits for the page to flush its library first.
  EXPECT_EQ(app.exit_code, -1);
  EXPECT_TRUE(vorn::tray::library_flushed(app));
  EXPECT_EQ(app.exit_code, 0);

  vorn::set_process_args({"/usr/bin/vorn-screenshot", "--capture=region"});
  // The mode can be taken once per process, so the flag is cleared here in case an earlier test in
  // the same program has used it up.
  vorn::reset_initial_capture_mode_for_test();
  EXPECT_EQ(call("take_initial_capture_mode").text, R"("region")");
  EXPECT_EQ(call("take_initial_capture_mode").text, "null");
  // Command names are case-sensitive; "not handled" is what call returns when dispatch finds no
  // row.
  EXPECT_EQ(call("Take_initial_capture_mode").text, "not handled");
}

TEST_F(CoreRows, RowsWithoutEffectStillDecode) {
  const std::pair<const char*, const char*> ok[] = {
      {"start_macos_region_drag_tracking", R"({"startX":-10,"startY":20})"},
      {"set_overlay_hover_detection_paused", R"({"paused":true})"},
  };
  for (auto [name, args] : ok) EXPECT_EQ(call(name, args).text, "null") << name;
  // startX is valid and startY is absent, so the error must name the missing key as well as the
  // command.
  auto bad = call("start_macos_region_drag_tracking", R"({"startX":1})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("`startY` for command `start_macos_region_drag_tracking`"), std::string::npos) << bad.text;
  bad = call("set_overlay_hover_detection_paused", R"({"paused":"yes"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("`paused`"), std::string::npos);
  EXPECT_TRUE(app.main->calls().empty());
}

TEST_F(CoreRows, SettingsRows) {
  auto missing = call("save_settings", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("`settings` for command `save_settings`"), std::string::npos);
  // Saving also applies the launch-at-login choice, which needs an AutoLaunch in the app's state.
  // This one writes to its own folder in the sandbox.
  app.manage(std::make_shared<shell::autostart::AutoLaunch>(testlib::sandbox() / "rows-autostart", "Vorn Screenshot",
                                                            "/usr/bin/vorn-screenshot",
                                                            std::vector<std::string>{"--startup"}));
  EXPECT_EQ(call("save_settings", R"({"settings":{"savePath":"/p","autoSave":true,"launchAtStartup":false}})").text,
            "null");
  EXPECT_EQ(call("get_settings").text, R"({"autoSave":true,"launchAtStartup":false,"savePath":"/p"})");
  // With the whole folder gone, reading answers an empty object rather than an error.
  std::filesystem::remove_all(testlib::sandbox() / "config");
  EXPECT_EQ(call("get_settings").text, "{}");
}

TEST_F(CoreRows, DiagnosticsRows) {
  // No Diagnostics is managed yet, so both rows must fail with a message that names the missing
  // state and the command.
  for (const char* name : {"record_diagnostic_event", "get_support_diagnostics"}) {
    auto out = call(name, R"({"event":"capture_failed"})");
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.text.find("diagnostics"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find(name), std::string::npos) << out.text;
  }
  auto d = std::make_shared<vorn::diagnostics::Diagnostics>(vorn::diagnostics::Diagnostics::start(std::nullopt, "0.1.37"));
  app.manage(d);
  EXPECT_EQ(call("record_diagnostic_event", R"({"event":"capture_failed","other":1})").text, "null");
  // An event may also come as a map with the variant as its key and null as its value; the plain
  // string above is the other accepted form.
  EXPECT_EQ(call("record_diagnostic_event", R"({"event":{"native_panic":null}})").text, "null");
  struct Case {
    const char* args;
    const char* reason;
  };
  const Case refused[] = {
      {R"({"event":"capture-failed"})", "unknown variant `capture-failed`, expected one of `frontend_error`"},
      {R"({})", "command record_diagnostic_event missing required key event"},
      {R"({"event":null})", "expected string or map"},
      {R"({"event":6})", "expected string or map"},
  };
  for (const auto& c : refused) {
    auto out = call("record_diagnostic_event", c.args);
    EXPECT_FALSE(out.ok);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.text.rfind("invalid args `event` for command `record_diagnostic_event`: ", 0), 0u) << out.text;
    EXPECT_NE(out.text.find(c.reason), std::string::npos) << out.text;
  }
  auto errors = d->snapshot().record.runs.back().errors;
  // Two kinds of event, each counted once: the four refused calls have added nothing.
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors.at(vorn::diagnostics::Event::CaptureFailed), 1u);

  auto summary = call("get_support_diagnostics", R"({"ignored":true})");
  ASSERT_TRUE(summary.ok);
  json text = json::parse(summary.text);
  ASSERT_TRUE(text.is_string());  // the summary travels as one string
  EXPECT_EQ(json::parse(text.get<std::string>())["runs"][0]["errors"]["native_panic"], 1);
  d->poison_for_test();
  EXPECT_EQ(call("get_support_diagnostics").text, "Diagnostics unavailable");
}

}  // namespace
