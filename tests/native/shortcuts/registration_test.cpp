// Binding grammar, registration passes and their report texts, against a fake hot-key service.
#include <gtest/gtest.h>

#include <map>

#include "shortcuts/shortcuts.hpp"

using namespace vorn::shortcuts;
using vorn::capture_hotkeys::CaptureHotkeysConfig;
using shell::hotkeys::Alt;
using shell::hotkeys::Ctrl;
using shell::hotkeys::Shift;
using shell::hotkeys::Super;

namespace {

// Checks shortcut parsing and the registration passes against a registry that keeps its grabs in a
// map. Before a pass registers a binding it asks the context for that mode's handler; the context
// notes the mode in current_mode, and the registry stores it under the combination, which shows
// whose handler won. Filling refuse or clear_error makes a single registration or the clearing
// step fail. Tests that poison or suspend a lock create their own, so the shared
// SHORTCUT_REGISTRATION_LOCK stays usable for the others.
struct FakeRegistry : shell::hotkeys::HotkeyRegistry {
  std::map<Shortcut, std::string> held;  // combination -> mode whose handler holds it
  std::map<Shortcut, std::string> refuse;
  std::string current_mode;
  std::string clear_error;
  bool is_registered(const Shortcut& s) override { return held.count(s); }
  vorn::Status register_shortcut(const Shortcut& s, shell::hotkeys::Handler h) override {
    // Refusal comes before the map is written, so a refused combination never shows up in held.
    if (auto it = refuse.find(s); it != refuse.end()) return vorn::err(it->second);
    (void)h;
    // Overwrites an earlier entry, so if a pass registered one combination twice, the later mode's
    // name would replace the first and the tests would notice.
    held[s] = current_mode;
    return {};
  }
  vorn::Status unregister_all() override {
    // A failed clearing leaves held as it was.
    if (!clear_error.empty()) return vorn::err(clear_error);
    held.clear();
    return {};
  }
};

// One registry and one config for a test. The contexts made from it point back into it, so it has
// to outlive them and must not be moved.
struct Pass {
  FakeRegistry reg;
  CaptureHotkeysConfig config = vorn::capture_hotkeys::default_capture_hotkeys();
  // The config is copied out at each load, so a change to it between two passes takes effect on
  // the next one, even through a context made earlier.
  PassContext ctx() {
    return PassContext{&reg, [this] { return config; }, [this](const std::string& mode) {
                         reg.current_mode = mode;  // asked for right before each registration
                         return [](shell::App&, const Shortcut&, const shell::hotkeys::KeyEvent&) {};
                       }};
  }
};

TEST(ParseShortcut, GrammarTable) {
  struct Case {
    const char* text;
    uint32_t mods;
    const char* code;
    const char* error;  // nullptr when it parses
  } cases[] = {
      {"ctrl+shift+a", Ctrl | Shift, "KeyA", nullptr},
      {"shift+ctrl+a", Ctrl | Shift, "KeyA", nullptr},
      {"command+shift+s", Super | Shift, "KeyS", nullptr},
      {"option+a", Alt, "KeyA", nullptr},
      {"commandorcontrol+a", Ctrl, "KeyA", nullptr},
      {"  Ctrl + Alt + KeyQ ", Ctrl | Alt, "KeyQ", nullptr},
      {"ctrl+ctrl+f24", Ctrl, "F24", nullptr},
      {"printscreen", 0, "PrintScreen", nullptr},
      {"alt+printscreen", Alt, "PrintScreen", nullptr},
      {"super+num7", Super, "Numpad7", nullptr},
      {"ctrl+mediatrackprev", Ctrl, "MediaTrackPrevious", nullptr},
      {"ctrl+`", Ctrl, "Backquote", nullptr},
      {"ctrl+", 0, nullptr, "Invalid shortcut 'ctrl+': Found empty token while parsing hotkey: ctrl+"},
      {"ctrl++a", 0, nullptr, "Invalid shortcut 'ctrl++a': Found empty token while parsing hotkey: ctrl++a"},
      {"a+ctrl", 0, nullptr,
       "Invalid shortcut 'a+ctrl': Invalid hotkey format: \"a+ctrl\", an hotkey should have the modifiers first "
       "and only one main key, for example: \"Shift + Alt + K\""},
      {"ctrl+shift", 0, nullptr,
       "Invalid shortcut 'ctrl+shift': Invalid hotkey format: \"ctrl+shift\", an hotkey should have the modifiers "
       "first and only one main key, for example: \"Shift + Alt + K\""},
      {"ctrl", 0, nullptr, "Invalid shortcut 'ctrl': Couldn't recognize \"ctrl\" as a valid key for hotkey"},
      {"ctrl+ bogus +a", 0, nullptr, "Invalid shortcut 'ctrl+ bogus +a': Couldn't recognize \"bogus\" as a valid key for hotkey"},
      {"   ", 0, nullptr, "Shortcut is empty"},
  };
  for (const auto& c : cases) {
    auto r = parse_shortcut(c.text);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(r->mods, c.mods) << c.text;
      EXPECT_EQ(r->code, c.code) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // The unrecognised-key message carries a hint of the service's own after the fixed text.
      EXPECT_EQ(r.error().substr(0, std::string(c.error).size()), c.error) << c.text;
      // Errors without that hint must match in full, so extra text after them fails the test too.
      if (std::string(c.error).find("recognize") == std::string::npos) {
        EXPECT_EQ(r.error(), c.error);
      }
    }
  }
}

TEST(RegistrationPass, DefaultsRegisterAllSixLabels) {
  Pass p;
  auto r = register_with(SHORTCUT_REGISTRATION_LOCK, p.ctx());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(),
            "Active global shortcuts: printscreen (fullscreen), ctrl+shift+m (monitor), ctrl+shift+a (region), "
            "ctrl+alt+a (region), alt+printscreen (window), ctrl+shift+s (scrolling)");
  // Five modes give six grabs, because region has two default bindings.
  EXPECT_EQ(p.reg.held.size(), 6u);
}

// Two labels may share one grab: both count as active, but the combination is registered once, for
// the mode that comes first.
TEST(RegistrationPass, SameCombinationUnderTwoModesKeepsTheFirstModesHandler) {
  Pass p;
  p.config.fullscreen = {"alt+printscreen"};  // same text as window's
  p.config.window = {"shift+ctrl+a"};         // region's ctrl+shift+a in another token order
  p.config.region = {"ctrl+shift+a"};
  auto r = ensure_with(SHORTCUT_REGISTRATION_LOCK, p.ctx());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->active, (std::vector<std::string>{"alt+printscreen (fullscreen)", "ctrl+shift+m (monitor)",
                                                 "ctrl+shift+a (region)", "shift+ctrl+a (window)",
                                                 "ctrl+shift+s (scrolling)"}));
  // Five labels are active, yet region and window share Ctrl+Shift+KeyA, which leaves four
  // combinations to register: alt+printscreen, ctrl+shift+m, ctrl+shift+a and ctrl+shift+s.
  EXPECT_EQ(r->restored.size(), 4u);
  EXPECT_EQ(p.reg.held.at(parse_shortcut("alt+printscreen").value()), "fullscreen");
  // Reads "window" if the pass registers the combination again for the later mode, since the fake
  // registry overwrites.
  EXPECT_EQ(p.reg.held.at(parse_shortcut("ctrl+shift+a").value()), "region");

  // A second ensure finds everything held.
  auto again = ensure_with(SHORTCUT_REGISTRATION_LOCK, p.ctx());
  ASSERT_TRUE(again.ok());
  // Restored lists just what this pass newly registered, while active lists every label that is in
  // force, newly registered or not.
  EXPECT_TRUE(again->restored.empty());
  EXPECT_EQ(again->active, r->active);
}

TEST(RegistrationPass, PartialFailureListsErrorsInTheSummary) {
  Pass p;
  // A bad text beside a good one in the same mode: the good one must still be registered.
  p.config.region = {"ctrl+", "ctrl+shift+a"};
  p.reg.refuse[parse_shortcut("printscreen").value()] = "BadAccess: PrintScreen is already grabbed by another X client";
  auto r = register_with(SHORTCUT_REGISTRATION_LOCK, p.ctx());
  ASSERT_TRUE(r.ok()) << r.error();
  // The two kinds of failure are labelled differently. A refused grab names the mode and the
  // binding, "fullscreen (printscreen)", while a text that doesn't parse names the mode alone,
  // because its message already quotes the text.
  EXPECT_EQ(r.value(),
            "Active global shortcuts: ctrl+shift+m (monitor), ctrl+shift+a (region), alt+printscreen (window), "
            "ctrl+shift+s (scrolling). Failed: fullscreen (printscreen): another program uses this key combination, "
            "so this capture is not bound to it | region: Invalid shortcut 'ctrl+': Found empty token while parsing "
            "hotkey: ctrl+");
  // Each binding's outcome, for the page: the refused grab in words, apart from a bad text.
  auto st = binding_status();
  ASSERT_TRUE(st.known);
  // One row for each configured binding, failed ones included, in mode order: fullscreen, monitor,
  // two for region, window, scrolling. That puts "ctrl+" at index 2.
  ASSERT_EQ(st.bindings.size(), 6u);
  EXPECT_EQ(st.bindings[0].mode, "fullscreen");
  EXPECT_FALSE(st.bindings[0].active);
  EXPECT_TRUE(st.bindings[0].held_elsewhere);
  // The raw BadAccess message is replaced by the fixed wording, so the page does not show X error
  // text.
  EXPECT_EQ(st.bindings[0].error, kHeldElsewhereText);
  EXPECT_TRUE(st.bindings[1].active);
  EXPECT_EQ(st.bindings[2].binding, "ctrl+");
  EXPECT_FALSE(st.bindings[2].held_elsewhere);
  EXPECT_FALSE(st.bindings[2].active);
  auto j = binding_status_json(st);
  EXPECT_EQ(j["bindings"][0]["heldElsewhere"], true);
  EXPECT_EQ(j["bindings"][0]["binding"], "printscreen");
  EXPECT_EQ(j["bindings"][1]["active"], true);
}

TEST(RegistrationPass, AllFailedIsAnErrorAndLeavesNothingRegistered) {
  Pass p;
  // A grab left from earlier. Nothing in the new config replaces it, so the empty map at the end
  // proves that the pass cleared before it tried to register.
  p.reg.held[parse_shortcut("f9").value()] = "old";
  // One binding for each mode, in the order fullscreen, monitor, region, window, scrolling. The
  // first four fail to parse and the last one parses but is refused, so both failure paths feed
  // the same error text.
  p.config = {{"ctrl"}, {"a+ctrl"}, {"ctrl+"}, {"ctrl+shift"}, {"ctrl+q"}};
  p.reg.refuse[parse_shortcut("ctrl+q").value()] = "refused";
  auto r = register_with(SHORTCUT_REGISTRATION_LOCK, p.ctx());
  ASSERT_FALSE(r.ok());
  const std::string fmt = "an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"";
  std::string expected_prefix = "No global shortcuts are active. Errors: fullscreen: Invalid shortcut 'ctrl': Couldn't recognize \"ctrl\" as a valid key for hotkey";
  // The text is checked from both ends, because the service's own hint for the unrecognised key
  // sits between the first error and the second.
  EXPECT_EQ(r.error().substr(0, expected_prefix.size()), expected_prefix);
  std::string expected_tail = " | monitor: Invalid shortcut 'a+ctrl': Invalid hotkey format: \"a+ctrl\", " + fmt +
                              " | region: Invalid shortcut 'ctrl+': Found empty token while parsing hotkey: ctrl+"
                              " | window: Invalid shortcut 'ctrl+shift': Invalid hotkey format: \"ctrl+shift\", " + fmt +
                              " | scrolling (ctrl+q): refused";
  // Guards the subtraction below: with a shorter error it would wrap around and substr would throw
  // instead of failing the test.
  ASSERT_GE(r.error().size(), expected_tail.size());
  EXPECT_EQ(r.error().substr(r.error().size() - expected_tail.size()), expected_tail);
  EXPECT_TRUE(p.reg.held.empty());
}

// An ensure pass only adds what is missing, so a binding dropped from the config stays grabbed
// until a register pass clears everything first.
TEST(RegistrationPass, EnsureKeepsRemovedBindingsAndRegisterDropsThem) {
  Pass p;
  ASSERT_TRUE(ensure_with(SHORTCUT_REGISTRATION_LOCK, p.ctx()).ok());
  p.config.scrolling = {"ctrl+shift+x"};
  auto r = ensure_with(SHORTCUT_REGISTRATION_LOCK, p.ctx());
  ASSERT_TRUE(r.ok());
  // The other five labels were held already, so the changed one is the only one restored.
  EXPECT_EQ(r->restored, std::vector<std::string>{"ctrl+shift+x (scrolling)"});
  EXPECT_TRUE(p.reg.held.count(parse_shortcut("ctrl+shift+s").value()));
  ASSERT_TRUE(register_with(SHORTCUT_REGISTRATION_LOCK, p.ctx()).ok());
  EXPECT_FALSE(p.reg.held.count(parse_shortcut("ctrl+shift+s").value()));
}

TEST(RegistrationPass, ClearFailureAndPoisonedLock) {
  Pass p;
  p.reg.clear_error = "no display";
  auto r = register_with(SHORTCUT_REGISTRATION_LOCK, p.ctx());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to clear existing shortcuts: no display");

  RegistrationLock lock;
  PassContext throwing = p.ctx();
  // Throws in the middle of a pass. The exception reaches the caller and leaves the lock poisoned,
  // which is why this part uses a lock of its own.
  throwing.load = []() -> CaptureHotkeysConfig { throw std::runtime_error("boom"); };
  EXPECT_THROW((void)ensure_with(lock, throwing), std::runtime_error);
  // Every call here meets the same poisoned lock, so the check also shows that a failed attempt
  // does not clear it. An unexpected success of ensure_with becomes an empty string, which fails
  // the comparison below.
  for (auto res : {ensure_with(lock, p.ctx()).ok() ? std::string() : ensure_with(lock, p.ctx()).error(),
                   register_with(lock, p.ctx()).error()})
    EXPECT_EQ(res, "Global shortcut registration lock is unavailable");
}

TEST(RegistrationPass, NothingGrabsWhileASuspensionHoldsAndItsEndRegisters) {
  using namespace std::chrono_literals;
  Pass p;
  RegistrationLock lock;
  ASSERT_TRUE(register_with(lock, p.ctx()).ok());
  // The passes take the time as an argument, so the test moves through a whole suspension without
  // sleeping.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(suspend_with(lock, p.ctx(), t0).ok());
  EXPECT_TRUE(p.reg.held.empty());
  EXPECT_TRUE(binding_status().suspended);
  // Neither the watchdog nor an explicit pass (a Save) grabs while recording goes on.
  auto quiet = ensure_with(lock, p.ctx(), t0 + 59s);
  ASSERT_TRUE(quiet.ok()) << quiet.error();
  EXPECT_TRUE(quiet->active.empty());
  // An explicit pass answers an error where the watchdog stays quiet, because whoever saved needs
  // to know that nothing was bound.
  auto saved = register_with(lock, p.ctx(), t0 + 30s);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("while a binding is recorded"), std::string::npos) << saved.error();
  EXPECT_TRUE(p.reg.held.empty());
  // A renewal keeps it past the first lapse.
  ASSERT_TRUE(suspend_with(lock, p.ctx(), t0 + 50s).ok());
  ASSERT_TRUE(ensure_with(lock, p.ctx(), t0 + 70s).ok());
  EXPECT_TRUE(p.reg.held.empty());
  // Its end registers every binding at once and answers the summary.
  auto resumed = resume_with(lock, p.ctx());
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  // The result is an optional inside a Result: a summary when a suspension was ended, no value
  // when there was none to end.
  ASSERT_TRUE(resumed->has_value());
  EXPECT_EQ(resumed->value().rfind("Active global shortcuts: ", 0), 0u);
  EXPECT_EQ(p.reg.held.size(), 6u);
  EXPECT_FALSE(binding_status().suspended);
  // Ending when none holds (a page that starts again) touches nothing.
  p.reg.held.clear();
  auto none = resume_with(lock, p.ctx());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(p.reg.held.empty());
  // A suspension whose page is gone lapses: the watchdog restores every binding.
  ASSERT_TRUE(suspend_with(lock, p.ctx(), t0).ok());
  // Exactly kSuspensionLapse after the start already counts as lapsed, so the limit itself is
  // outside the suspension.
  auto back = ensure_with(lock, p.ctx(), t0 + kSuspensionLapse);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->restored.size(), 6u);

  // A suspension has to release the grabs first, so a failure to clear them is reported to its
  // caller in the same words as in a register pass.
  p.reg.clear_error = "no display";
  EXPECT_EQ(suspend_with(lock, p.ctx(), t0).error(), "Failed to clear existing shortcuts: no display");
}

}  // namespace
