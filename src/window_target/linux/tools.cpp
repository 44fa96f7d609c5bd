// The tool runner, the caches' clock and locks, the output readers, the stacking list and the
// per-window records.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

#include "capture/commands.hpp"
#include "platform/process/process.hpp"
#include "window_target/linux/caches.hpp"
#include "window_target/linux/x11.hpp"
#include "window_target/text.hpp"

namespace vorn::window_target::linux {

namespace proc = platform::process;

std::optional<std::string> run_x11_tool(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::RunOptions opts;
  opts.stderr_mode = proc::Stream::Null;
  opts.time_limit = kToolTimeLimit;
  auto r = proc::run(argv, opts);
  if (!r || r->timed_out || !r->success()) return std::nullopt;
  return capture::lossy_utf8(r->stdout_text);
}

namespace {

class ProcessTools final : public X11Tools {
 public:
  std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) override {
    return run_x11_tool(program, args);
  }
};

// Guards the pointer only. x11_tools hands out a shared_ptr copy, so a run in progress keeps its
// tools alive when set_x11_tools swaps them.
std::mutex g_tools_mu;
std::shared_ptr<X11Tools> g_tools;
std::mutex g_clock_mu;
std::function<TimePoint()> g_clock;

struct StackingEntry {
  std::vector<uint32_t> ids;
  TimePoint stamp;
};
struct InfoEntry {
  WindowInfo info;
  TimePoint stamp;
};

GuardedCache<std::optional<StackingEntry>> X11_STACKING_CACHE;
// Keyed by window id. A stale entry is not erased when it is found; the next successful read of
// the same id overwrites it.
GuardedCache<std::map<uint32_t, InfoEntry>> X11_WINDOW_INFO_CACHE;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Returns the first line that starts with the key and holds a number in range for T. A matching
// line with no colon, no value or a bad number is passed over and the search goes on. "  Width:
// 800" with the key "Width" gives 800.
template <typename T>
std::optional<T> parse_field(std::string_view text, std::string_view key, bool allow_minus) {
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim_white(raw);
    if (!line.starts_with(key)) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = trim_white(line.substr(colon + 1));
    if (value.empty()) continue;
    auto v = parse_decimal(value, allow_minus, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (v) return T(*v);
  }
  return std::nullopt;
}

// The text strictly between the first double quote and the last one after it, trimmed.
std::optional<std::string> quoted_title(std::string_view line) {
  size_t first = line.find('"');
  if (first == std::string_view::npos) return std::nullopt;
  // Searching from the end keeps quotes inside a title: "a "b" c" yields a "b" c. A lone quote is
  // found by both searches and gives no title.
  size_t last = line.rfind('"');
  if (last == first) return std::nullopt;
  std::string_view t = trim_white(line.substr(first + 1, last - first - 1));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

void set_x11_tools(std::shared_ptr<X11Tools> tools) {
  std::lock_guard lock(g_tools_mu);
  g_tools = std::move(tools);
}

std::shared_ptr<X11Tools> process_tools() { return std::make_shared<ProcessTools>(); }

std::shared_ptr<X11Tools> x11_tools() {
  std::lock_guard lock(g_tools_mu);
  // Built on first use and again after a reset to nullptr. Creating it under the lock keeps two
  // threads from each installing their own.
  if (!g_tools) g_tools = direct_tools();
  return g_tools;
}

void set_clock(std::function<TimePoint()> clock) {
  std::lock_guard lock(g_clock_mu);
  g_clock = std::move(clock);
}

TimePoint cache_now() {
  std::lock_guard lock(g_clock_mu);
  // The replacement clock runs while the lock is held, so it must not call cache_now or set_clock
  // itself: the mutex is not recursive.
  return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

// The limit is inclusive: an entry exactly 180 ms old is still fresh under kWindowCacheLife. A
// stamp later than now, stored by another thread after now was taken, gives a negative age and is
// fresh too.
bool is_fresh(TimePoint stamp, TimePoint now, std::chrono::milliseconds life) { return now - stamp <= life; }

void reset_caches() {
  X11_STACKING_CACHE.reset();
  X11_WINDOW_INFO_CACHE.reset();
  reset_child_region_cache();
}

void poison_caches() {
  X11_STACKING_CACHE.poison();
  X11_WINDOW_INFO_CACHE.poison();
  poison_child_region_cache();
}

std::string window_id_text(uint32_t id) {
  // The longest text is "0x" with eight digits and the terminator, 11 bytes, so it is never cut
  // short.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", id);
  return buf;
}

std::optional<int32_t> parse_xwininfo_i32(std::string_view text, std::string_view key) {
  return parse_field<int32_t>(text, key, true);
}

std::optional<uint32_t> parse_xwininfo_u32(std::string_view text, std::string_view key) {
  return parse_field<uint32_t>(text, key, false);
}

// Strips every leading "0x", then one "+", so "0x0x1f" and "1f" both give 31. The prefix is
// optional here; callers that need it test for it first.
std::optional<uint32_t> parse_hex_id(std::string_view s) {
  while (s.starts_with("0x")) s.remove_prefix(2);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_hex(c)) return std::nullopt;
    // Digits sort below letters in ASCII, so the first test separates them. Setting bit 0x20
    // lowers a letter: 'F' becomes 'f', which gives 5 + 10 = 15.
    v = v * 16 + uint64_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    // Checking after each digit keeps v under 36 bits, so the multiplication cannot wrap however
    // long the input is.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return uint32_t(v);
}

std::optional<uint32_t> parse_window_id_piece(std::string_view piece) {
  piece = trim_white(piece);
  // Requiring the prefix is what drops the property name and the other words xprop prints before
  // the ids.
  if (!piece.starts_with("0x")) return std::nullopt;
  return parse_hex_id(piece);
}

std::vector<uint32_t> parse_stacking_ids(std::string_view output) {
  std::vector<uint32_t> ids;
  std::string_view text = trim_white(output);
  size_t i = 0, begin = 0;
  auto take = [&](size_t end) {
    if (auto id = parse_window_id_piece(text.substr(begin, end - begin))) ids.push_back(*id);
  };
  while (i < text.size()) {
    // A comma or a white space character of any byte width ends a piece. "# 0x1f, 0x2a" splits
    // into "#", "0x1f", an empty piece and "0x2a"; the first and third are rejected, leaving 31
    // and 42.
    size_t n = text[i] == ',' ? 1 : white_space_at(text, i);
    if (n > 0) {
      take(i);
      i += n;
      begin = i;
    } else {
      ++i;
    }
  }
  // The last id has no separator after it, so it is taken here.
  if (begin < text.size()) take(text.size());
  return ids;
}

std::optional<WindowInfo> parse_window_info(uint32_t id, std::string_view output) {
  // The title comes from the tool's own id line: real output opens with an empty line.
  std::optional<std::string> title;
  for (std::string_view line : split_lines(output)) {
    if (line.starts_with("xwininfo: Window id:")) {
      title = quoted_title(line);
      break;
    }
  }
  auto x = parse_xwininfo_i32(output, "Absolute upper-left X");
  auto y = parse_xwininfo_i32(output, "Absolute upper-left Y");
  auto width = parse_xwininfo_u32(output, "Width");
  auto height = parse_xwininfo_u32(output, "Height");
  // Geometry is required, but a title is not: window 31 without one becomes "Window 0x1f".
  if (!x || !y || !width || !height) return std::nullopt;
  return WindowInfo{id, title ? *title : "Window " + window_id_text(id), *x, *y, *width, *height};
}

std::vector<uint32_t> x11_stacking_window_ids() {
  const TimePoint now = cache_now();
  std::optional<std::vector<uint32_t>> cached;
  // The list is copied out and the lock released before the tool runs, so a slow run does not hold
  // up other readers. Two threads that both miss may each run the tool.
  X11_STACKING_CACHE.with([&](std::optional<StackingEntry>& e) {
    if (e && is_fresh(e->stamp, now, kWindowCacheLife)) cached = e->ids;
  });
  if (cached) return *cached;
  auto out = x11_tools()->run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
  // A failed or blank read is not cached, so the next call tries again. Output that has text but
  // no ids is cached as an empty list.
  if (!out || trim_white(*out).empty()) return {};
  std::vector<uint32_t> ids = parse_stacking_ids(*out);
  // The clock is read again after the run, so the time spent in the tool does not shorten the
  // entry's life.
  const TimePoint stored = cache_now();
  X11_STACKING_CACHE.with([&](std::optional<StackingEntry>& e) { e = StackingEntry{ids, stored}; });
  return ids;
}

void prefetch_window_infos(const std::vector<uint32_t>& ids) {
  const TimePoint now = cache_now();
  std::vector<uint32_t> stale;
  const bool read = X11_WINDOW_INFO_CACHE.with([&](std::map<uint32_t, InfoEntry>& m) {
    for (uint32_t id : ids) {
      auto it = m.find(id);
      if (it == m.end() || !is_fresh(it->second.stamp, now, kWindowCacheLife)) stale.push_back(id);
    }
  });
  // If the cache could not be read, stale proves nothing, so every id is treated as missing.
  if (!read) stale = ids;
  // A single id gains nothing from a batch; x11_window_info will ask for it anyway.
  if (stale.size() > 1) x11_tools()->prefetch_info(stale);
}

std::optional<WindowInfo> x11_window_info(uint32_t id) {
  const TimePoint now = cache_now();
  std::optional<WindowInfo> cached;
  X11_WINDOW_INFO_CACHE.with([&](std::map<uint32_t, InfoEntry>& m) {
    auto it = m.find(id);
    if (it != m.end() && is_fresh(it->second.stamp, now, kWindowCacheLife)) cached = it->second.info;
  });
  if (cached) return cached;
  auto out = x11_tools()->run("xwininfo", {"-id", window_id_text(id)});
  if (!out) return std::nullopt;
  auto info = parse_window_info(id, *out);
  // Neither a failed run nor an unparsable record is stored, so the window is asked for again on
  // the next lookup.
  if (!info) return std::nullopt;
  const TimePoint stored = cache_now();
  X11_WINDOW_INFO_CACHE.with([&](std::map<uint32_t, InfoEntry>& m) { m[id] = InfoEntry{*info, stored}; });
  return info;
}

}  // namespace vorn::window_target::linux
