/*
 * Finds the windows under a desktop point and turns a window record into JSON.
 * capture_windows_at_point takes the backend's list, passes its error on unchanged, and keeps a
 * window only when both the geometry test and the title filter accept it, in the order the backend
 * gave.
 */
#include "window_target/window_target.hpp"

#include "capture/backend.hpp"
#include "window_target/text.hpp"

namespace vorn::window_target {

nlohmann::json window_info_to_value(const WindowInfo& w) {
  nlohmann::json v = nlohmann::json::object();
  v["height"] = w.height;
  v["id"] = w.id;
  v["title"] = w.title;
  v["width"] = w.width;
  v["x"] = w.x;
  v["y"] = w.y;
  return v;
}

bool is_overlay_or_desktop_window(const std::string& title) {
  // Trimming comes first, so a title of spaces alone counts as blank and a padded "Plasma" still
  // equals the whole-title match.
  const std::string_view t = trim_white(title);
  return t.empty() || t.find("Region Selection") != std::string_view::npos ||
         t.find("Vorn Screenshot") != std::string_view::npos || t.starts_with("Desktop @ QRect") ||
         t == "Plasma" || t.find("plasmashell") != std::string_view::npos;
}

bool contains_point(const WindowInfo& w, int32_t px, int32_t py) {
  const int64_t x = px, y = py;
  return w.x <= x && x < int64_t(w.x) + int64_t(w.width) && w.y <= y && y < int64_t(w.y) + int64_t(w.height);
}

Result<std::vector<WindowInfo>> capture_windows_at_point(int32_t x, int32_t y) {
  auto all = capture::backend::get_windows();
  if (!all) return err(all.error());
  std::vector<WindowInfo> out;
  for (auto& w : *all)
    if (contains_point(w, x, y) && !is_overlay_or_desktop_window(w.title)) out.push_back(std::move(w));
  return out;
}

}  // namespace vorn::window_target
