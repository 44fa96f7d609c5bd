// The hot-key service's X11 layer against a private Xvfb, keys sent by xdotool.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>

#include "shell/services/hotkeys/hotkeys.hpp"
#include "support/xvfb.hpp"

using namespace shell::hotkeys;

namespace {

// Tests KeyGrabber on its own against an X server. The fixture's callback counts presses and
// releases under the shortcut's text, and the tests send keys with xdotool and poll those
// counters, which are atomic because they change while a test waits. OtherClient is a separate
// connection to the same server; it either takes a combination first or finds out whether one is
// free, since the server lets one client at a time hold a grab.
struct Counts {
  std::atomic<int> pressed{0}, released{0};
};

class X11Grab : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also skips the test body, so the tests themselves can use grabber_ without a
    // check.
    if (!x_.ok()) GTEST_SKIP() << "Xvfb could not start";
    auto g = KeyGrabber::open(x_.display().c_str(), [this](const Shortcut& s, KeyState st) {
      auto& c = counts_[s.to_string()];
      (st == KeyState::Pressed ? c.pressed : c.released)++;
    });
    ASSERT_TRUE(g.ok()) << g.error();
    grabber_ = std::move(g.value());
  }
  // Closes the grabber while the counters its callback writes to and the X server still exist.
  // After a skipped SetUp the pointer is empty and this does nothing.
  void TearDown() override { grabber_.reset(); }

  Shortcut parse(const char* text) {
    auto s = parse_hotkey(text);
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(s.ok()) << s.error();
    return s.value();
  }
  int xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return testx::run_tool(x_.display(), args);
  }

  testx::Xvfb x_;
  std::map<std::string, Counts> counts_;
  std::unique_ptr<KeyGrabber> grabber_;
};

// A second client on the same display, for grabs held by "another program".
struct OtherClient {
  explicit OtherClient(const std::string& display) {
    conn = xcb_connect(display.c_str(), nullptr);
    root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  }
  ~OtherClient() { xcb_disconnect(conn); }
  // Finds the first keycode that carries the keysym, in any column of the key map, and answers 0
  // when there is none. X keycodes start at 8, so 0 can't be a real key.
  xcb_keycode_t keycode(xcb_keysym_t sym) {
    auto* setup = xcb_get_setup(conn);
    auto r = xcb_get_keyboard_mapping_reply(
        conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
    auto* syms = xcb_get_keyboard_mapping_keysyms(r);
    xcb_keycode_t out = 0;
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(r); ++i)
      if (syms[i] == sym) {
        // For example, with min_keycode 8 and 7 keysyms per keycode, index 213 lies in row 30 and
        // gives keycode 38.
        out = static_cast<xcb_keycode_t>(setup->min_keycode + i / r->keysyms_per_keycode);
        break;
      }
    free(r);
    return out;
  }
  // False when the server answers with an error, as it does for a combination another client
  // holds. The modifier mask must match exactly, so each Num Lock or Caps Lock variant is a grab
  // of its own.
  bool grab(xcb_keycode_t kc, uint16_t mask) {
    auto e = xcb_request_check(conn, xcb_grab_key_checked(conn, 1, root, mask, kc, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    free(e);
    return e == nullptr;
  }
  xcb_connection_t* conn;
  xcb_window_t root;
};

TEST_F(X11Grab, HeldKeyWithRepeatFiresOncePerPress) {
  auto s = parse("ctrl+shift+a");
  ASSERT_TRUE(grabber_->grab(s).ok());
  ASSERT_EQ(xdo({"keydown", "ctrl+shift+a"}), 0);
  usleep(1200 * 1000);  // past the server's auto-repeat delay
  ASSERT_EQ(xdo({"keyup", "ctrl+shift+a"}), 0);
  // References into a std::map stay valid when other keys are added, so this one can be kept for
  // the whole test.
  auto& c = counts_[s.to_string()];
  ASSERT_TRUE(testx::wait_until([&] { return c.released >= 1; }));
  usleep(200 * 1000);
  EXPECT_EQ(c.pressed, 1);
  // A repeating key reaches the grabber as further releases and presses. Several releases beside
  // one press show that repeats did arrive and were held back from the press count.
  EXPECT_GT(c.released, 1) << "the server did not repeat the held key, so the test proves nothing";

  ASSERT_EQ(xdo({"key", "ctrl+shift+a"}), 0);
  // The first hold must not silence later presses: after the real key-up, the next press counts
  // again.
  EXPECT_TRUE(testx::wait_until([&] { return c.pressed == 2; }));
}

TEST_F(X11Grab, FiresWithNumLockAndCapsLockOn) {
  auto s = parse("ctrl+alt+k");
  ASSERT_TRUE(grabber_->grab(s).ok());
  // The lock stays on after this key and becomes part of the modifier state, which would no longer
  // match a grab for Ctrl+Alt alone.
  ASSERT_EQ(xdo({"key", "Num_Lock"}), 0);
  ASSERT_EQ(xdo({"key", "ctrl+alt+k"}), 0);
  auto& c = counts_[s.to_string()];
  EXPECT_TRUE(testx::wait_until([&] { return c.pressed == 1; }));
  // Num Lock is still on, so the next press covers both locks together.
  ASSERT_EQ(xdo({"key", "Caps_Lock"}), 0);
  ASSERT_EQ(xdo({"key", "ctrl+alt+k"}), 0);
  EXPECT_TRUE(testx::wait_until([&] { return c.pressed == 2; }));
  // A different modifier set is not the combination.
  ASSERT_EQ(xdo({"key", "ctrl+k"}), 0);
  usleep(200 * 1000);
  EXPECT_EQ(c.pressed, 2);
}

TEST_F(X11Grab, GrabHeldByAnotherClientIsBadAccessAndLeavesNoPartialGrab) {
  OtherClient other(x_.display());
  xcb_keycode_t kc = other.keycode(XK_b);
  // Keycode 0 means any key in a grab request, so going on with it would take far more than the b
  // key.
  ASSERT_NE(kc, 0);
  // Only the NumLock variant is taken (Mod2 is NumLock on Xvfb's default map), so the variants
  // grabbed before it must be released again.
  ASSERT_TRUE(other.grab(kc, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_2));
  auto r = grabber_->grab(parse("ctrl+b"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("BadAccess"), std::string::npos) << r.error();

  OtherClient third(x_.display());
  // The three variants the other client did not hold must all be free. If the failed grab had kept
  // one, the third client's request for it would be refused.
  EXPECT_TRUE(third.grab(kc, XCB_MOD_MASK_CONTROL));
  EXPECT_TRUE(third.grab(kc, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK));
  EXPECT_TRUE(third.grab(kc, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2));
}

TEST_F(X11Grab, UngrabAllReleasesEveryVariant) {
  auto s = parse("super+shift+s");
  ASSERT_TRUE(grabber_->grab(s).ok());
  ASSERT_TRUE(grabber_->grab(parse("printscreen")).ok());
  ASSERT_EQ(xdo({"key", "super+shift+s"}), 0);
  auto& c = counts_[s.to_string()];
  // Shows that the grab worked before it is released; otherwise free combinations afterwards would
  // prove nothing.
  EXPECT_TRUE(testx::wait_until([&] { return c.pressed == 1; }));
  ASSERT_TRUE(grabber_->ungrab_all().ok());
  OtherClient other(x_.display());
  EXPECT_TRUE(other.grab(other.keycode(XK_Print), 0));
  // The variant with both locks is checked as well, since releasing the plain combination does not
  // release the others.
  EXPECT_TRUE(other.grab(other.keycode(XK_Print), XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK));
}

// No key is pressed here: a successful grab means a keycode was found. Keypad digits usually sit
// in a shifted column of the key map, so a lookup limited to each key's first keysym would miss
// numpad5.
TEST_F(X11Grab, KeypadAndFunctionKeysFindTheirKeycodes) {
  for (const char* text : {"numpad5", "ctrl+f12", "numpadadd", "alt+printscreen", "shift+pause"})
    EXPECT_TRUE(grabber_->grab(parse(text)).ok()) << text;
}

}  // namespace
