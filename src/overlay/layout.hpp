#pragma once
// Overlay windows: labels, placements from the monitor list, creation settings and placing.
#include <vector>

#include "overlay/state.hpp"
#include "platform/screen/screen.hpp"
#include "shell/shell.hpp"

namespace vorn::overlay {

inline constexpr const char* kOverlayTitle = "Region Selection";

// "overlay" for the first monitor, "overlay-{n}" after it.
std::string overlay_label(std::size_t n);
// Exactly "overlay", or "overlay-" followed by anything.
bool is_overlay_label(const std::string& label);

OverlayPlacements build_overlay_states(const std::vector<platform::screen::Monitor>& monitors);

// Union of the monitor rectangles; right and bottom lie just outside it. 64-bit, so a monitor
// near the edge of the signed 32-bit space cannot wrap the sum.
struct DesktopBounds {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
};
DesktopBounds desktop_bounds(const std::vector<platform::screen::Monitor>& monitors);

// Created hidden: the window is placed before it is first mapped.
shell::WindowConfig overlay_window_config(const std::string& label);
// Outer position, then inner size, in physical pixels.
Status apply_overlay_bounds(shell::Window& window, const OverlayWindowState& placement);

}  // namespace vorn::overlay
