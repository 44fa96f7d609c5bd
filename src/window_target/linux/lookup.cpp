// Top-level windows, candidates and the scroll target at a point.
#include <algorithm>
#include <iostream>

#include "window_target/linux/caches.hpp"

#include "window_target/linux/x11.hpp"

namespace vorn::window_target::linux {

namespace {

// Smallest area first. The sort is stable, so equal areas keep their incoming order: a child
// region that fills its whole window stays ahead of the window appended after it.
void sort_by_area(std::vector<WindowInfo>& list) {
  std::stable_sort(list.begin(), list.end(), [](const WindowInfo& a, const WindowInfo& b) { return area(a) < area(b); });
}

}  // namespace

Result<std::vector<WindowInfo>> linux_windows_from_capture(int32_t x, int32_t y) {
  auto list = capture_windows_at_point(x, y);
  if (!list) return err(list.error());
  sort_by_area(*list);
  return list;
}

Result<std::vector<WindowInfo>> linux_top_level_windows_at_point_sorted(int32_t x, int32_t y) {
  const std::vector<uint32_t> ids = x11_stacking_window_ids();
  const TimePoint give_up = cache_now() + kWalkTimeLimit;
  std::vector<WindowInfo> hits;
  // The list runs bottom to top, so counting k down visits the topmost window first. Testing k > 0
  // before taking k - 1 keeps the unsigned index from wrapping on an empty list.
  for (size_t k = ids.size(); k > 0 && hits.size() < kMostTopLevelHits; --k) {
    const size_t at = k - 1;
    // Runs at the start of each batch. With 150 ids the ranges read ahead are 149 to 86, 85 to 22
    // and 21 to 0. The time limit is tested only here, so a batch already begun is finished and
    // hits found so far are kept.
    if ((ids.size() - k) % kWalkBatch == 0) {
      if (cache_now() > give_up) break;
      const size_t from = at + 1 >= kWalkBatch ? at + 1 - kWalkBatch : 0;
      prefetch_window_infos(std::vector<uint32_t>(ids.begin() + ptrdiff_t(from), ids.begin() + ptrdiff_t(at + 1)));
    }
    auto w = x11_window_info(ids[at]);
    if (!w) continue;
    if (w->width < kLeastTopLevelSide || w->height < kLeastTopLevelSide) continue;
    if (is_overlay_or_desktop_window(w->title)) continue;
    if (!contains_point(*w, x, y)) continue;
    hits.push_back(std::move(*w));
  }
  // These hits stay in stacking order, topmost first, and are not sorted by area. The capture list
  // is used only when the walk found nothing, which includes running out of time.
  if (!hits.empty()) return hits;
  return linux_windows_from_capture(x, y);
}

Result<std::vector<WindowInfo>> linux_windows_at_point_sorted(int32_t x, int32_t y) {
  auto top = linux_top_level_windows_at_point_sorted(x, y);
  if (!top) return err(top.error());
  if (top->empty()) return top;
  // Only the topmost window is searched for children. If it has some at the point, the result is
  // those regions plus that window, and the lower windows are dropped.
  std::vector<WindowInfo> list = x11_child_regions_at_point(top->front().id, x, y);
  if (list.empty()) return top;
  list.push_back(top->front());
  sort_by_area(list);
  return list;
}

Result<nlohmann::json> get_window_at_point(int32_t x, int32_t y) {
  std::cerr << "get_window_at_point called with x=" << x << ", y=" << y << std::endl;
  auto list = linux_windows_at_point_sorted(x, y);
  if (!list) return err(list.error());
  if (list->empty()) return err(kNoWindowHere);
  return window_info_to_value(list->front());
}

Result<nlohmann::json> get_elements_at_point(int32_t x, int32_t y) {
  auto list = linux_windows_at_point_sorted(x, y);
  if (!list) return err(list.error());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& w : *list) out.push_back(window_info_to_value(w));
  return out;
}

Result<nlohmann::json> get_scroll_window_at_point(int32_t x, int32_t y) {
  auto top = linux_top_level_windows_at_point_sorted(x, y);
  if (!top) return err(top.error());
  if (top->empty()) return err(kNoWindowHere);
  const WindowInfo& window = top->front();
  const uint64_t window_area = area(window);
  const WindowInfo* chosen = nullptr;
  const std::vector<WindowInfo> regions = x11_child_regions_at_point(window.id, x, y);
  for (const auto& r : regions) {
    const uint64_t a = area(r);
    // ">=" lets a later region of the same largest area win.
    if (a > 0 && a < window_area && (!chosen || a >= area(*chosen))) chosen = &r;
  }
  const WindowInfo& rect = chosen ? *chosen : window;
  // The id and title stay those of the top-level window; only the rectangle comes from the child.
  return window_info_to_value(WindowInfo{window.id, window.title, rect.x, rect.y, rect.width, rect.height});
}

}  // namespace vorn::window_target::linux
