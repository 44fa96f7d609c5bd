// The start-up worker's schedule and log lines, with a fake clock and fake passes.
#include <gtest/gtest.h>

#include <deque>

#include "shortcuts/worker.hpp"

using namespace vorn::shortcuts;
using namespace std::chrono;

namespace {

// Drives run_registration_worker on a fake clock: the sleep hook only moves now forward, and the
// pass hook notes that time and answers the next scripted outcome. The log hooks tag each line
// with its stream, so one list keeps the order across both. The last hook decides whether another
// watchdog check follows, which is how a run comes to an end. Tests fill outcomes, call go and
// compare times and lines.
struct WorkerRun {
  milliseconds now{0};
  std::vector<milliseconds> pass_times;
  std::deque<vorn::Result<ShortcutRegistrationReport>> outcomes;  // the last one repeats
  std::vector<std::string> lines;  // "out: ..." / "err: ..."
  std::vector<milliseconds> failures_recorded;
  int watchdog_checks = 0;

  // Checks is the number of watchdog passes after start-up. With 2, the gate answers true for
  // counts 0 and 1 and false on the third call.
  void go(int checks) {
    WorkerEnv env{
        [this](milliseconds d) { now += d; },
        [this]() -> vorn::Result<ShortcutRegistrationReport> {
          pass_times.push_back(now);
          // Needs at least one scripted outcome, as front() on an empty deque is undefined. The
          // last one is kept for all further passes.
          auto r = outcomes.front();
          if (outcomes.size() > 1) outcomes.pop_front();
          return r;
        },
        [this] { failures_recorded.push_back(now); },
        [this](const std::string& l) { lines.push_back("out: " + l); },
        [this](const std::string& l) { lines.push_back("err: " + l); },
        [this, checks] { return watchdog_checks++ < checks; },
    };
    run_registration_worker(env);
  }
};

// Builds a pass result from the two label lists and leaves the third field empty.
ShortcutRegistrationReport report(std::vector<std::string> active, std::vector<std::string> restored) {
  return ShortcutRegistrationReport{std::move(active), std::move(restored), {}};
}

TEST(RegistrationWorker, FirstAttemptSucceedsAfterHalfASecond) {
  WorkerRun run;
  run.outcomes = {report({"printscreen (fullscreen)", "ctrl+shift+a (region)"}, {"x"}), report({"a"}, {})};
  run.go(2);
  // The first attempt comes after 500ms and succeeds, so the watchdog takes over in steps of
  // 15000ms: 15500 and 30500.
  EXPECT_EQ(run.pass_times, (std::vector<milliseconds>{500ms, 15500ms, 30500ms}));
  // The start-up line names the active labels and not the restored "x". The two checks restore
  // nothing and so log nothing.
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "out: Waiting 500ms before shortcut registration attempt 1...",
                           "out: Attempting to register global shortcuts (attempt 1)...",
                           "out: ✓ Active global shortcuts: printscreen (fullscreen), ctrl+shift+a (region)",
                       }));
  EXPECT_TRUE(run.failures_recorded.empty());
}

TEST(RegistrationWorker, AllAttemptsFailThenEveryCheckCountsUntilOneRegisters) {
  WorkerRun run;
  vorn::Result<ShortcutRegistrationReport> fail = vorn::err("No global shortcuts are active. Errors: x");
  // Seven failures cover the five start-up attempts and the first two checks; the third check
  // restores a binding and the fourth finds all in order.
  run.outcomes = {fail, fail, fail, fail, fail, fail, fail, report({"f9 (region)"}, {"f9 (region)"}),
                  report({"f9 (region)"}, {})};
  run.go(4);
  // Attempts are 1500ms apart after the first, from 500 to 6500, and checks 15000ms apart, from
  // 21500 to 66500.
  EXPECT_EQ(run.pass_times, (std::vector<milliseconds>{500ms, 2000ms, 3500ms, 5000ms, 6500ms, 21500ms, 36500ms,
                                                        51500ms, 66500ms}));
  // Start-up counts as one failure, recorded after its fifth attempt at 6500ms. After that each
  // failed check counts once, until the pass at 51500ms succeeds.
  EXPECT_EQ(run.failures_recorded, (std::vector<milliseconds>{6500ms, 21500ms, 36500ms}));
  std::vector<std::string> expected;
  for (int n = 1; n <= 5; ++n) {
    expected.push_back("out: Waiting " + std::string(n == 1 ? "500" : "1500") +
                       "ms before shortcut registration attempt " + std::to_string(n) + "...");
    expected.push_back("out: Attempting to register global shortcuts (attempt " + std::to_string(n) + ")...");
    expected.push_back("err: ✗ Failed to register global shortcuts on attempt " + std::to_string(n) +
                       ": No global shortcuts are active. Errors: x");
  }
  expected.push_back("err: Global shortcuts were not available after startup retries.");
  expected.push_back("err: [shortcuts/watchdog] recovery check failed: No global shortcuts are active. Errors: x");
  expected.push_back("err: [shortcuts/watchdog] recovery check failed: No global shortcuts are active. Errors: x");
  expected.push_back("out: [shortcuts/watchdog] restored bindings: f9 (region)");
  EXPECT_EQ(run.lines, expected);
}

TEST(RegistrationWorker, RecoveryAfterTwoFailedAttemptsAndRestoredLabelsJoined) {
  WorkerRun run;
  vorn::Result<ShortcutRegistrationReport> fail = vorn::err("e");
  run.outcomes = {fail, fail, report({"a (region)"}, {"a (region)"}), report({"a (region)", "b (window)", "c (window)"}, {"b (window)", "c (window)"}),
                  report({"a"}, {})};
  run.go(2);
  EXPECT_EQ(run.pass_times, (std::vector<milliseconds>{500ms, 2000ms, 3500ms, 18500ms, 33500ms}));
  // Failed attempts are not counted when a later start-up attempt succeeds.
  EXPECT_TRUE(run.failures_recorded.empty());
  // The second check restores nothing, so the first check's line stays the last one.
  EXPECT_EQ(run.lines.back(), "out: [shortcuts/watchdog] restored bindings: b (window), c (window)");
  // Three waits for three attempts: a success ends the start-up retries.
  EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                          [](const std::string& l) { return l.find("Waiting") != std::string::npos; }),
            3);
}

TEST(RegistrationWorker, MissingDiagnosticsOnlySkipsCounting) {
  WorkerRun run;
  run.outcomes = {vorn::err("e")};
  // The hook that counts failures is empty here, and calling an empty std::function throws, so the
  // worker has to test it first. The gate allows a single check.
  WorkerEnv env{[](milliseconds) {}, [] { return vorn::Result<ShortcutRegistrationReport>(vorn::err("e")); },
                nullptr,         [&](const std::string& l) { run.lines.push_back(l); },
                [&](const std::string& l) { run.lines.push_back(l); },
                [n = 0]() mutable { return n++ < 1; }};
  run_registration_worker(env);
  // This line comes from the check after start-up, so the worker went on past the point where it
  // would have counted the failure.
  EXPECT_EQ(run.lines.back(), "[shortcuts/watchdog] recovery check failed: e");
}

}  // namespace
