// The recorder's run lifecycle, strict take-over, throttling, persisting and the summary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "diagnostics/diagnostics.hpp"

using namespace vorn::diagnostics;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Time that a test can move after the recorder has been started. Both values sit behind shared
// pointers, so the Clock given to the recorder and the test's own copy see the same moment.
struct FakeClock {
  // Starts well above zero, which leaves room for the test that turns this clock back by five
  // seconds.
  std::shared_ptr<std::chrono::steady_clock::time_point> mono =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1000h);
  std::shared_ptr<std::chrono::system_clock::time_point> wall =
      std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::time_point{} + 1600000000s);
  Clock clock() const {
    // The lambdas hold their own references to the shared times, so the Clock stays usable even if
    // it outlives this object.
    return Clock{[m = mono] { return *m; }, [w = wall] { return *w; }};
  }
  // Moves only the steady clock. Wall time stands still, so start times and the names of set-aside
  // files stay predictable.
  void advance(std::chrono::milliseconds d) const { *mono += d; }
};

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn-diag-XXXXXX";
    root = mkdtemp(tmpl);
    // Only the path is set. The folder is not created here, so tests that call start without
    // store() also exercise its creation.
    dir = root / "diagnostics";
  }
  void TearDown() override { fs::remove_all(root); }

  std::string file() const {
    std::ifstream in(dir / "counters.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void store(const std::string& text) const {
    fs::create_directories(dir);
    std::ofstream(dir / "counters.json", std::ios::binary) << text;
  }
  Record file_record() const {
    // Fatal assertions need a function returning void, so an unreadable file is reported here and
    // an empty record is returned.
    auto r = read_record(file());
    EXPECT_TRUE(r.ok()) << file();
    return r.ok() ? r.value() : Record{};
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st;
    stat(p.c_str(), &st);
    // Keeps the setuid, setgid and sticky bits as well as the permissions, so an exact comparison
    // with 0700 or 0600 covers those too.
    return st.st_mode & 07777;
  }

  fs::path root, dir;
  FakeClock clk;
};

// Builds a stored file with n runs. Their start times are 0 to n - 1, which lets a test tell which
// runs were kept.
std::string stored_runs(int n, const std::string& version = "1.2.3", const std::string& platform = "linux",
                        const std::string& arch = "x86_64") {
  Record r;
  for (int i = 0; i < n; ++i)
    r.runs.push_back(vorn::diagnostics::Run{version, platform, arch, static_cast<uint64_t>(i), true, 5, {{Event::CaptureFailed, 1}}});
  return write_record(r);
}

TEST_F(Recorder, FirstStartWritesOneFreshRunPrivately) {
  fs::create_directories(dir);
  // The folder already exists with wider permissions, so start has to tighten it and not merely
  // create it privately.
  fs::permissions(dir, fs::perms(0755));
  auto d = Diagnostics::start(dir, "0.1.37", clk.clock());
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "counters.json"), 0600u);
  EXPECT_FALSE(fs::exists(dir / "counters.tmp"));
  // The run is on disk as soon as start returns, with cleanExit false. A process that dies before
  // finish() therefore leaves a run marked as not cleanly ended.
  EXPECT_EQ(file(),
            R"({"schemaVersion":1,"runs":[{"appVersion":"0.1.37","platform":"linux","arch":"x86_64","startedUnixSeconds":1600000000,"cleanExit":false,"nativeReadyMs":null,"errors":{}}]})");
  EXPECT_TRUE(d.snapshot().persistence_available);
}

TEST_F(Recorder, WithoutFolderCountsInMemoryOnly) {
  auto d = Diagnostics::start(std::nullopt, "0.1.37", clk.clock());
  d.record(Event::CaptureFailed);
  auto st = d.snapshot();
  EXPECT_FALSE(st.persistence_available);
  EXPECT_EQ(st.record.runs.back().errors.at(Event::CaptureFailed), 1u);
  auto s = d.summary();
  ASSERT_TRUE(s.ok());
  // The summary puts a space after each colon, unlike the compact counters file, so these searches
  // would not match the file's text.
  EXPECT_NE(s->find(R"("persistenceAvailable": false)"), std::string::npos);
  EXPECT_NE(s->find(R"("capture_failed": 1)"), std::string::npos);
}

TEST_F(Recorder, UnusableFolderIsNeitherReadNorWritten) {
  fs::create_directories(root);
  std::ofstream(root / "diagnostics") << "a file in the folder's place";
  auto d = Diagnostics::start(dir, "0.1.37", clk.clock());
  // An unusable folder leaves the path unset, the same as giving no folder at all. finish() must
  // then cope without one.
  EXPECT_FALSE(d.snapshot().path);
  d.finish();
  EXPECT_FALSE(d.snapshot().persistence_available);
}

TEST_F(Recorder, KeepsFourEarlierRunsBesideTheCurrentOne) {
  store(stored_runs(5));
  Diagnostics::start(dir, "0.1.37", clk.clock());
  auto r = file_record();
  ASSERT_EQ(r.runs.size(), 5u);
  // Five stored runs plus the new one would make six. The run with start time 0 is dropped, those
  // with 1 to 4 move to the front, and the current run takes index 4.
  EXPECT_EQ(r.runs[0].started_unix_seconds, 1u);  // the oldest stored run is gone
  EXPECT_EQ(r.runs[3].errors.at(Event::CaptureFailed), 1u);
  EXPECT_EQ(r.runs[4].app_version, "0.1.37");
}

// One bad run costs the whole file: nothing is salvaged from it. Apart from the last, these texts
// are well-formed JSON and fail on their values: too many runs, an unsupported schema version, an
// unknown platform or architecture, or a version that is not three groups of ASCII digits within
// 32 bytes.
TEST_F(Recorder, DiscardsEveryStoredRunWhenOneFailsValidation) {
  const std::string cases[] = {
      stored_runs(6),
      R"({"schemaVersion":2,"runs":[]})",
      stored_runs(1, "1.2.3", "Linux"),
      stored_runs(1, "1.2.3", "linux", "riscv64"),
      stored_runs(1, "1.2"),
      stored_runs(1, "1.2.3.4"),
      stored_runs(1, "1..3"),
      stored_runs(1, "1.2.3-beta"),
      stored_runs(1, "1.2." + std::string(29, '3')),  // 33 bytes
      stored_runs(1, "1.\xd9\xa3.3"),                  // a non-ASCII digit
      "not json",
  };
  // Collects the names seen in earlier rounds, so each round can pick out the one file it added.
  std::set<std::string> aside;
  for (const auto& text : cases) {
    store(text);
    Diagnostics::start(dir, "0.1.37", clk.clock());
    auto r = file_record();
    EXPECT_EQ(r.runs.size(), 1u) << text;
    // The rejected file is kept beside the fresh one, never overwritten by the next.
    std::string kept;
    for (auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename();
      // The wall clock stands still, so every name shares this prefix, 1600000000 seconds in
      // milliseconds. The rest of the name has to tell the files apart.
      if (name.rfind("counters.corrupt-1600000000000", 0) != 0 || aside.count(name)) continue;
      aside.insert(name);
      std::ifstream in(e.path(), std::ios::binary);
      kept.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(kept, text);
  }
  // One file per case: a name used twice would have overwritten an earlier one and left the set
  // short.
  EXPECT_EQ(aside.size(), std::size(cases));
  // Leading zeros in the version are accepted, so both stored runs stay and the new one makes
  // three.
  store(stored_runs(2, "01.002.3"));
  Diagnostics::start(dir, "0.1.37", clk.clock());
  EXPECT_EQ(file_record().runs.size(), 3u);
}

TEST_F(Recorder, FileSizeLimitOnReading) {
  // Pad a valid record with trailing whitespace up to exactly the limit, then one byte more.
  std::string valid = stored_runs(1);
  // Trailing whitespace is valid for the reader, so size alone decides the outcome. At the limit
  // the stored run is kept and the new one makes two; one byte more and only the new run remains.
  store(valid + std::string(kMaxFileBytes - valid.size(), ' '));
  Diagnostics::start(dir, "0.1.37", clk.clock());
  EXPECT_EQ(file_record().runs.size(), 2u);
  store(valid + std::string(kMaxFileBytes + 1 - valid.size(), ' '));
  Diagnostics::start(dir, "0.1.37", clk.clock());
  EXPECT_EQ(file_record().runs.size(), 1u);
}

TEST_F(Recorder, AFifoInTheFilesPlaceIsSetAsideWithoutWaiting) {
  fs::create_directories(dir);
  // Opening a FIFO for reading normally waits for a writer. There is none here, so a plain
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "counters.json").c_str(), 0600), 0);
  Diagnostics::start(dir, "0.1.37", clk.clock());
  EXPECT_EQ(file_record().runs.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(dir / "counters.json"));
}

TEST_F(Recorder, ReadyOnceFinishAndWallClockBeforeEpoch) {
  *clk.wall = std::chrono::system_clock::time_point{} - 10s;
  auto d = Diagnostics::start(dir, "0.1.37", clk.clock());
  clk.advance(412ms);
  d.ready();
  clk.advance(1000ms);
  // The second call comes at 1412 ms and must change nothing: the first value, 412, stays.
  d.ready();
  auto run = file_record().runs.back();
  EXPECT_EQ(run.native_ready_ms, 412u);
  // The start time is unsigned, so a wall clock ten seconds before the epoch is stored as 0 and
  // does not wrap to a huge number.
  EXPECT_EQ(run.started_unix_seconds, 0u);
  EXPECT_FALSE(run.clean_exit);
  d.finish();
  EXPECT_TRUE(file_record().runs.back().clean_exit);
}

// The counts checked here are those in the stored file, so an event that was recorded but held
// back still shows its old number.
TEST_F(Recorder, ThrottlesOrdinaryEventsButNotPanics) {
  auto d = Diagnostics::start(dir, "0.1.37", clk.clock());
  auto count = [&](Event e) {
    auto& errs = file_record().runs.back().errors;
    auto it = errs.find(e);
    return it == errs.end() ? 0u : it->second;
  };
  d.record(Event::CaptureFailed);  // the first ordinary event is written at once
  EXPECT_EQ(count(Event::CaptureFailed), 1u);
  clk.advance(999ms);
  d.record(Event::CaptureFailed);  // held back
  EXPECT_EQ(count(Event::CaptureFailed), 1u);
  d.record(Event::NativePanic);  // written at once, with the held-back count
  EXPECT_EQ(count(Event::NativePanic), 1u);
  EXPECT_EQ(count(Event::CaptureFailed), 2u);
  d.record(Event::ClipboardFailed);  // the panic's write does not open the window
  EXPECT_EQ(count(Event::ClipboardFailed), 0u);
  // This makes 1000 ms since the first write. Had the panic's write restarted the window, the next
  // event would still be held back.
  clk.advance(1ms);
  d.record(Event::ClipboardFailed);  // one whole second after the last throttled write
  // Two, because the event held back a moment ago is written together with this one.
  EXPECT_EQ(count(Event::ClipboardFailed), 2u);
  *clk.mono -= 5s;  // a clock running backwards counts as no time passed
  d.record(Event::UpdateFailed);
  EXPECT_EQ(count(Event::UpdateFailed), 0u);
  // The summary stores held-back counts without moving the window.
  ASSERT_TRUE(d.summary().ok());
  EXPECT_EQ(count(Event::UpdateFailed), 1u);
}

// Calls that find the lock taken return at once instead of waiting, and they are lost, not queued:
// the snapshot afterwards shows no event and no ready time.
TEST_F(Recorder, BusyOrPoisonedLockDropsTheCall) {
  auto d = Diagnostics::start(dir, "0.1.37", clk.clock());
  d.with_lock_held([&] {
    d.record(Event::CaptureFailed);
    d.ready();
    d.finish();
  });
  auto st = d.snapshot();
  EXPECT_TRUE(st.record.runs.back().errors.empty());
  EXPECT_FALSE(st.record.runs.back().native_ready_ms);
  std::string before = file();
  d.poison_for_test();
  // Even a panic, which skips the throttle, is dropped once the state is poisoned.
  d.record(Event::NativePanic);
  d.finish();
  EXPECT_EQ(file(), before);
  // Unlike the recording calls, which fail silently, the summary reports the condition to its
  // caller.
  auto s = d.summary();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Diagnostics unavailable");
}

TEST_F(Recorder, ExceptionInsideTheLockPoisonsIt) {
  auto d = Diagnostics::start(dir, "0.1.37", clk.clock());
  // An exception that unwinds through the lock holder marks the state.
  try {
    d.run_locked_here([] { throw std::runtime_error("boom"); });
  } catch (const std::runtime_error&) {
  }
  d.record(Event::CaptureFailed);
  // A snapshot can still be taken from a poisoned state, which is how the test sees that the event
  // was not counted.
  EXPECT_TRUE(d.snapshot().record.runs.back().errors.empty());
  EXPECT_FALSE(d.summary().ok());
}

TEST_F(Recorder, PersistLimitsAndLeftovers) {
  auto d = Diagnostics::start(dir, "0.1.37", clk.clock());
  State st = d.snapshot();
  // Grow the version text so the compact record is exactly 16384 bytes, then one more.
  std::size_t base = write_record(st.record).size();
  // Each added 9 takes exactly one byte in the JSON because it needs no escaping, so the record
  // lands precisely on the limit.
  st.record.runs.back().app_version += std::string(kMaxFileBytes - base, '9');
  ASSERT_EQ(write_record(st.record).size(), kMaxFileBytes);
  EXPECT_TRUE(persist(st));
  std::string at_limit = file();
  st.record.runs.back().app_version += "9";
  // The size is checked before the file is replaced, so the record stored at the limit is still
  // there afterwards.
  EXPECT_FALSE(persist(st));
  EXPECT_EQ(file(), at_limit);
  EXPECT_FALSE(persist(State{}));  // no path: nothing touched

  // A leftover temporary file with loose permissions is reused and made private.
  st.record.runs.back().app_version = "1.2.3";
  std::ofstream(dir / "counters.tmp") << "junk";
  // A mode given when opening a file applies only if the file is created. The leftover has to be
  // made private explicitly, since the rename carries its mode over to counters.json.
  fs::permissions(dir / "counters.tmp", fs::perms(0644));
  EXPECT_TRUE(persist(st));
  EXPECT_EQ(mode_of(dir / "counters.json"), 0600u);
  EXPECT_FALSE(fs::exists(dir / "counters.tmp"));

  // A failed rename leaves the new text in the temporary file and the old file in place.
  fs::path blocked = root / "blocked";
  // A non-empty folder stands at the destination, and a file cannot be renamed over it.
  fs::create_directories(blocked / "counters.json" / "inside");
  State b = st;
  b.path = blocked / "counters.json";
  EXPECT_FALSE(persist(b));
  std::ifstream tmp(blocked / "counters.tmp");
  std::stringstream ss;
  ss << tmp.rdbuf();
  EXPECT_EQ(ss.str(), write_record(b.record));
}

// Keys in the summary are sorted by name at every level, while the counters file keeps its own
// fixed order. An event without an entry, here clipboard_failed, does not appear. Both runs show
// the same start time because the fake wall clock equals the stored value.
TEST_F(Recorder, SummaryGolden) {
  store(R"({"schemaVersion":1,"runs":[{"appVersion":"1.2.3","platform":"linux","arch":"x86_64","startedUnixSeconds":1600000000,"cleanExit":true,"nativeReadyMs":412,"errors":{"frontend_error":1,"capture_failed":2,"update_failed":3,"settings_failed":4,"shortcut_recovery_failed":5,"native_panic":6}}]})");
  auto d = Diagnostics::start(dir, "0.1.37", clk.clock());
  auto s = d.summary();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, R"({
  "persistenceAvailable": true,
  "runs": [
    {
      "appVersion": "1.2.3",
      "arch": "x86_64",
      "cleanExit": true,
      "errors": {
        "capture_failed": 2,
        "frontend_error": 1,
        "native_panic": 6,
        "settings_failed": 4,
        "shortcut_recovery_failed": 5,
        "update_failed": 3
      },
      "nativeReadyMs": 412,
      "platform": "linux",
      "startedUnixSeconds": 1600000000
    },
    {
      "appVersion": "0.1.37",
      "arch": "x86_64",
      "cleanExit": false,
      "errors": {},
      "nativeReadyMs": null,
      "platform": "linux",
      "startedUnixSeconds": 1600000000
    }
  ],
  "schemaVersion": 1
})");
}

}  // namespace
