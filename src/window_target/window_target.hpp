#pragma once
// Which window or child region lies under a desktop point: the platform-neutral half.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/records.hpp"
#include "common/result.hpp"

namespace vorn::window_target {

using capture::WindowInfo;

inline constexpr const char* kNoWindowHere = "No window found at this position";

// Keys "height", "id", "title", "width", "x", "y" (a generic object, so sorted).
nlohmann::json window_info_to_value(const WindowInfo& window);

// Blank titles, the program's own overlay and main windows, and desktop shells' windows.
bool is_overlay_or_desktop_window(const std::string& title);

// x <= px < x + width and y <= py < y + height, summed in 64 bits so no window wraps.
bool contains_point(const WindowInfo& window, int32_t px, int32_t py);

// width * height without overflow.
inline uint64_t area(const WindowInfo& w) { return uint64_t(w.width) * uint64_t(w.height); }

// The capture library's windows that contain the point, without the filtered titles.
Result<std::vector<WindowInfo>> capture_windows_at_point(int32_t x, int32_t y);

// Rows "get_window_at_point", "get_elements_at_point" and "get_scroll_window_at_point".
void register_window_target_commands();

}  // namespace vorn::window_target
