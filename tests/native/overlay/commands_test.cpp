// The selector's command rows as the page reaches them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_shell.hpp"
#include "ipc/ipc.hpp"
#include "overlay/commands.hpp"
#include "overlay/session_api.hpp"
#include "overlay/state.hpp"
#include "shell/internal.hpp"

using namespace vorn::overlay;

namespace {

struct Out {
  bool ok = false;
  std::string text;
  std::string log;
};

// Runs one command as the page would: builds the JSON request, dispatches it and returns the
// answer with whatever was logged on the way. The responder holds `out` by reference, so this
// works for commands that answer before the dispatch returns; a later answer would write to a
// local that is gone.
Out call(shell::App& app, const std::string& name, const std::string& args, const std::string& label = "main") {
  // A function-local static, so registration happens on the first call and not once per test.
  static bool registered = [] {
    register_overlay_commands();
    return true;
  }();
  (void)registered;
  // Name and arguments are pasted in unescaped, so `args` has to be valid JSON text itself.
  // `call(app, "get_overlay_mode", "{}")` sends {"name":"get_overlay_mode","args":{}}.
  auto parsed = shell::parse_request(R"({"name":")" + name + R"(","args":)" + args + "}");
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  shell::Request req = std::move(parsed.value());
  // The label stands for the window whose page is asking. The per-window commands answer from it:
  // the same request can succeed for "overlay" and be refused for "main".
  req.window_label = label;
  Out out;
  req.responder = shell::make_responder([&out](bool ok, std::string text) { out.ok = ok, out.text = std::move(text); });
  // gtest allows one stderr capture at a time, so a test must not wrap `call` in a capture of its
  // own; it reads `out.log` instead.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(vorn::ipc::dispatch_ipc_command(app, req));
  out.log = testing::internal::GetCapturedStderr();
  return out;
}

class Rows : public ::testing::Test {
 protected:
  // The selector state and the capture library are process-wide, so each test clears them on the
  // way in and on the way out. The single 16 x 8 monitor at the origin is where the sizes in the
  // expected answers come from.
  void SetUp() override {
    reset_selector_state();
    set_reuse_overlay_windows(true);
    screens = std::make_shared<testov::FakeScreens>();
    screens->monitors = {{{"A", 0, 0, 16, 8, true}, {10, 20, 30, 255}}};
    vorn::capture::set_capture_library(screens);
  }
  void TearDown() override {
    vorn::capture::set_capture_library(nullptr);
    reset_selector_state();
  }
  testov::FakeApp app;
  std::shared_ptr<testov::FakeScreens> screens;
};

}  // namespace

// A missing, null or false argument selects region mode and a JSON true selects scrolling. The
// string "true" and the number 1 are errors, not converted to a boolean.
TEST_F(Rows, OpenRegionOverlayChoosesTheModeOrRejectsTheArgument) {
  struct Case {
    std::string args;
    std::string mode;  // empty: an argument error
  };
  const std::vector<Case> cases = {{"{}", "region"},          {R"({"windowClickMode":null})", "region"},
                                   {R"({"windowClickMode":false})", "region"}, {R"({"windowClickMode":true})", "scrolling"},
                                   {R"({"windowClickMode":"true"})", ""},      {R"({"windowClickMode":1})", ""}};
  for (const auto& c : cases) {
    reset_selector_state();
    auto out = call(app, "open_region_overlay", c.args);
    if (c.mode.empty()) {
      EXPECT_FALSE(out.ok) << c.args;
      EXPECT_NE(out.text.find("windowClickMode"), std::string::npos) << out.text;
      // The empty log shows that the argument is checked before the start is tried: a start would
      // have logged its "requested" line.
      EXPECT_EQ(out.log, "") << c.args;
      EXPECT_FALSE(selector_session_is_active().value());
      continue;
    }
    EXPECT_TRUE(out.ok) << c.args << ": " << out.text;
    EXPECT_EQ(out.text, "null");
    EXPECT_EQ(get_overlay_mode().value(), c.mode) << c.args;
    // That line belongs to the start commands. Opening the overlay directly logs the request
    // without it.
    EXPECT_EQ(out.log.find("command requested"), std::string::npos);
    ASSERT_TRUE(close_overlay_windows(app).ok());
  }
}

// The three calls build on each other: the first leaves a session active, which makes the second a
// duplicate, and the close before the third lets it get as far as listing monitors.
TEST_F(Rows, StartCommandsLogHideTheMainWindowAndStart) {
  auto main = app.add("main");
  main->visible = true;
  main->focused = true;
  auto kept = call(app, "start_scrolling_selection", R"({"ignored":1})");
  ASSERT_TRUE(kept.ok) << kept.text;
  // `rfind(text, 0) == 0` is a starts-with test. The three lines must open the log in this order,
  // and more may follow them.
  EXPECT_EQ(kept.log.rfind("[selector/start] command requested scrolling selection\n"
                           "[capture/window] keeping main window visible — Vorn is in the foreground\n"
                           "[selector/start] open_region_overlay requested mode=scrolling\n",
                           0),
            0u)
      << kept.log;
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(get_overlay_mode().value(), "scrolling");

  // Without the focus, the main window no longer counts as in the foreground, so this start hides
  // it where the first one kept it.
  main->focused = false;
  auto dup = call(app, "start_region_selection", "{}");
  EXPECT_TRUE(dup.ok);
  EXPECT_FALSE(main->visible) << "the main-window step runs before the duplicate check";
  EXPECT_NE(dup.log.find("ignoring duplicate selector start"), std::string::npos);

  ASSERT_TRUE(call(app, "close_overlay_windows", "{}").ok);
  // With no monitors the start fails after the main window was hidden, and the failure does not
  // bring it back.
  screens->monitors.clear();
  auto failed = call(app, "start_region_selection", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "No monitors found");
  EXPECT_FALSE(main->visible);
}

TEST_F(Rows, PerWindowQueries) {
  // The answer is JSON text, so a string comes back with its quotes. With no session the mode
  // reads "region".
  EXPECT_EQ(call(app, "get_overlay_mode", "{}").text, R"("region")");
  auto none = call(app, "overlay_window_ready", "{}", "overlay");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.text, "No active selector session");

  ASSERT_TRUE(call(app, "open_region_overlay", "{}").ok);
  EXPECT_EQ(call(app, "overlay_window_ready", "{}", "overlay").text, "null");
  {
    // The scope releases the session lock before the next command is dispatched, since a command
    // that needs the same lock would wait on this thread.
    auto s = SELECTOR_SESSION.lock();
    EXPECT_EQ((**s)->phase, "hover_active");
  }
  auto shot = call(app, "get_overlay_screenshot", "{}", "overlay");
  ASSERT_TRUE(shot.ok) << shot.text;
  auto j = nlohmann::json::parse(shot.text);
  EXPECT_EQ(j.size(), 5u);
  EXPECT_EQ(std::string(j["dataUrl"]).rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  EXPECT_EQ(shot.text.rfind(R"({"dataUrl":"data:image/png;base64,)", 0), 0u);
  // nlohmann's default object keeps its keys sorted, which fixes the order dataUrl, height,
  // offsetX, offsetY, width and lets the test compare plain text.
  EXPECT_NE(shot.text.find(R"(","height":8,"offsetX":0,"offsetY":0,"width":16})"), std::string::npos);
  EXPECT_EQ(call(app, "get_overlay_window_info", "{}", "overlay").text,
            R"({"height":8,"screenOffsetX":0,"screenOffsetY":0,"width":16})");
  EXPECT_EQ(call(app, "get_overlay_screenshot", "{}", "main").text, "No overlay metadata available for main");
  EXPECT_EQ(call(app, "close_overlay_windows", "{}").text, "null");
  // The label was known a moment ago. The close drops the window metadata, so the same query now
  // fails by name.
  EXPECT_EQ(call(app, "get_overlay_window_info", "{}", "overlay").text, "No overlay metadata available for overlay");
}

// The main page's clean-up of the session before, late, while the region hotkey's start is in
// the main window's 160 ms step: the start goes on, and its overlay comes up.
TEST_F(Rows, ALateCloseDuringTheMainWindowStepLeavesTheStart) {
  auto main = app.add("main");
  // An unfocused main window gets hidden by the start, and that hide is what sets off the late
  // close below.
  main->focused = false;
  std::thread late;
  main->on_hide = [&] {
    // The close runs on its own thread so that the hide can return. Its 40 ms delay places it
    // inside the start's 160 ms step.
    late = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      (void)close_overlay_windows(app);
    });
  };
  auto out = call(app, "start_region_selection", "{}");
  // The thread uses locals of this test, so it has to end before they do. The join would also
  // throw if the hide had never happened.
  late.join();
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.log.find("ignoring"), std::string::npos) << out.log;
  EXPECT_TRUE(selector_session_is_active().value());
  ASSERT_TRUE(app.get("overlay"));
  EXPECT_TRUE(app.get("overlay")->visible);
  EXPECT_FALSE(main->visible);
}

TEST_F(Rows, CloseNamesTheSessionItMeans) {
  ASSERT_TRUE(call(app, "open_region_overlay", "{}").ok);
  const uint64_t id = (**SELECTOR_SESSION.lock())->session_id;
  // An id that is not the running session's is answered with success and closes nothing, so a late
  // clean-up is harmless to the page that sends it.
  auto late = call(app, "close_overlay_windows", R"({"sessionId":)" + std::to_string(id + 7) + "}");
  EXPECT_TRUE(late.ok) << late.text;
  EXPECT_TRUE(selector_session_is_active().value());
  // An id of the wrong type is an error. It must not be read as "no id given", which would close
  // the running session.
  auto bad = call(app, "close_overlay_windows", R"({"sessionId":"1"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(selector_session_is_active().value());
  EXPECT_EQ(call(app, "close_overlay_windows", R"({"sessionId":)" + std::to_string(id) + "}").text, "null");
  EXPECT_FALSE(selector_session_is_active().value());
}
