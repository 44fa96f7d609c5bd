// What a hotkey press does per mode, with fake capture and window operations.
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "shortcuts/handlers.hpp"

using namespace vorn::shortcuts;
using shell::hotkeys::KeyEvent;
using shell::hotkeys::KeyState;

namespace {

// Presses shortcuts through handle_capture_shortcut, with recording hooks in place of real
// captures and window calls. A press hands the fixture's app and hooks over together with the key
// event, and the tests then compare the modes the capture hook saw, the events the app recorded
// and how often the window hook ran. The hooks hold a pointer to the fixture, so it must stay
// where it was built. The outcome is read at each capture, so a test sets it before it presses.
struct Fixture {
  testapp::FakeApp app;
  std::vector<std::string> captures;
  int shown = 0;
  vorn::Result<std::string> outcome = std::string(R"({"width":10})");
  CaptureHooks hooks{[this](shell::App&, const std::string& mode) {
                       captures.push_back(mode);
                       return outcome;
                     },
                     [this](shell::App&) { ++shown; }};
  void press(const std::string& mode, KeyState st = KeyState::Pressed) {
    handle_capture_shortcut(app, mode, KeyEvent{st}, hooks);
  }
};

TEST(ShortcutHandlers, ReleaseDoesNothingForAnyMode) {
  Fixture f;
  for (auto mode : {"fullscreen", "monitor", "region", "window", "scrolling"}) f.press(mode, KeyState::Released);
  EXPECT_TRUE(f.app.events().empty());
  EXPECT_EQ(f.app.spawned, 0);
}

TEST(ShortcutHandlers, FrontEndModesSendShortcutTriggered) {
  Fixture f;
  for (auto mode : {"region", "window", "scrolling"}) f.press(mode);
  auto ev = f.app.events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].event, "shortcut-triggered");
  EXPECT_EQ(ev[0].payload, "region");
  EXPECT_EQ(ev[1].payload, "window");
  EXPECT_EQ(ev[2].payload, "scrolling");
  EXPECT_TRUE(f.captures.empty());
}

TEST(ShortcutHandlers, NativeCapturesOnThePoolDeliverTheResult) {
  Fixture f;
  f.press("fullscreen");
  f.press("monitor");
  EXPECT_EQ(f.app.spawned, 2);
  // Compared straight after the presses, with no wait, so it relies on the fake app having run the
  // spawned work by then.
  EXPECT_EQ(f.captures, (std::vector<std::string>{"fullscreen", "monitor"}));
  auto ev = f.app.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].event, "native-screenshot-captured");
  // The hook answers the text {"width":10}; indexing the payload shows that it arrives as parsed
  // JSON and not as a string.
  EXPECT_EQ(ev[0].payload["width"], 10);
  EXPECT_EQ(f.shown, 0);
}

TEST(ShortcutHandlers, CaptureFailures) {
  Fixture f;
  f.outcome = vorn::err("No monitors found");
  testing::internal::CaptureStderr();
  f.press("fullscreen");
  f.press("monitor");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Fullscreen capture failed: No monitors found\n"), std::string::npos);
  EXPECT_NE(err.find("Monitor capture failed: No monitors found\n"), std::string::npos);
  auto ev = f.app.events();
  ASSERT_EQ(ev.size(), 1u);  // only the monitor fallback
  EXPECT_EQ(ev[0].event, "shortcut-triggered");
  EXPECT_EQ(ev[0].payload, "monitor");
}

TEST(ShortcutHandlers, UndeliverableResultShowsTheMainWindow) {
  Fixture f;
  f.app.fail_emit = true;
  testing::internal::CaptureStderr();
  f.press("fullscreen");
  f.press("region");
  std::string err = testing::internal::GetCapturedStderr();
  // Two emits fail but only the lost capture result opens the window; a lost region event is just
  // logged, else this would be 2.
  EXPECT_EQ(f.shown, 1);
  EXPECT_NE(err.find("Failed to emit native-screenshot-captured: emit refused"), std::string::npos);
  EXPECT_NE(err.find("Failed to emit region shortcut event: emit refused"), std::string::npos);
}

}  // namespace
