/*
 * Maps each monitor to an overlay window and finds the area to capture behind them. A monitor's
 * index in the list gives its window's label, the key of its placement and the index stored there,
 * so labels follow the order of the list. Every window starts from the same hidden config and
 * takes its monitor's rectangle through apply_overlay_bounds.
 */
#include "overlay/layout.hpp"

#include <algorithm>
#include <limits>

namespace vorn::overlay {

std::string overlay_label(std::size_t n) { return n == 0 ? "overlay" : "overlay-" + std::to_string(n); }

bool is_overlay_label(const std::string& label) { return label == "overlay" || label.rfind("overlay-", 0) == 0; }

OverlayPlacements build_overlay_states(const std::vector<platform::screen::Monitor>& monitors) {
  OverlayPlacements out;
  for (std::size_t n = 0; n < monitors.size(); ++n) {
    const auto& m = monitors[n];
    out[overlay_label(n)] = OverlayWindowState{1.0, m.width, m.height, m.x, m.y, static_cast<uint32_t>(n)};
  }
  return out;
}

DesktopBounds desktop_bounds(const std::vector<platform::screen::Monitor>& monitors) {
  // Starts inside out, so the first monitor sets the edges. An empty list leaves right below left,
  // which prepare_overlay_screenshot rejects as an invalid size.
  DesktopBounds b{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                  std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
  for (const auto& m : monitors) {
    b.left = std::min<int64_t>(b.left, m.x);
    b.top = std::min<int64_t>(b.top, m.y);
    b.right = std::max<int64_t>(b.right, int64_t(m.x) + m.width);
    b.bottom = std::max<int64_t>(b.bottom, int64_t(m.y) + m.height);
  }
  return b;
}

shell::WindowConfig overlay_window_config(const std::string& label) {
  shell::WindowConfig c;
  c.label = label;
  c.url = "index.html";
  c.title = kOverlayTitle;
  c.decorations = false;
  c.resizable = false;
  c.minimizable = false;
  c.maximizable = false;
  c.closable = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.fullscreen = false;
  c.all_workspaces = true;
  c.x = 0;
  c.y = 0;
  // A placeholder size; apply_overlay_bounds gives the window its monitor's rectangle.
  c.width = 1;
  c.height = 1;
  c.transparent = true;
  c.background = shell::Rgba{0, 0, 0, 0};
  c.visible = false;
  c.focus = true;
  return c;
}

Status apply_overlay_bounds(shell::Window& window, const OverlayWindowState& placement) {
  auto pos = window.set_outer_position(placement.x, placement.y);
  if (!pos) return err(pos.error());
  auto size = window.set_inner_size(placement.width, placement.height);
  if (!size) return err(size.error());
  return {};
}

}  // namespace vorn::overlay
