#pragma once
// Per-run failure counters kept in a small private file (at most five runs).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace vorn::diagnostics {

enum class Event : uint8_t {
  FrontendError,
  UnhandledRejection,
  CaptureFailed,
  ClipboardFailed,
  ShortcutRecoveryFailed,
  UpdateFailed,
  SettingsFailed,
  NativePanic,
};
inline constexpr std::size_t kEventCount = 8;
inline constexpr std::array<Event, kEventCount> kAllEvents{
    Event::FrontendError,  Event::UnhandledRejection,     Event::CaptureFailed, Event::ClipboardFailed,
    Event::ShortcutRecoveryFailed, Event::UpdateFailed, Event::SettingsFailed, Event::NativePanic};

const char* event_name(Event e);
// Exact, case-sensitive match of one of the eight names.
Result<Event> event_from_name(std::string_view name);
// The command argument: a name, or an object with exactly one name key whose value is null.
Result<Event> event_from_json(const nlohmann::json& value);

struct Run {
  std::string app_version;
  std::string platform;
  std::string arch;
  uint64_t started_unix_seconds = 0;
  bool clean_exit = false;
  std::optional<uint64_t> native_ready_ms;
  std::map<Event, uint32_t> errors;  // ordered by kind
  bool operator==(const Run&) const = default;
};

struct Record {
  uint8_t schema_version = 1;
  std::vector<Run> runs;
  bool operator==(const Record&) const = default;
};

// Strict reader of counters.json: exact keys, no duplicates, unsigned integers in range.
Result<Record> read_record(std::string_view bytes);
// Compact writer: no whitespace outside texts, fields in their fixed order.
std::string write_record(const Record& record);

inline constexpr std::size_t kMaxFileBytes = 16384;

// Clocks, injectable for tests.
struct Clock {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
};

struct State {
  Record record;
  std::optional<std::filesystem::path> path;
  std::chrono::steady_clock::time_point started;
  std::optional<std::chrono::steady_clock::time_point> last_persist;
  bool persistence_available = false;
};

// Writes the record to "counters.tmp" (0600), flushes it and renames it over "counters.json".
bool persist(const State& state);

// The shared handle. ready/finish/record only try the lock (never on a lock this thread holds);
// summary waits for it.
class Diagnostics {
 public:
  static Diagnostics start(std::optional<std::filesystem::path> folder, std::string version, Clock clock = {});

  void ready() const;
  void finish() const;
  void record(Event event) const;
  Result<std::string> summary() const;

  // Test hooks: run fn on another thread while this one holds the lock; mark the lock poisoned.
  void with_lock_held(const std::function<void()>& fn) const;
  void run_locked_here(const std::function<void()>& fn) const;
  void poison_for_test() const;
  State snapshot() const;

  struct Shared;

 private:
  explicit Diagnostics(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  std::shared_ptr<Shared> s_;
};

}  // namespace vorn::diagnostics
