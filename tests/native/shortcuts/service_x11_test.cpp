// The whole path over a private Xvfb: settings bindings -> service grabs -> key press -> event.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "fake_app.hpp"
#include "shortcuts/handlers.hpp"
#include "shortcuts/shortcuts.hpp"
#include "support/xvfb.hpp"

using namespace vorn::shortcuts;

namespace {

// Runs the real hot-key service against an X server, with xdotool as the keyboard and the fake app
// collecting the events. The first test lets another client hold one default combination,
// registers the bindings, presses keys and then runs an ensure pass after that client has left.
// Its handlers lead from the grab to handle_capture_shortcut with a fake capture hook. The second
// test points DISPLAY at a server that isn't there. Both set DISPLAY before the service is
// initialised, and the variable belongs to the whole process.
TEST(HotkeyServiceX11, RegisteredBindingsDeliverOneEventPerPressAndReportHeldCombinations) {
  testx::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not start";
  setenv("DISPLAY", x.display().c_str(), 1);

  // Another client holds ctrl+shift+s before we start.
  xcb_connection_t* other = xcb_connect(x.display().c_str(), nullptr);
  // Key grabs conflict per window, so this client must grab on the root window.
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  {
    const xcb_setup_t* setup = xcb_get_setup(other);
    auto* r = xcb_get_keyboard_mapping_reply(
        other, xcb_get_keyboard_mapping(other, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
    auto* syms = xcb_get_keyboard_mapping_keysyms(r);
    xcb_keycode_t kc = 0;
    // The reply is one flat list with keysyms_per_keycode entries for each keycode, so dividing
    // the index gives the keycode's offset from min_keycode. The loop ends at the first match,
    // because kc is then no longer 0.
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(r) && !kc; ++i)
      if (syms[i] == XK_s) kc = static_cast<xcb_keycode_t>(setup->min_keycode + i / r->keysyms_per_keycode);
    free(r);
    // The check waits for the server's answer, so the grab is in place before the service tries
    // the same combination.
    free(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, kc,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
  }

  testapp::FakeApp app;
  shell::hotkeys::GlobalHotkeyService service;
  ASSERT_TRUE(service.init(app).ok());
  // The app gets a plain pointer; the service itself stays owned by this scope.
  app.services.push_back(&service);

  auto config = vorn::capture_hotkeys::default_capture_hotkeys();
  config.fullscreen = {"ctrl+alt+f"};  // keep the test away from a real capture
  config.monitor = {"ctrl+alt+g"};
  CaptureHooks fake_capture{[](shell::App&, const std::string&) -> vorn::Result<std::string> { return std::string(R"({"ok":true})"); },
                            [](shell::App&) {}};
  PassContext ctx{shell::hotkeys::registry(app), [&] { return config; }, [&](const std::string& mode) {
                    // Mode and hooks are copied into the handler, which runs on a later key press,
                    // when the mode reference passed to the factory may be gone.
                    return [mode, fake_capture](shell::App& a, const Shortcut&, const shell::hotkeys::KeyEvent& e) {
                      handle_capture_shortcut(a, mode, e, fake_capture);
                    };
                  }};
  RegistrationLock lock;
  auto summary = register_with(lock, ctx);
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_NE(summary->find("Active global shortcuts: ctrl+alt+f (fullscreen), ctrl+alt+g (monitor), ctrl+shift+a (region)"),
            std::string::npos)
      << *summary;
  EXPECT_NE(summary->find(". Failed: scrolling (ctrl+shift+s): another program uses this key combination"), std::string::npos) << *summary;

  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return testx::run_tool(x.display(), args);
  };
  ASSERT_EQ(xdo({"keydown", "ctrl+shift+a"}), 0);
  // Holding the key for a second gives the server time to auto-repeat it; repeats taken for
  // presses would push the event count past 2.
  usleep(1000 * 1000);
  ASSERT_EQ(xdo({"keyup", "ctrl+shift+a"}), 0);
  ASSERT_EQ(xdo({"key", "ctrl+alt+f"}), 0);
  ASSERT_TRUE(testx::wait_until([&] { return app.events().size() >= 2; }));
  // The wait above ends as soon as two events are there. This pause lets surplus ones arrive
  // before the exact count.
  usleep(200 * 1000);
  auto ev = app.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].event, "shortcut-triggered");
  EXPECT_EQ(ev[0].payload, "region");
  EXPECT_EQ(ev[1].event, "native-screenshot-captured");

  // The watchdog pass picks the combination up once the other client lets go.
  xcb_disconnect(other);
  // The server drops a client's grabs when its connection closes, but does so in its own time, so
  // the pass waits a little.
  usleep(100 * 1000);
  auto report = ensure_with(lock, ctx);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->restored, std::vector<std::string>{"ctrl+shift+s (scrolling)"});
  ASSERT_EQ(xdo({"key", "ctrl+shift+s"}), 0);
  ASSERT_TRUE(testx::wait_until([&] { return app.events().size() >= 3; }));
  EXPECT_EQ(app.events()[2].payload, "scrolling");
}

}  // namespace

namespace {

TEST(HotkeyServiceX11, NoDisplayFailsEachBindingAndTheWholePass) {
  const char* saved = std::getenv("DISPLAY");
  // Copied, because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  std::string keep = saved ? saved : "";
  setenv("DISPLAY", ":4999", 1);  // nothing listens there
  testapp::FakeApp app;
  shell::hotkeys::GlobalHotkeyService service;
  // Initialising succeeds without a display; the failed connection only comes to light when a
  // binding is registered.
  ASSERT_TRUE(service.init(app).ok());
  app.services.push_back(&service);
  auto config = vorn::capture_hotkeys::default_capture_hotkeys();
  PassContext ctx{shell::hotkeys::registry(app), [&] { return config; }, handler_for_mode};
  RegistrationLock lock;
  auto r = ensure_with(lock, ctx);
  // Put back before the assertions, since a failed ASSERT returns at once and would leave later
  // tests on the dead display. A variable that was unset is removed again and not set to an empty
  // text.
  if (saved) setenv("DISPLAY", keep.c_str(), 1); else unsetenv("DISPLAY");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("No global shortcuts are active. Errors: fullscreen (printscreen): Failed to connect to the X display", 0), 0u)
      << r.error();
}

}  // namespace
