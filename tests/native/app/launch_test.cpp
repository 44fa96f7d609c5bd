// Launch arguments, the second launch, the autostart entry and the main window rules.
#include <gtest/gtest.h>

#include "app/tray/tray.hpp"

#include <fstream>
#include <sstream>

#include "fake.hpp"
#include "app/core_commands.hpp"
#include "app/launch.hpp"
#include "main_window/main_window.hpp"
#include "shell/services/autostart/autostart.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

TEST(LaunchArgs, CaptureModeIsTheFirstExactCaptureArgument) {
  struct Case {
    Args args;
    std::optional<std::string> mode;
  };
  // The first row holds two valid modes and the earlier one wins. The rows that expect nothing
  // differ from a valid argument by one detail each: the case of the flag or of the mode, a
  // trailing space, an empty value with the mode as a separate argument, or an unknown mode. An
  // empty argument list must be accepted as well.
  const Case cases[] = {
      {{"/usr/bin/vorn-screenshot", "--capture=window", "--capture=region"}, "window"},
      {{"/usr/bin/vorn-screenshot", "--startup", "--capture=monitor"}, "monitor"},
      {{"--capture=fullscreen"}, "fullscreen"},  // the program path is examined too
      {{"x", "--capture=scrolling"}, "scrolling"},
      {{"x", "--Capture=region"}, std::nullopt},
      {{"x", "--capture=Region"}, std::nullopt},
      {{"x", "--capture=region "}, std::nullopt},
      {{"x", "--capture=", "region"}, std::nullopt},
      {{"x", "--capture=all"}, std::nullopt},
      {{"x", "--startup"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn::capture_mode_from_args(c.args), c.mode) << testing::PrintToString(c.args);
}

TEST(LaunchArgs, InitialModeIsTakenOnce) {
  vorn::set_process_args({"/usr/bin/vorn-screenshot", "--startup", "--capture=region"});
  vorn::reset_initial_capture_mode_for_test();
  EXPECT_TRUE(vorn::is_startup_launch());
  EXPECT_EQ(vorn::take_initial_capture_mode(), "region");
  EXPECT_EQ(vorn::take_initial_capture_mode(), std::nullopt);

  // One letter more than the real flag, to show that the whole argument is compared and not its
  // beginning.
  vorn::set_process_args({"/usr/bin/vorn-screenshot", "--startupx"});
  vorn::reset_initial_capture_mode_for_test();
  EXPECT_FALSE(vorn::is_startup_launch());
  EXPECT_EQ(vorn::take_initial_capture_mode(), std::nullopt);
  // There is no reset before this take, so the valid mode in the new arguments must not come
  // through.
  vorn::set_process_args({"/usr/bin/vorn-screenshot", "--capture=window"});
  EXPECT_EQ(vorn::take_initial_capture_mode(), std::nullopt);  // the flag stays set after a null answer
}

TEST(SecondInstance, CaptureEmitsOtherwiseShows) {
  testlib::FakeApp app;
  // Hidden at first, so a handler that wrongly showed the window would leave a call in the record.
  app.main->visible = false;
  vorn::handle_second_instance(app, {"/usr/bin/vorn-screenshot", "--capture=scrolling"}, "/tmp");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].event, "shortcut-triggered");
  EXPECT_EQ(app.events()[0].payload, "scrolling");
  EXPECT_TRUE(app.main->calls().empty());  // the page decides what to show

  // None of these lists holds a valid mode: no argument, another flag, and a mode in the wrong
  // case. A second launch then means "bring the window up".
  for (const Args& args : {Args{"/usr/bin/vorn-screenshot"}, Args{"/usr/bin/vorn-screenshot", "--startup"},
                           Args{"/usr/bin/vorn-screenshot", "--capture=REGION"}}) {
    testlib::FakeApp other;
    other.main->visible = false;
    // Hidden and minimised together give each of the three expected calls something to do; their
    // order is checked too.
    other.main->minimized = true;
    vorn::handle_second_instance(other, args, "");
    EXPECT_TRUE(other.events().empty());
    EXPECT_EQ(other.main->calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));
  }

  testlib::FakeApp failing;
  failing.fail_emit = true;
  testing::internal::CaptureStderr();
  // The fake throws from emit. The handler has to catch that and print it, since an exception that
  // escaped would fail this test.
  vorn::handle_second_instance(failing, {"x", "--capture=region"}, "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to dispatch capture command: emit refused\n");
}

TEST(MainWindow, SelectorPreparationHidesUnlessInTheForeground) {
  struct Case {
    bool visible, minimized, focused;
    bool hidden;
    int pauses;  // only a window that was on screen needs time to leave it
  };
  // The window stays only when it is visible, not minimised and focused, as in the first row. In
  // the other rows hide is called, but the pause follows only for the second one, the only hidden
  // window that was on screen.
  const Case cases[] = {
      {true, false, true, false, 0},
      {true, false, false, true, 1},
      {true, true, true, true, 0},  // minimised, even when it reports the focus
      {false, false, false, true, 0},
  };
  for (const auto& c : cases) {
    testlib::FakeApp app;
    app.main->visible = c.visible;
    app.main->minimized = c.minimized;
    app.main->focused = c.focused;
    int pauses = 0;
    testing::internal::CaptureStderr();
    // The callback takes the place of the real wait, so the test counts pauses instead of
    // sleeping.
    vorn::prepare_main_window_for_selector_overlay(app, [&] { ++pauses; });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(app.main->calls(), c.hidden ? std::vector<std::string>{"hide"} : std::vector<std::string>{});
    EXPECT_EQ(err, c.hidden ? "" : "[capture/window] keeping main window visible — Vorn is in the foreground\n");
  }
  testlib::FakeApp none;
  none.main.reset();
  int pauses = 0;
  vorn::prepare_main_window_for_selector_overlay(none, [&] { ++pauses; });
  EXPECT_EQ(pauses, 0);  // nothing to wait for without a main window
  // Without a main window, showing must do nothing and hiding must still report success, rather
  // than use a null pointer.
  vorn::show_main_window(none);
  EXPECT_TRUE(vorn::hide_main_window_to_background(none, "capture").ok());
}

TEST(MainWindow, QuitAndCloseToBackground) {
  testlib::FakeApp app;
  vorn::close_main_window_to_background(app);
  EXPECT_EQ(app.main->calls(), std::vector<std::string>{"hide"});
  vorn::quit_app(app);
  // Quit waits for the page to flush its library first.
  EXPECT_EQ(app.exit_code, -1);
  // The exit code changes from -1 to 0 only with this call, which plays the page's answer.
  EXPECT_TRUE(vorn::tray::library_flushed(app));
  EXPECT_EQ(app.exit_code, 0);
}

TEST(Autostart, EntryTextAndExecQuoting) {
  auto text = shell::autostart::desktop_entry_text("Vorn Screenshot", "/usr/bin/vorn-screenshot", {"--startup"});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Vorn Screenshot\nComment=Vorn Screenshotstartup "
            "script\nExec=/usr/bin/vorn-screenshot --startup\nStartupNotify=false\nTerminal=false\n");
  struct Case {
    std::string path;
    std::string exec;  // as written in the file; empty: refused
  };
  // Two layers of escaping add up. Quoting puts a backslash before a double quote, dollar,
  // backtick or backslash, then the rules for strings in the file double each backslash: $ becomes
  // \$ and then \\$, and one backslash ends up as four. A space or an apostrophe needs only the
  // surrounding quotes. A percent sign is doubled, because a single one starts a field code.
  // Control characters and bytes that are not UTF-8 are refused.
  const Case cases[] = {
      {"/opt/Vorn Screenshot/vorn", R"("/opt/Vorn Screenshot/vorn")"},
      {"/opt/100%/vorn", "/opt/100%%/vorn"},
      {"/opt/a\"b/v", R"("/opt/a\\"b/v")"},
      {"/opt/$HOME/v", R"("/opt/\\$HOME/v")"},
      {"/opt/back\\slash/v", R"("/opt/back\\\\slash/v")"},
      {"/opt/tick`/v", R"("/opt/tick\\`/v")"},
      {"/opt/it's/v", R"("/opt/it's/v")"},
      {"/opt/new\nline/v", ""},
      {"/opt/tab\t/v", ""},
      {"/opt/del\x7f/v", ""},
      {"/opt/\xff/v", ""},
  };
  for (const auto& c : cases) {
    auto q = shell::autostart::exec_argument(c.path);
    if (c.exec.empty()) {
      EXPECT_FALSE(q.ok()) << c.path;
    } else {
      ASSERT_TRUE(q.ok()) << c.path;
      EXPECT_EQ(q.value(), c.exec);
    }
  }
  // An empty program path is refused for the whole entry, not written as an empty Exec.
  EXPECT_FALSE(shell::autostart::desktop_entry_text("Vorn Screenshot", "", {"--startup"}).ok());
}

TEST(Autostart, EntryPassesTheValidatorAndFollowsThePreference) {
  fs::path folder = testlib::sandbox() / "autostart-test" / "autostart";
  testlib::FakeApp app;
  // The path has a space, double quotes and a dollar sign, so the file on disk goes through the
  // quoting rules as well.
  auto launcher = std::make_shared<shell::autostart::AutoLaunch>(folder, "Vorn Screenshot",
                                                                 "/opt/Vorn Screenshot/vorn \"x\" $y",
                                                                 std::vector<std::string>{"--startup"});
  app.manage(launcher);
  fs::path entry = folder / "Vorn Screenshot.desktop";

  // One capture spans three calls. The single log line expected below proves that the first and
  // the last of them changed nothing.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(vorn::apply_launch_at_startup(app, false).ok());  // off and absent: nothing
  EXPECT_TRUE(vorn::apply_launch_at_startup(app, true).ok());
  std::string text = fakes::read_text(entry);
  // The C++ literal doubles every backslash again: in the file two of them stand before each quote
  // inside the path and before the dollar sign.
  EXPECT_NE(text.find("\nExec=\"/opt/Vorn Screenshot/vorn \\\\\"x\\\\\" \\\\$y\" --startup\n"), std::string::npos) << text;
  EXPECT_TRUE(vorn::apply_launch_at_startup(app, true).ok());  // on and present: nothing
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[startup] launch at login enabled\n");

  // The shell returns 0 when it finds the tool. A machine without it fails the test instead of
  // skipping the check unnoticed.
  if (system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    // The entry's name contains a space, hence the single quotes. Error output is joined to
    // standard output because popen reads only the latter.
    std::string cmd = "desktop-file-validate '" + entry.string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // pclose waits for the tool to end and gives its status; the loop above has read to the end of
    // the output by then, so the tool cannot block on a full pipe.
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
  } else {
    ADD_FAILURE() << "desktop-file-validate is not installed";
  }

  testing::internal::CaptureStderr();
  EXPECT_TRUE(vorn::apply_launch_at_startup(app, false).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[startup] launch at login disabled\n");
  EXPECT_FALSE(fs::exists(entry));

  // No AutoLaunch is managed in this app, so its state cannot be read and the call must fail with
  // an error.
  testlib::FakeApp bare;
  auto st = vorn::apply_launch_at_startup(bare, true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Failed to read launch-at-login state: ", 0), 0u);
}

TEST(Autostart, ServiceUsesTheHomeFolder) {
  testlib::FakeApp app;
  shell::autostart::AutostartService service("Vorn Screenshot", {"--startup"});
  ASSERT_TRUE(service.init(app).ok());
  // init is expected to put the launcher into the app's state, where the launch-at-login code
  // looks for it.
  auto launcher = app.state<shell::autostart::AutoLaunch>();
  ASSERT_TRUE(launcher);
  // The folder is built from HOME plus .config, although the sandbox sets XDG_CONFIG_HOME to
  // another folder.
  EXPECT_EQ(launcher->entry_path(), testlib::sandbox() / ".config" / "autostart" / "Vorn Screenshot.desktop");
}

}  // namespace

TEST(MainWindow, SelectorPreparationHoldsTheWindowWhileItIsClosedMeanwhile) {
  // The app's own hold ends while the preparation waits for an answer (the window closed on the
  // main loop); the window must stay alive until the preparation is done with it.
  struct HeldApp : testlib::FakeApp {
    // The only hold the app has on the window. window() lends a bare pointer that does not prolong
    // it, while window_ref() returns a share that does.
    std::shared_ptr<shell::Window> held;
    shell::Window* window(const std::string& label) override { return label == "main" ? held.get() : nullptr; }
    shell::WindowRef window_ref(const std::string& label) override { return label == "main" ? held : nullptr; }
  };
  HeldApp app;
  // app.main still owns the fake itself, so w can be read after held has been reset.
  testlib::FakeWindow* w = app.main.get();
  w->visible = true;
  // SIZE_MAX stands for "not released yet" and can never equal a real number of calls.
  std::size_t calls_at_release = SIZE_MAX;
  // The deleter frees nothing; it notes how many calls the window had recorded when its last
  // holder let go.
  app.held = std::shared_ptr<shell::Window>(w, [&](shell::Window*) { calls_at_release = w->calls().size(); });
  // Drops the app's share in the middle of the preparation, at the moment it asks whether the
  // window is visible.
  w->on_visible_query = [&] { app.held.reset(); };
  vorn::prepare_main_window_for_selector_overlay(app, [] {});
  EXPECT_EQ(w->calls(), std::vector<std::string>{"hide"});
  // With a share held to the end, release comes after "hide" and both sides are 1. With a bare
  // pointer, release would come during the query, and 0 would stand against 1.
  EXPECT_EQ(calls_at_release, w->calls().size()) << "the window was used after its last holder let it go";
}
