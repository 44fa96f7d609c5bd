// The recorder: start, ready, finish, record, persisting and the support summary.
#include <fcntl.h>
#include "common/fd_io.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <limits>

#include "diagnostics/diagnostics.hpp"

namespace vorn::diagnostics {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

struct Diagnostics::Shared {
  std::mutex mutex;
  // The thread inside the lock: try_lock on a mutex this thread already holds is undefined, and
  // the panic hook may run on exactly that thread.
  std::atomic<std::thread::id> owner{};
  bool poisoned = false;  // under mutex
  State state;
  Clock clock;
};

namespace {

// One byte over the limit, so a file that grew after the size check shows up as too large instead
// of being cut off at the limit.
constexpr std::size_t kReadCeiling = kMaxFileBytes + 1;

// Holds the lock; marks it poisoned when released while an exception unwinds the holder.
class Guard {
 public:
  // The caller must already have locked s.mutex; the destructor unlocks it. Counting the
  // exceptions in flight keeps a Guard made during an outer unwinding from poisoning the state: 1
  // at both ends changes nothing, 0 and then 1 poisons.
  explicit Guard(Diagnostics::Shared& s) : s_(s), unwinding_(std::uncaught_exceptions()) {
    s_.owner.store(std::this_thread::get_id());
  }
  ~Guard() {
    if (std::uncaught_exceptions() > unwinding_) s_.poisoned = true;
    // Cleared while the mutex is still held; after the unlock this store could wipe out the next
    // holder's id.
    s_.owner.store(std::thread::id{});
    s_.mutex.unlock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  Diagnostics::Shared& s_;
  int unwinding_;
};

// Works without the lock: a thread's id is stored only by that thread, so a stale value cannot
// produce a false match.
bool held_by_me(const Diagnostics::Shared& s) { return s.owner.load() == std::this_thread::get_id(); }

// Returns nothing for a missing file and a bad one alike; start() tells the two apart with its own
// lstat.
std::optional<Record> load(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) return std::nullopt;
  // A FIFO in the file's place would hold the start until someone wrote to it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Checked again on the open descriptor, since the path may have come to name something else
  // after stat().
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buf[4096];
  bool failed = false;
  while (bytes.size() < kReadCeiling) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kReadCeiling - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed || bytes.size() > kMaxFileBytes) return std::nullopt;
  auto r = read_record(bytes);
  if (!r) return std::nullopt;
  return std::move(r.value());
}

// Three dot-separated groups of digits in at most 32 characters. "1.2.3" passes; "1..3" stops at
// the second dot with len 0, and "1.2." ends with len 0.
bool valid_version(const std::string& v) {
  if (v.size() > 32) return false;
  int parts = 1;
  std::size_t len = 0;
  for (char c : v) {
    if (c == '.') {
      if (len == 0) return false;
      ++parts;
      len = 0;
    } else if (c >= '0' && c <= '9') {
      ++len;
    } else {
      return false;
    }
  }
  return len > 0 && parts == 3;
}

bool acceptable(const Record& r) {
  if (r.schema_version != 1 || r.runs.size() > 5) return false;
  for (auto& run : r.runs) {
    if (!valid_version(run.app_version)) return false;
    if (run.platform != "linux" && run.platform != "macos" && run.platform != "windows") return false;
    if (run.arch != "x86" && run.arch != "arm" && run.arch != "x86_64" && run.arch != "aarch64") return false;
  }
  return true;
}

// Differs from the stored form by persistenceAvailable, a key read_record() would refuse.
nlohmann::json summary_value(const State& st) {
  nlohmann::json runs = nlohmann::json::array();
  for (auto& r : st.record.runs) {
    nlohmann::json errors = nlohmann::json::object();
    for (auto& [e, count] : r.errors) errors[event_name(e)] = count;
    nlohmann::json run = nlohmann::json::object();
    run["appVersion"] = r.app_version;
    run["platform"] = r.platform;
    run["arch"] = r.arch;
    run["startedUnixSeconds"] = r.started_unix_seconds;
    run["cleanExit"] = r.clean_exit;
    run["nativeReadyMs"] = r.native_ready_ms ? nlohmann::json(*r.native_ready_ms) : nlohmann::json(nullptr);
    run["errors"] = std::move(errors);
    runs.push_back(std::move(run));
  }
  nlohmann::json out = nlohmann::json::object();
  out["schemaVersion"] = st.record.schema_version;
  out["persistenceAvailable"] = st.persistence_available;
  out["runs"] = std::move(runs);
  return out;
}

// A file that fails the strict test is kept beside the fresh one for whoever wants to look at
// it, never overwritten: "counters.corrupt-<unix ms>.json".
void set_aside(const fs::path& path, std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::string stem = "counters.corrupt-" + std::to_string(ms < 0 ? 0 : ms);
  for (int n = 0; n < 100; ++n) {
    fs::path aside = path.parent_path() / (stem + (n ? "-" + std::to_string(n) : "") + ".json");
    // link() never replaces an existing name; the original name goes only once the copy holds.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      return;
    }
    if (errno != EEXIST) return;
  }
}

}  // namespace

// Callers hold the lock, because each save uses the same temporary name. The sibling is written in
// full and then renamed, so a reader finds the old file or the new one, not a mix.
bool persist(const State& state) {
  if (!state.path) return false;
  std::string text = write_record(state.record);
  // load() would refuse a larger file, so the previous one is left in place.
  if (text.size() > kMaxFileBytes) return false;
  fs::path tmp = *state.path;
  tmp.replace_extension("tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open() applies only when the file is created, so fchmod covers a leftover
  // temporary. The data is flushed before the rename, or a crash could leave the final name on
  // incomplete contents.
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) return false;
  return ::rename(tmp.c_str(), state.path->c_str()) == 0;
}

Diagnostics Diagnostics::start(std::optional<fs::path> folder, std::string version, Clock clock) {
  auto s = std::make_shared<Shared>();
  s->clock = std::move(clock);
  State& st = s->state;
  if (folder) {
    std::error_code ec;
    fs::create_directories(*folder, ec);
    // Without a path persist() returns false and the counts live in memory only.
    if (!ec && ::chmod(folder->c_str(), 0700) == 0) st.path = *folder / "counters.json";
  }
  if (st.path) {
    struct stat existing;
    bool present = ::lstat(st.path->c_str(), &existing) == 0;
    auto loaded = load(*st.path);
    if (loaded && acceptable(*loaded)) st.record = std::move(*loaded);
    else if (present) set_aside(*st.path, s->clock.wall());
  }
  while (st.record.runs.size() >= 5) st.record.runs.erase(st.record.runs.begin());
  Run run;
  run.app_version = std::move(version);
  run.platform = "linux";
  run.arch = "x86_64";
  auto since_epoch = s->clock.wall().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  run.started_unix_seconds = secs > 0 ? static_cast<uint64_t>(secs) : 0;
  // At most four older runs remain here, so the list stays within the five that acceptable()
  // allows. The current run goes last, where ready(), finish() and record() find it with back().
  st.record.runs.push_back(std::move(run));
  st.started = s->clock.monotonic();
  s->mutex.lock();
  {
    Guard g(*s);
    st.persistence_available = persist(st);
  }
  return Diagnostics(std::move(s));
}

namespace {
// Tries the lock without waiting; none when busy, held by this thread, or poisoned.
std::optional<std::unique_ptr<Guard>> try_enter(Diagnostics::Shared& s) {
  if (held_by_me(s) || !s.mutex.try_lock()) return std::nullopt;
  auto g = std::make_unique<Guard>(s);
  if (s.poisoned) return std::nullopt;  // g releases the lock
  return g;
}
}  // namespace

void Diagnostics::ready() const {
  auto g = try_enter(*s_);
  if (!g) return;
  State& st = s_->state;
  Run& run = st.record.runs.back();
  // Only the first call sets the time; a value of 0 is a measured one, not an unset one.
  if (!run.native_ready_ms) {
    auto elapsed = s_->clock.monotonic() - st.started;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    run.native_ready_ms = ms > 0 ? static_cast<uint64_t>(ms) : 0;
  }
  st.persistence_available = persist(st);
}

void Diagnostics::finish() const {
  auto g = try_enter(*s_);
  if (!g) return;
  State& st = s_->state;
  st.record.runs.back().clean_exit = true;
  st.persistence_available = persist(st);
}

// Never waits for the lock: an event that comes while it is busy, held by this thread or poisoned
// is dropped, not queued.
void Diagnostics::record(Event event) const {
  auto g = try_enter(*s_);
  if (!g) return;
  State& st = s_->state;
  uint32_t& count = st.record.runs.back().errors[event];
  if (count != std::numeric_limits<uint32_t>::max()) ++count;
  if (event == Event::NativePanic) {
    st.persistence_available = persist(st);
    return;
  }
  auto now = s_->clock.monotonic();
  // After a write at 10.0 s, an event at 10.4 s is only counted and one at 11.0 s writes both.
  bool due = !st.last_persist || (now > *st.last_persist && now - *st.last_persist >= std::chrono::seconds(1));
  if (!due) return;
  st.persistence_available = persist(st);
  // Set even when the write failed, so a failing disk is not tried again on each event.
  st.last_persist = now;
}

// Waits for the lock, unlike the calls above, so the owner test must come first: locking a mutex
// this thread holds is undefined. Saving before the dump makes persistenceAvailable the result of
// a fresh attempt.
Result<std::string> Diagnostics::summary() const {
  if (held_by_me(*s_)) return err("Diagnostics unavailable");
  s_->mutex.lock();
  Guard g(*s_);
  if (s_->poisoned) return err("Diagnostics unavailable");
  State& st = s_->state;
  st.persistence_available = persist(st);
  return summary_value(st).dump(2);
}

// fn runs on another thread and finds the lock busy. It must not call summary() or snapshot():
// they would wait for the lock while this thread waits in join().
void Diagnostics::with_lock_held(const std::function<void()>& fn) const {
  s_->mutex.lock();
  Guard g(*s_);
  std::thread(fn).join();
}

// fn runs on the thread that holds the lock, so try_enter() and summary() turn it away through
// held_by_me(). An exception leaving fn poisons the state.
void Diagnostics::run_locked_here(const std::function<void()>& fn) const {
  s_->mutex.lock();
  Guard g(*s_);
  fn();
}

// Nothing here resets the flag, so ready(), finish(), record() and summary() stay refused from
// then on.
void Diagnostics::poison_for_test() const {
  std::lock_guard l(s_->mutex);
  s_->poisoned = true;
}

State Diagnostics::snapshot() const {
  std::lock_guard l(s_->mutex);
  return s_->state;
}

}  // namespace vorn::diagnostics
