// Child regions of one window, read from "xwininfo -id ID -tree", cached for 140 ms.
#include <algorithm>
#include <map>

#include "window_target/linux/caches.hpp"
#include "window_target/linux/x11.hpp"
#include "window_target/text.hpp"

namespace vorn::window_target::linux {

namespace {

struct ChildEntry {
  std::vector<WindowInfo> regions;
  TimePoint stamp;
};

// Holds each window's full region list, not the hits for one point, so a pointer moving inside a
// window reuses one tree read.
GuardedCache<std::map<uint32_t, ChildEntry>> X11_CHILD_REGION_CACHE;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }

std::optional<int64_t> parse_dec(std::string_view s, bool allow_minus, int64_t lo, int64_t hi) {
  // xwininfo writes a negative offset as "+-5": the "+" is only its separator.
  if (allow_minus && s.starts_with("+-")) s.remove_prefix(1);
  return parse_decimal(s, allow_minus, lo, hi);
}

std::optional<uint32_t> parse_u32(std::string_view s) {
  auto v = parse_dec(s, false, 0, 0xFFFFFFFFll);
  // The upper bound is the largest 32-bit value, so the cast below loses nothing.
  return v ? std::optional<uint32_t>(uint32_t(*v)) : std::nullopt;
}

std::optional<int32_t> parse_i32(std::string_view s) {
  auto v = parse_dec(s, true, INT32_MIN, INT32_MAX);
  return v ? std::optional<int32_t>(int32_t(*v)) : std::nullopt;
}

// Matches "800x600+10+20". The leading digit keeps ids out of the way only together with the "+",
// since "0x1f" also has a digit and an "x".
bool is_size_token(std::string_view t) {
  return !t.empty() && is_digit(t[0]) && t.find('x') != std::string_view::npos && t.find('+') != std::string_view::npos;
}

bool is_position_token(std::string_view t) {
  // The search starts at 1 to skip the token's own sign: "+10+20" passes, "+10" does not.
  return t.size() > 1 && is_sign(t[0]) && t.find_first_of("+-", 1) != std::string_view::npos;
}

}  // namespace

void reset_child_region_cache() { X11_CHILD_REGION_CACHE.reset(); }
void poison_child_region_cache() { X11_CHILD_REGION_CACHE.poison(); }

std::optional<WindowInfo> parse_tree_line_window(std::string_view raw) {
  const std::string_view line = trim_white_start(raw);
  // In the tree output child lines start with an id once the indent is gone; headings and blank
  // lines do not and are dropped here.
  if (!line.starts_with("0x")) return std::nullopt;
  const std::vector<std::string_view> tokens = split_white_runs(line);
  auto id = parse_hex_id(tokens[0]);
  if (!id) return std::nullopt;

  // Titles belong to other programs: the geometry is read only after the last quote, so a
  // title word shaped like a size or position never stands in for the real one.
  std::string_view geometry = line;
  size_t first_quote = line.find('"'), last_quote = line.rfind('"');
  if (first_quote != std::string_view::npos && last_quote != first_quote) geometry = line.substr(last_quote + 1);
  const std::vector<std::string_view> geo_tokens = split_white_runs(geometry);

  auto size_it = std::find_if(geo_tokens.begin(), geo_tokens.end(), is_size_token);
  // Searched from the end because xwininfo prints the absolute position last. In "800x600+10+20
  // +110+220" the size comes from the first token and the position, 110 and 220, from the second;
  // the offsets 10 and 20 are relative to the parent and are ignored.
  auto pos_it = std::find_if(geo_tokens.rbegin(), geo_tokens.rend(), is_position_token);
  if (size_it == geo_tokens.end() || pos_it == geo_tokens.rend()) return std::nullopt;

  const std::string_view size = *size_it;
  const size_t x_at = size.find('x');
  const std::string_view after = size.substr(x_at + 1);
  auto width = parse_u32(size.substr(0, x_at));
  // after is "600+10+20" here, cut at the first sign to "600". With no sign the search returns
  // npos, and min turns that into the whole length.
  auto height = parse_u32(after.substr(0, std::min(after.find_first_of("+-"), after.size())));
  if (!width || !height) return std::nullopt;

  const std::string_view pos = *pos_it;
  // A negative x has two sign characters, and the cut must not fall between them. "+-5+20" starts
  // at 2, is cut at 3, and gives x = -5 and y = 20.
  const size_t from = pos.starts_with("+-") ? 2 : 1;
  const size_t cut = pos.find_first_of("+-", from);
  if (cut == std::string_view::npos) return std::nullopt;
  auto x = parse_i32(pos.substr(0, cut));
  auto y = parse_i32(pos.substr(cut));
  if (!x || !y) return std::nullopt;

  std::string title;
  if (first_quote != std::string_view::npos && last_quote != first_quote)
    title = std::string(trim_white(line.substr(first_quote + 1, last_quote - first_quote - 1)));
  // Covers both a line with no quoted title and one whose title is only white space.
  if (title.empty()) title = "Window " + window_id_text(*id);
  return WindowInfo{*id, std::move(title), *x, *y, *width, *height};
}

std::vector<WindowInfo> parse_child_regions(std::string_view output) {
  std::vector<WindowInfo> out;
  // Indentation is ignored, so children at every depth land in one flat list.
  for (std::string_view line : split_lines(output)) {
    auto w = parse_tree_line_window(line);
    if (w && w->width >= kLeastChildSide && w->height >= kLeastChildSide && !is_overlay_or_desktop_window(w->title))
      out.push_back(std::move(*w));
  }
  std::stable_sort(out.begin(), out.end(), [](const WindowInfo& a, const WindowInfo& b) { return area(a) < area(b); });
  return out;
}

std::optional<std::vector<WindowInfo>> x11_child_regions_for_window(uint32_t window_id) {
  auto out = x11_tools()->run("xwininfo", {"-id", window_id_text(window_id), "-tree"});
  // Nothing means the run failed; an empty list means it worked and no child passed the filters.
  // The caller caches only the second.
  if (!out) return std::nullopt;
  return parse_child_regions(*out);
}

std::vector<WindowInfo> x11_child_regions_at_point(uint32_t window_id, int32_t x, int32_t y) {
  const TimePoint now = cache_now();
  std::optional<std::vector<WindowInfo>> regions;
  X11_CHILD_REGION_CACHE.with([&](std::map<uint32_t, ChildEntry>& m) {
    auto it = m.find(window_id);
    if (it != m.end() && is_fresh(it->second.stamp, now, kChildCacheLife)) regions = it->second.regions;
  });
  if (!regions) {
    regions = x11_child_regions_for_window(window_id);
    if (!regions) return {};
    // Stamped after the run, so the entry gets its full 140 ms from the moment the data arrived.
    const TimePoint stored = cache_now();
    X11_CHILD_REGION_CACHE.with([&](std::map<uint32_t, ChildEntry>& m) { m[window_id] = ChildEntry{*regions, stored}; });
  }
  std::vector<WindowInfo> out;
  // Filtering keeps the cached order, so the hits are still smallest area first.
  for (auto& r : *regions)
    if (contains_point(r, x, y)) out.push_back(r);
  return out;
}

}  // namespace vorn::window_target::linux
