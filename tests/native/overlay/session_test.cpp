// Session start, ready broadcast, clean-up and the capture claim against a fake shell and
// monitor list.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "capture/commands.hpp"
#include "fake_shell.hpp"
#include "overlay/layout.hpp"
#include "overlay/screenshot.hpp"
#include "overlay/session_api.hpp"

using namespace vorn::overlay;
using testov::FakeApp;
using testov::FakeScreens;

namespace {

// Splits a log into lines. Blank lines inside are kept, and a newline at the end adds no empty
// entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // A last line without its newline still counts.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Members are public because the failure test hands the fixture to lambdas as a plain `Session&`
// and also calls SetUp and TearDown itself between its cases.
class Session : public ::testing::Test {
 public:
  void SetUp() override {
    reset_selector_state();
    // With reuse off, a close destroys the overlay windows. Tests about kept windows turn it on
    // themselves.
    set_reuse_overlay_windows(false);
    // Records the length of each pause instead of waiting. The hook holds `this`, so TearDown has
    // to remove it before the fixture goes.
    set_selector_pause([this](std::chrono::milliseconds d) { pauses.push_back(int(d.count())); });
    screens = std::make_shared<FakeScreens>();
    vorn::capture::set_capture_library(screens);
    attach_to_capture();
  }
  void TearDown() override {
    vorn::capture::set_capture_library(nullptr);
    set_selector_pause(nullptr);
    set_reuse_overlay_windows(true);
    reset_selector_state();
  }
  void monitors(std::vector<testov::FakeMonitor> ms) { screens->monitors = std::move(ms); }
  // Starts and answers (status, stderr lines).
  std::pair<vorn::Status, std::vector<std::string>> start(const std::string& mode = "region") {
    // Uses the one stderr capture gtest allows. A test that captures around a close, or starts
    // from inside a hook, therefore calls `open_region_overlay` directly.
    testing::internal::CaptureStderr();
    auto st = open_region_overlay(app, mode);
    return {st, lines(testing::internal::GetCapturedStderr())};
  }
  uint64_t session_id() {
    auto s = SELECTOR_SESSION.lock();
    // Zero means that no session is recorded; the first one started on a fresh state gets id 1.
    return **s ? (**s)->session_id : 0;
  }
  bool active() { return selector_session_is_active().value(); }

  FakeApp app;
  std::shared_ptr<FakeScreens> screens;
  std::vector<int> pauses;
};

}  // namespace

TEST_F(Session, FirstStartOnOneMonitorLogsAndOpensOneFocusedWindow) {
  monitors({{{"HDMI-1", 0, 0, 1920, 1080, true}}});
  app.add("main");
  auto [st, log] = start();
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_GE(log.size(), 8u);
  const std::vector<std::string> want = {
      "[selector/start] open_region_overlay requested mode=region",
      "[selector/session 1] phase=starting mode=region",
      "=== Monitor Layout ===",
      "Monitor 0: \"HDMI-1\" at (0, 0) size 1920x1080 [PRIMARY]",
      "Creating per-monitor overlay windows...",
      "===================",
  };
  // Drops blank lines and the capture library's own lines, so the order of the selector's lines
  // can be compared exactly.
  std::vector<std::string> ours;
  for (auto& l : log)
    if (l.rfind("[capture/region/raw]", 0) != 0 && !l.empty()) ours.push_back(l);
  ASSERT_EQ(ours.size(), 8u);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(ours[i], want[i]);
  EXPECT_EQ(ours[6], "Overlay overlay => position(0, 0) size(1920x1080)");
  // The startup time differs from run to run, so only the text before it is compared.
  EXPECT_EQ(ours[7].rfind("[selector/session 1] phase=overlay_visible startup=", 0), 0u) << ours[7];

  auto w = app.get("overlay");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(w->config.title, "Region Selection");
  EXPECT_FALSE(w->config.decorations);
  EXPECT_FALSE(w->config.closable);
  EXPECT_TRUE(w->config.always_on_top);
  EXPECT_TRUE(w->config.skip_taskbar);
  EXPECT_TRUE(w->config.all_workspaces);
  EXPECT_FALSE(w->config.visible) << "created hidden, placed, then shown";
  EXPECT_EQ(w->pos, std::make_pair(0, 0));
  EXPECT_EQ(w->size, std::make_pair(1920u, 1080u));
  auto calls = w->calls();
  ASSERT_GE(calls.size(), 3u);
  // Position and size are set before the window is shown; the other way round it could appear for
  // a moment in the wrong place. Later calls are left open.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), (std::vector<std::string>{"move", "size", "show"}));

  // The main window is there as well but gets no event: the ready message goes to overlays.
  ASSERT_EQ(app.sent.size(), 1u);
  EXPECT_EQ(app.sent[0].label, "overlay");
  EXPECT_EQ(app.sent[0].event, "overlay-screenshot-ready");
  EXPECT_EQ(app.sent[0].payload, (testov::json{{"sessionId", 1}}));
  // A pause is for visible leftovers of an earlier session, and there were none here.
  EXPECT_TRUE(pauses.empty());
}

TEST_F(Session, LabelsAndPlacementsFollowTheMonitorList) {
  struct Case {
    size_t count;
    std::string last;
  };
  for (auto c : {Case{1, "overlay"}, Case{3, "overlay-2"}, Case{11, "overlay-10"}}) {
    std::vector<vorn::platform::screen::Monitor> ms;
    // The second monitor is the primary one, so a labelling that began with the primary instead of
    // the list order would put the positions wrong.
    for (size_t i = 0; i < c.count; ++i) ms.push_back({"M" + std::to_string(i), int32_t(i * 100), 0, 100, 50, i == 1});
    auto states = build_overlay_states(ms);
    EXPECT_EQ(states.size(), c.count);
    EXPECT_TRUE(states.count(c.last)) << c.last;
    // The first monitor's label has no number and the second is "overlay-1", so eleven monitors
    // end at "overlay-10".
    EXPECT_FALSE(states.count("overlay-0"));
    // Monitors stand 100 apart, so the eleventh is at (11 - 1) * 100 = 1000.
    EXPECT_EQ(states.at(c.last).x, int32_t((c.count - 1) * 100));
    EXPECT_EQ(states.at(c.last).scale, 1.0);
  }
}

TEST_F(Session, TwoMonitorsNegativeOriginAndBoundsIn64Bits) {
  monitors({{{"A", 1920, 0, 1280, 1024, false}}, {{"B", 0, 0, 1920, 1080, true}}, {{"C", -1280, -200, 1280, 1024, false}}});
  // The right edge is 1920 + 1280 = 3200. The bottom is the lower of the two, 1080, and not that
  // of the first monitor in the list.
  auto b = desktop_bounds({{"A", 1920, 0, 1280, 1024, false}, {"B", 0, 0, 1920, 1080, true}});
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.right, 3200);
  EXPECT_EQ(b.bottom, 1080);
  // 2147483000 + 4000 is 2147487000, above the 32-bit limit of 2147483647.
  auto far = desktop_bounds({{"edge", 2147483000, 0, 4000, 10, false}});
  EXPECT_EQ(far.right, 2147487000LL) << "no 32-bit wrap";

  auto [st, log] = start();
  ASSERT_TRUE(st.ok()) << st.error();
  bool trailing_blank = false;
  // The trailing blank is part of the format: the place where "[PRIMARY]" would stand is empty but
  // the space before it stays.
  for (auto& l : log)
    if (l == "Monitor 0: \"A\" at (1920, 0) size 1280x1024 ") trailing_blank = true;
  EXPECT_TRUE(trailing_blank);
  EXPECT_TRUE(app.get("overlay")->focused) << "the first monitor of the list, not the primary";
  EXPECT_FALSE(app.get("overlay-1")->focused);
  EXPECT_EQ(app.get("overlay-2")->pos, std::make_pair(-1280, -200));
  // One ready event for each of the three monitors.
  EXPECT_EQ(app.sent.size(), 3u);
}

TEST_F(Session, DuplicateStartChangesNothing) {
  monitors({{{"A", 0, 0, 64, 48, true}}});
  ASSERT_TRUE(start().first.ok());
  const int created = app.created;
  auto [st, log] = start("scrolling");
  // A duplicate is answered with success, so pressing the hotkey twice shows the user no error.
  EXPECT_TRUE(st.ok());
  EXPECT_EQ(log, (std::vector<std::string>{"[selector/start] open_region_overlay requested mode=scrolling",
                                           "[selector/start] ignoring duplicate selector start while a session is already active"}));
  // The id does not move, which matters because work under way for session 1 compares against it.
  EXPECT_EQ(OVERLAY_SESSION_ID.load(), 1u);
  EXPECT_EQ(get_overlay_mode().value(), "region");
  EXPECT_EQ(app.created, created);
}

TEST_F(Session, ASecondStartWhileTheFirstListsMonitorsIsADuplicate) {
  monitors({{{"A", 0, 0, 64, 48, true}}, {{"B", 64, 0, 64, 48, false}}});
  vorn::Status second;
  // The first start sits between its check and its record while the second one runs.
  screens->during_list = [&] {
    // Joining inside the hook makes the whole second start happen within the first one's listing.
    // It also means the start must not hold a lock that another start needs while it lists
    // monitors, or this would hang.
    std::thread t([&] { second = open_region_overlay(app, "region"); });
    t.join();
  };
  auto [first, log] = start();
  EXPECT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(second.ok()) << second.error();
  // Two monitors give two windows. A second start that went ahead would have tried to create its
  // own.
  EXPECT_EQ(app.created, 2) << "one window per monitor, once";
  EXPECT_EQ(OVERLAY_SESSION_ID.load(), 1u);
  EXPECT_EQ(app.sent.size(), 2u);
}

namespace {
// Overlay windows on screen.
std::set<std::string> shown_overlays(FakeApp& app) {
  // Collects the labels of overlays that exist and are visible; windows kept hidden for reuse do
  // not count.
  std::set<std::string> out;
  for (auto& label : app.labels())
    if (is_overlay_label(label) && app.get(label)->visible) out.insert(label);
  return out;
}
}  // namespace

TEST_F(Session, ACleanUpBetweenTheCheckAndTheRecordEndsTheStartAndLeavesTheNextOnesSession) {
  monitors({{{"A", 0, 0, 64, 48, true}}});
  vorn::Status second;
  // The first start sits between its check and its record: a clean-up, then a whole second start.
  screens->during_list = [&] {
    // The close withdraws the first start, so the start that follows is a real one and not a
    // duplicate as in the test before.
    ASSERT_TRUE(close_overlay_windows(app).ok());
    std::thread t([&] { second = open_region_overlay(app, "scrolling"); });
    t.join();
  };
  auto [first, log] = start("region");
  // Being overtaken is not an error: the first start gives up quietly and reports success.
  EXPECT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(app.created, 1) << "the first start builds no window under the second's labels";
  EXPECT_TRUE(active());
  // The first start asked for "region". If it had gone on to record itself, it would have
  // overwritten the second one's mode here.
  EXPECT_EQ(get_overlay_mode().value(), "scrolling");
  EXPECT_EQ(shown_overlays(app), (std::set<std::string>{"overlay"}));
  EXPECT_EQ(app.sent.size(), 1u);
}

TEST_F(Session, ACloseDuringAStartEndsItAndLeavesNoOverlayUp) {
  monitors({{{"A", 0, 0, 64, 48, true}}, {{"B", 64, 0, 64, 48, false}}});
  // The close lands at two different points, before the monitors are known and while they are
  // being captured, and both must end with nothing on screen.
  for (bool during_capture : {false, true}) {
    SCOPED_TRACE(during_capture ? "close during the freezing" : "close while the monitors are listed");
    reset_selector_state();
    if (during_capture)
      screens->during_capture = [&] { (void)close_overlay_windows(app); };
    else
      screens->during_list = [&] { (void)close_overlay_windows(app); };
    auto [st, log] = start();
    // With the hook still in place the next start would be closed as well.
    screens->during_capture = nullptr;
    EXPECT_TRUE(st.ok()) << st.error();
    EXPECT_TRUE(shown_overlays(app).empty());
    EXPECT_FALSE(active());
    EXPECT_TRUE(app.sent.empty());
    // The next start is a session of its own.
    ASSERT_TRUE(start().first.ok());
    EXPECT_EQ(shown_overlays(app).size(), 2u);
    EXPECT_TRUE(active());
    ASSERT_TRUE(close_overlay_windows(app).ok());
    // The app lives through both rounds, so the second start's events are cleared before the next
    // round expects none.
    app.sent.clear();
  }
}

// The region hotkey pressed right after a Copy: the request lands while the session before is
// still being taken down. It is the user's next session, not a duplicate of the one going.
TEST_F(Session, AStartWhileTheSessionBeforeClosesStartsOnceTheCloseIsDone) {
  monitors({{{"A", 0, 0, 64, 48, true}}});
  ASSERT_TRUE(start().first.ok());
  const uint64_t first = session_id();
  vorn::Status during;
  // Starts as true so that the check below fails if the hide never runs the hook.
  bool shown_when_asked = true;
  // The hide happens inside the close, so this request arrives while the old session is half taken
  // down.
  app.get("overlay")->on_hide = [&] {
    shown_when_asked = !shown_overlays(app).empty();
    during = open_region_overlay(app, "region");
  };
  testing::internal::CaptureStderr();
  ASSERT_TRUE(close_overlay_windows(app).ok());
  const auto log = lines(testing::internal::GetCapturedStderr());
  EXPECT_FALSE(shown_when_asked) << "asked once the overlays were off the screen";
  // The request is answered at once, before its session exists; the close starts that session when
  // it has finished.
  ASSERT_TRUE(during.ok()) << during.error();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "[selector/start] open_region_overlay requested mode=region");
  EXPECT_EQ(log[1], "[selector/start] the session before is closing: this start follows once its close is done");
  EXPECT_EQ(log[2], "[selector/start] starting the region selection asked for while the session before closed");
  EXPECT_TRUE(active()) << "the request became the next session";
  // A higher id shows a new session, not the old one left standing.
  EXPECT_GT(session_id(), first);
  EXPECT_EQ(get_overlay_mode().value(), "region");
  EXPECT_EQ(shown_overlays(app), (std::set<std::string>{"overlay"}));
  EXPECT_NE(std::find(log.begin(), log.end(), "[selector/start] open_region_overlay requested mode=region"), log.end());
  // A press while that session's overlays are up is still one the user sees the reason for.
  auto [st, dup] = start("region");
  EXPECT_TRUE(st.ok());
  // The start's verdict is the last line it logs, so a duplicate is recognised by the end of the
  // log.
  EXPECT_EQ(dup.back(), "[selector/start] ignoring duplicate selector start while a session is already active");
}

TEST_F(Session, TwoRequestsDuringACloseMakeOneNextSession) {
  monitors({{{"A", 0, 0, 64, 48, true}}});
  ASSERT_TRUE(start().first.ok());
  // Both requests fall into the same hide. One is kept at a time, so the later one replaces the
  // earlier and a single start follows.
  app.get("overlay")->on_hide = [&] {
    (void)open_region_overlay(app, "region");
    (void)open_region_overlay(app, "scrolling");
  };
  testing::internal::CaptureStderr();
  ASSERT_TRUE(close_overlay_windows(app).ok());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(active());
  EXPECT_EQ(get_overlay_mode().value(), "scrolling") << "the latest request wins";
  EXPECT_EQ(shown_overlays(app).size(), 1u);
}

// The main page's clean-up after the overlay page's own close comes late: it names the session it
// meant, and the session after it stays.
TEST_F(Session, ALateCloseOfAnEndedSessionLeavesTheNextOne) {
  monitors({{{"A", 0, 0, 64, 48, true}}});
  ASSERT_TRUE(start().first.ok());
  const uint64_t first = session_id();
  // Closing by id takes down that session and no other, unlike `close_overlay_windows`, which ends
  // whichever is running.
  ASSERT_TRUE(close_overlay_session(app, first).ok());
  EXPECT_FALSE(active());
  ASSERT_TRUE(start().first.ok());
  const uint64_t second = session_id();
  testing::internal::CaptureStderr();
  // The same id again, now that another session is up. The call succeeds, logs why it did nothing
  // and leaves the new overlay alone.
  ASSERT_TRUE(close_overlay_session(app, first).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[selector/close] session " + std::to_string(first) + " has ended already: nothing to close\n");
  EXPECT_TRUE(active());
  EXPECT_EQ(session_id(), second);
  EXPECT_EQ(shown_overlays(app), (std::set<std::string>{"overlay"}));
  // A reused window's page reports for the session before: those reports are ignored.
  EXPECT_TRUE(is_ended_overlay_session(first));
  EXPECT_FALSE(is_ended_overlay_session(second));
  // Without an id there is nothing to compare, so such a report is not treated as coming from an
  // ended session.
  EXPECT_FALSE(is_ended_overlay_session(std::nullopt));
  // Its own id, or none, closes it.
  ASSERT_TRUE(close_overlay_session(app, second).ok());
  EXPECT_FALSE(active());
  EXPECT_TRUE(shown_overlays(app).empty());
  EXPECT_TRUE(is_ended_overlay_session(second));
}

// A late close that arrives while a start is still on its way (its main-window step, before any
// session is recorded) was meant for the session before: the start goes on.
TEST_F(Session, ACloseBeforeTheStartRecordedItsSessionLeavesTheStart) {
  monitors({{{"A", 0, 0, 64, 48, true}}});
  // There is nothing to close yet. This call must not leave a mark that cancels the start after
  // it.
  ASSERT_TRUE(close_overlay_windows(app).ok());
  testing::internal::CaptureStderr();
  auto st = open_region_overlay(app, "region");
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(active());
  EXPECT_EQ(shown_overlays(app), (std::set<std::string>{"overlay"}));
}

TEST_F(Session, FailuresAnswerTheirTextAndLeaveTheNextStartWorking) {
  struct Case {
    const char* name;
    std::function<void(Session&)> arrange;
    std::string error;
    bool mode_kept;  // an early failure keeps the mode text, a late one runs the clean-up
  };
  // The first two fail before a session is in place, the other three after it, and the expected
  // mode differs accordingly.
  const std::vector<Case> cases = {
      {"no monitors", [](Session& s) { s.monitors({}); }, "No monitors found", true},
      {"monitor list fails", [](Session& s) { s.screens->list_error = "no randr"; }, "Failed to get monitors: no randr", true},
      {"capture fails", [](Session& s) { s.screens->capture_error = "grab refused"; },
       "Failed to capture monitor A: grab refused", false},
      {"create fails", [](Session& s) { s.app.fail_create = {"overlay-1"}; },
       "Failed to create overlay window overlay-1: create refused", false},
      {"placing fails", [](Session& s) { s.app.fail_move_label = "overlay"; },
       "Failed to configure overlay window overlay: move refused", false},
  };
  for (const auto& c : cases) {
    // Run by hand so that each case begins with fresh global state and a new screen library. The
    // app is not rebuilt, which is why its refusals and events are cleared below.
    TearDown();
    SetUp();
    app.fail_create.clear();
    app.fail_move_label.clear();
    app.sent.clear();
    // Two monitors matter for the create failure: "overlay" already exists when "overlay-1" is
    // refused, so a half-built set has to be taken down.
    monitors({{{"A", 0, 0, 64, 48, true}}, {{"B", 64, 0, 64, 48, false}}});
    c.arrange(*this);
    auto [st, log] = start("scrolling");
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error(), c.error) << c.name;
    EXPECT_FALSE(active()) << c.name;
    // The clean-up sets the mode back to "region". Starting in "scrolling" is what makes that
    // visible.
    EXPECT_EQ(get_overlay_mode().value(), c.mode_kept ? "scrolling" : "region") << c.name;
    for (auto& label : app.labels()) {
      // Windows may be left in the table; what counts is that none of them covers the screen.
      if (is_overlay_label(label)) {
        EXPECT_FALSE(app.get(label)->visible) << c.name << " " << label;
      }
    }
    EXPECT_TRUE(app.sent.empty()) << c.name;

    // The next start is not ignored as a duplicate.
    screens->list_error.clear();
    screens->capture_error.clear();
    app.fail_create.clear();
    app.fail_move_label.clear();
    monitors({{{"A", 0, 0, 64, 48, true}}});
    auto again = start();
    EXPECT_TRUE(again.first.ok()) << c.name << ": " << again.first.error();
    EXPECT_TRUE(active()) << c.name;
    EXPECT_TRUE(app.get("overlay")->visible) << c.name;
  }
}

TEST_F(Session, FailedFocusHidesEverything) {
  monitors({{{"A", 0, 0, 64, 48, true}}});
  // The window is put in beforehand because its focus refusal has to be set before the start. With
  // reuse on, the start takes this window instead of building its own.
  app.add("overlay", false)->fail_focus = "focus refused";
  set_reuse_overlay_windows(true);
  auto [st, log] = start();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to focus overlay window: focus refused");
  EXPECT_FALSE(app.get("overlay")->visible);
  // The page may hear that its window was hidden, but the ready event must not go out for a
  // session that failed.
  for (auto& s : app.sent) EXPECT_EQ(s.event, "overlay-window-hidden") << "no session for its page";
  // Focusing comes before the "overlay_visible" line, so a failed focus must leave that line out.
  for (auto& l : log) EXPECT_EQ(l.find("overlay_visible"), std::string::npos);
}

TEST_F(Session, StaleWindowsAreRemovedWithAPauseAndIdsStepByTwo) {
  monitors({{{"A", 0, 0, 64, 48, true}}});
  // Both are visible and belong to no session, like windows left over from an earlier run.
  app.add("overlay");
  app.add("overlay-3");
  ASSERT_TRUE(start().first.ok());
  // A single pause of 90 ms covers both removals.
  EXPECT_EQ(pauses, std::vector<int>{90});
  EXPECT_EQ(session_id(), 1u);
  EXPECT_FALSE(app.labels().count("overlay-3"));
  EXPECT_TRUE(app.get("overlay")->visible);

  ASSERT_TRUE(close_overlay_windows(app).ok());
  ASSERT_TRUE(start().first.ok());
  // The close takes an id too: the start is 1, the close 2 and the next start 3. Work begun under
  // an earlier id can then be recognised as stale.
  EXPECT_EQ(session_id(), 3u);
}

TEST_F(Session, KeptWindowsAreReusedAndRebuiltForANewLayout) {
  set_reuse_overlay_windows(true);
  monitors({{{"A", 0, 0, 64, 48, true}}, {{"B", 64, 0, 32, 48, false}}});
  ASSERT_TRUE(start().first.ok());
  // Holding the pointer lets the test check later that the very same window came back, not a new
  // one under the same label.
  auto first = app.get("overlay");
  // Clears the ready events, so what follows comes from the close.
  app.sent.clear();
  ASSERT_TRUE(close_overlay_windows(app).ok());
  EXPECT_FALSE(first->visible);
  EXPECT_FALSE(first->destroyed) << "hidden, kept for the next session";
  // Each kept window's page hears that it is off screen.
  std::set<std::string> told;
  for (auto& s : app.sent)
    if (s.event == "overlay-window-hidden") told.insert(s.label);
  EXPECT_EQ(told, (std::set<std::string>{"overlay", "overlay-1"}));

  // Monitor B is now the first of the list, so the window that showed A takes over B's place: it
  // moves from x = 0 to 64 and shrinks from 64 to 32 wide. "overlay-1" has no monitor left.
  monitors({{{"B", 64, 0, 32, 48, false}}});
  ASSERT_TRUE(start().first.ok());
  EXPECT_EQ(app.created, 2) << "no new window";
  EXPECT_EQ(app.get("overlay").get(), first.get());
  EXPECT_EQ(first->pos, std::make_pair(64, 0));
  EXPECT_EQ(first->size, std::make_pair(32u, 48u));
  EXPECT_TRUE(first->visible);
  EXPECT_FALSE(app.labels().count("overlay-1")) << "a monitor that is gone loses its window";
  EXPECT_TRUE(pauses.empty()) << "hidden kept windows need no pause";
}

TEST_F(Session, ReadyEventGoesToEveryOverlayLabelOnly) {
  // The name "overlay" or the prefix "overlay-" is enough, whatever follows it. "overlayx" lacks
  // the dash and "Overlay" differs in case.
  for (auto l : {"main", "overlay", "overlay-1", "overlay-x", "overlayx", "Overlay"}) app.add(l);
  // One window that refuses delivery must not keep the others from getting the event. The failure
  // is logged and the loop goes on.
  app.fail_emit_label = "overlay-1";
  testing::internal::CaptureStderr();
  on_after_windows_shown(app, 7);
  auto err = testing::internal::GetCapturedStderr();
  std::set<std::string> got;
  for (auto& s : app.sent) {
    got.insert(s.label);
    EXPECT_EQ(s.payload, (testov::json{{"sessionId", 7}}));
  }
  EXPECT_EQ(got, (std::set<std::string>{"overlay", "overlay-x"}));
  EXPECT_EQ(err, "[overlay/event] failed to emit overlay-screenshot-ready to overlay-1: delivery refused\n");
}

TEST_F(Session, CleanUpTakesOverlayLabelsOnly) {
  for (auto l : {"main", "overlay", "overlay-1", "overlay-0", "overlay-", "Overlay", "overlayx"}) app.add(l);
  // A window that cannot be destroyed must at least leave the screen, which the last check of this
  // test confirms.
  app.get("overlay-1")->fail_destroy = "gone already";
  testing::internal::CaptureStderr();
  // Counts the four labels that match, "overlay", "overlay-1", "overlay-0" and "overlay-",
  // including the one whose destroy fails.
  EXPECT_EQ(close_overlay_windows_internal(app), 4u);
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[overlay/cleanup] failed to destroy stale overlay window overlay-1: gone already\n");
  EXPECT_EQ(app.labels(), (std::set<std::string>{"main", "overlay-1", "Overlay", "overlayx"}));
  EXPECT_TRUE(app.get("main")->visible);
  EXPECT_FALSE(app.get("overlay-1")->visible);
}

TEST_F(Session, CleanUpEmptiesStateAndTakesLocksInOrder) {
  EXPECT_TRUE(close_overlay_windows(app).ok());
  EXPECT_TRUE(close_overlay_windows(app).ok());
  // A close takes an id even with nothing open, so two closes leave the counter at 2 and the start
  // below becomes session 3.
  EXPECT_EQ(OVERLAY_SESSION_ID.load(), 2u);

  monitors({{{"A", 0, 0, 64, 48, true}}});
  ASSERT_TRUE(start("scrolling").first.ok());
  try {
    // Leaving the scope through an exception while the lock is held marks it as poisoned, and the
    // next one to take it gets an error.
    auto l = OVERLAY_SCREENSHOT.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  auto st = close_overlay_windows(app);
  ASSERT_FALSE(st.ok());
  // The windows go first, then the id moves to 4 and the window table is emptied. The picture's
  // lock comes after these and fails, so mode and session, which follow it, are not reached.
  EXPECT_EQ(st.error(), "Lock error: poisoned lock: another task failed inside");
  EXPECT_FALSE(app.get("overlay")->visible);
  EXPECT_EQ(OVERLAY_SESSION_ID.load(), 4u);
  EXPECT_TRUE((**OVERLAY_WINDOWS.lock()).empty());
  EXPECT_EQ(get_overlay_mode().value(), "scrolling") << "later statics keep their content";
  EXPECT_TRUE(active());
}

TEST_F(Session, ClaimOncePerSession) {
  // Without a session there is nothing to claim, so the answer is false and not an error.
  EXPECT_FALSE(claim_cross_monitor_capture().value());
  monitors({{{"A", 0, 0, 64, 48, true}}});
  ASSERT_TRUE(start().first.ok());
  // The first claim of a session wins and later ones get false, which is how one of several
  // overlay pages gets to take the capture. A new session brings a new claim.
  EXPECT_TRUE(claim_cross_monitor_capture().value());
  EXPECT_FALSE(claim_cross_monitor_capture().value());
  ASSERT_TRUE(close_overlay_windows(app).ok());
  EXPECT_FALSE(claim_cross_monitor_capture().value());
  ASSERT_TRUE(start().first.ok());
  EXPECT_TRUE(claim_cross_monitor_capture().value());
}

TEST_F(Session, WindowInfoUsesTheGrantedInnerSize) {
  monitors({{{"L", -1280, 0, 1280, 1024, false}}, {{"4K", 1920, 0, 3840, 2160, true}}});
  ASSERT_TRUE(start().first.ok());
  auto w = app.get("overlay-1");
  EXPECT_EQ(get_overlay_window_info("overlay-1", w.get()).value(),
            (testov::json{{"height", 2160}, {"screenOffsetX", 1920}, {"screenOffsetY", 0}, {"width", 3840}}));
  // The window got 60 rows less than the monitor has. The answer follows what was granted, so the
  // page lays itself out in the room it really has.
  w->granted = std::make_pair(3840u, 2100u);
  EXPECT_EQ(get_overlay_window_info("overlay-1", w.get()).value()["height"], 2100);
  // When the window cannot tell its inner size, the monitor's recorded 2160 is used instead.
  w->no_inner_size = true;
  EXPECT_EQ(get_overlay_window_info("overlay-1", w.get()).value()["height"], 2160);
  EXPECT_EQ(get_overlay_window_info("overlay", app.get("overlay").get()).value()["screenOffsetX"], -1280);
  // A null window is fine here because the label is looked up first and the call ends at that
  // error.
  EXPECT_EQ(get_overlay_window_info("main", nullptr).error(), "No overlay metadata available for main");
  ASSERT_TRUE(close_overlay_windows(app).ok());
  EXPECT_EQ(get_overlay_window_info("overlay", nullptr).error(), "No overlay metadata available for overlay");
}

TEST_F(Session, CrossMonitorCaptureHidesTheOverlaysFirstAndRunsOnce) {
  set_reuse_overlay_windows(true);
  monitors({{{"A", 0, 0, 32, 16, true}}, {{"B", 32, 0, 32, 16, false}}});
  ASSERT_TRUE(start().first.ok());
  std::vector<bool> on_screen_at_capture;
  // Set after the start, so the captures of the frozen desktop are not recorded in the list.
  screens->during_capture = [&] {
    for (auto l : {"overlay", "overlay-1"}) on_screen_at_capture.push_back(app.get(l)->visible);
  };
  // Replaces the capture's waiting with nothing, to keep the test quick. The hook is global and is
  // taken out again below.
  vorn::capture::set_pause_for_tests([](std::chrono::milliseconds) {});
  testing::internal::CaptureStderr();
  // The region runs from x = 16 to 48 and so covers half of each monitor, which takes one capture
  // per monitor.
  auto first = vorn::capture::capture_region_to_app(app, {16, 0, 32, 16}, false);
  // The first call has used up the session's claim, so this one reports success without capturing
  // or sending anything.
  auto second = vorn::capture::capture_region_to_app(app, {16, 0, 32, 16}, false);
  (void)testing::internal::GetCapturedStderr();
  vorn::capture::set_pause_for_tests(nullptr);
  EXPECT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(second.ok());
  // Two windows looked at during each of two captures give four entries, and a true among them
  // would mean an overlay was still visible and could end up in the picture.
  EXPECT_EQ(on_screen_at_capture, (std::vector<bool>{false, false, false, false})) << "two monitors, one capture";
  EXPECT_EQ(screens->captures, 2 + 2) << "the frozen desktop, then the region once";
  size_t results = 0;
  // The comparison adds one for each matching event, so this counts the results sent to the app.
  for (auto& s : app.sent) results += s.event == "native-screenshot-captured";
  EXPECT_EQ(results, 1u);
  EXPECT_FALSE(active());
}

// A Copy takes a moment before the overlays go: the page says the session is ending as it
// starts, so a hotkey pressed then is the next session. A Copy that fails keeps the session.
TEST_F(Session, ARequestWhileTheSessionIsEndingStartsAfterItsClose) {
  monitors({{{"A", 0, 0, 64, 48, true}}});
  ASSERT_TRUE(start().first.ok());
  const uint64_t first = session_id();
  mark_overlay_session_ending(first + 1, true);  // another session's page: nothing
  EXPECT_EQ(start().second.back(), "[selector/start] ignoring duplicate selector start while a session is already active");
  mark_overlay_session_ending(first, true);
  // The overlays are still up at this point. The mark alone turns what was a duplicate a moment
  // ago into a request that waits for the close.
  EXPECT_EQ(start().second.back(), "[selector/start] the session before is closing: this start follows once its close is done");
  // Taking the mark back also forgets the waiting request; the close below would otherwise start a
  // session the user no longer expects.
  mark_overlay_session_ending(first, false);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(close_overlay_windows(app).ok());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_FALSE(active()) << "the failed ending dropped the request it had kept";

  ASSERT_TRUE(start().first.ok());
  const uint64_t second = session_id();
  mark_overlay_session_ending(second, true);
  (void)start("region");
  testing::internal::CaptureStderr();
  // The mark is still set this time, so the close starts the waiting request before it returns and
  // the new session can be checked at once.
  ASSERT_TRUE(close_overlay_session(app, second).ok());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(active());
  EXPECT_GT(session_id(), second);
  EXPECT_EQ(shown_overlays(app), (std::set<std::string>{"overlay"}));
}
