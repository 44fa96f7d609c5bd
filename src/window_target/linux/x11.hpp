#pragma once
// Window targeting on X11: the stacking list, window records and child regions, read as the
// output of xprop and xwininfo, each behind a short-lived cache.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_target/window_target.hpp"

namespace vorn::window_target::linux {

// A run that takes longer is killed and counts as failed: the lookups hold the main thread.
inline constexpr std::chrono::milliseconds kToolTimeLimit{1000};
inline constexpr std::chrono::milliseconds kWindowCacheLife{180};
inline constexpr std::chrono::milliseconds kChildCacheLife{140};
inline constexpr uint32_t kLeastTopLevelSide = 51;
inline constexpr uint32_t kLeastChildSide = 25;
inline constexpr size_t kMostTopLevelHits = 4;
// The stacking walk reads this many records ahead at a time, and gives up after this long: a
// desktop of thousands of windows must not hold the pointer's lookup.
inline constexpr size_t kWalkBatch = 64;
inline constexpr std::chrono::milliseconds kWalkTimeLimit{25};

// Runs the program found on PATH with these arguments (no shell, empty stdin, stderr dropped);
// its stdout as lossy UTF-8, or nothing when it cannot start, fails, dies or runs out of time.
std::optional<std::string> run_x11_tool(const std::string& program, const std::vector<std::string>& args);

// Where the lookups get the tools' output. The default answers the three forms the lookups use
// ("xprop -root _NET_CLIENT_LIST_STACKING", "xwininfo -id ID", "xwininfo -id ID -tree") from
// the X server directly, in the tools' own format, and runs the real tool for anything else or
// when the display cannot be reached.
class X11Tools {
 public:
  virtual ~X11Tools() = default;
  virtual std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) = 0;
  // A hint that "xwininfo -id ID" follows for these ids: a route that can read them in one
  // batch does so now. The records are still asked for one by one.
  virtual void prefetch_info(const std::vector<uint32_t>& ids) { (void)ids; }
};
// nullptr restores the default.
void set_x11_tools(std::shared_ptr<X11Tools> tools);
std::shared_ptr<X11Tools> x11_tools();
// The real tools through run_x11_tool, and the X server route on its own.
std::shared_ptr<X11Tools> process_tools();
std::shared_ptr<X11Tools> direct_tools();

// Monotonic time for the cache stamps; nullptr restores steady_clock.
using TimePoint = std::chrono::steady_clock::time_point;
void set_clock(std::function<TimePoint()> clock);
// Empties the three caches and clears their poisoned marks.
void reset_caches();
// Marks the three cache locks as poisoned (as if a holder had failed inside).
void poison_caches();

// "0x" and lower-case hex digits without leading zeros.
std::string window_id_text(uint32_t id);

std::optional<int32_t> parse_xwininfo_i32(std::string_view text, std::string_view key);
std::optional<uint32_t> parse_xwininfo_u32(std::string_view text, std::string_view key);
// One stacking-list piece ("0x1f", "0x0x1f,", …) as an id.
std::optional<uint32_t> parse_window_id_piece(std::string_view piece);
std::vector<uint32_t> parse_stacking_ids(std::string_view output);
// The record in the output of "xwininfo -id ID", or nothing without the four geometry lines.
std::optional<WindowInfo> parse_window_info(uint32_t id, std::string_view output);
std::optional<WindowInfo> parse_tree_line_window(std::string_view line);
// Every child line of "xwininfo -tree" output that passes the size and title filters, by area.
std::vector<WindowInfo> parse_child_regions(std::string_view output);

// Bottom to top, possibly empty.
std::vector<uint32_t> x11_stacking_window_ids();
std::optional<WindowInfo> x11_window_info(uint32_t id);
// Has the route read ahead the records of these ids that the cache holds no fresh entry for.
void prefetch_window_infos(const std::vector<uint32_t>& ids);
std::optional<std::vector<WindowInfo>> x11_child_regions_for_window(uint32_t window_id);
std::vector<WindowInfo> x11_child_regions_at_point(uint32_t window_id, int32_t x, int32_t y);

Result<std::vector<WindowInfo>> linux_windows_from_capture(int32_t x, int32_t y);
Result<std::vector<WindowInfo>> linux_top_level_windows_at_point_sorted(int32_t x, int32_t y);
Result<std::vector<WindowInfo>> linux_windows_at_point_sorted(int32_t x, int32_t y);

Result<nlohmann::json> get_window_at_point(int32_t x, int32_t y);
Result<nlohmann::json> get_elements_at_point(int32_t x, int32_t y);
Result<nlohmann::json> get_scroll_window_at_point(int32_t x, int32_t y);

}  // namespace vorn::window_target::linux
