// The selector's statics: mode, ready bookkeeping and poisoned locks.
#include <gtest/gtest.h>

#include "overlay/session_api.hpp"
#include "overlay/state.hpp"

using namespace vorn::overlay;

namespace {

// Replaces whatever session was there, so the fields not set here, such as the ready labels and
// the hover flag, start from their defaults. It returns void because ASSERT_TRUE needs that, and a
// failed assertion leaves only this helper, not the calling test.
void store_session(const std::string& mode, std::set<std::string> expected) {
  auto s = SELECTOR_SESSION.lock();
  ASSERT_TRUE(s.ok());
  SelectorSessionState rec;
  rec.mode = mode;
  rec.phase = "windows_created";
  rec.expected_labels = std::move(expected);
  **s = rec;
}

// Copies the record out while the lock is held. With no session stored it hands back a default
// record instead of dereferencing an empty optional.
SelectorSessionState session() {
  auto s = SELECTOR_SESSION.lock();
  return **s ? ***s : SelectorSessionState{};
}

template <typename T>
void poison(Guarded<T>& g) {
  // The guard must still be alive when the exception unwinds, since that marks the lock as
  // poisoned. The catch then lets the test carry on.
  try {
    auto l = g.lock();
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
}

// The selector's state is static and outlives a test, so it is reset on both sides.
class SelectorState : public ::testing::Test {
 protected:
  void SetUp() override { reset_selector_state(); }
  void TearDown() override { reset_selector_state(); }
};

}  // namespace

TEST_F(SelectorState, ModeDefaultsToRegionAndNoSession) {
  EXPECT_EQ(get_overlay_mode().value(), "region");
  EXPECT_FALSE(selector_session_is_active().value());
  auto ready = overlay_window_ready("overlay");
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error(), "No active selector session");
  **OVERLAY_MODE.lock() = std::string("scrolling");
  EXPECT_EQ(get_overlay_mode().value(), "scrolling");
}

TEST_F(SelectorState, ReadySequencesAndPhases) {
  struct Case {
    const char* name;
    std::string mode;
    std::vector<std::string> callers;
    std::vector<std::string> phases;  // after each call
    size_t ready_count;
    bool hover;
  };
  const std::vector<Case> cases = {
      {"two windows reach hover once", "region", {"overlay", "overlay-1", "overlay", "overlay-1"},
       {"overlay_ready", "hover_active", "overlay_ready", "overlay_ready"}, 2, true},
      {"same window twice counts once", "region", {"overlay", "overlay"}, {"overlay_ready", "overlay_ready"}, 1, false},
      {"a stranger counts toward the number", "region", {"overlay", "main"}, {"overlay_ready", "hover_active"}, 2, true},
      {"scrolling never hovers", "scrolling", {"overlay", "overlay-1", "overlay"},
       {"overlay_ready", "overlay_ready", "overlay_ready"}, 2, false},
  };
  for (const auto& c : cases) {
    // A fresh record per case keeps ready labels from carrying over. With two expected labels, the
    // second distinct caller brings the count to 2 and triggers hover; later repeats only give
    // "overlay_ready".
    store_session(c.mode, {"overlay", "overlay-1"});
    for (size_t i = 0; i < c.callers.size(); ++i) {
      ASSERT_TRUE(overlay_window_ready(c.callers[i]).ok()) << c.name;
      EXPECT_EQ(session().phase, c.phases[i]) << c.name << " call " << i;
    }
    EXPECT_EQ(session().ready_labels.size(), c.ready_count) << c.name;
    EXPECT_EQ(session().hover_activated, c.hover) << c.name;
  }
}

TEST_F(SelectorState, PoisonedSessionLockFailsItsUsersOnly) {
  poison(SELECTOR_SESSION);
  const std::string e = "Lock error: poisoned lock: another task failed inside";
  EXPECT_EQ(overlay_window_ready("overlay").error(), e);
  EXPECT_EQ(selector_session_is_active().error(), e);
  EXPECT_EQ(claim_cross_monitor_capture().error(), e);
  // The mode sits behind its own lock, so it stays readable.
  EXPECT_EQ(get_overlay_mode().value(), "region");
}
