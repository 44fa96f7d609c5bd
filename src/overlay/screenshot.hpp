#pragma once
// The frozen desktop of a selector session and each overlay window's slice of it.
#include <nlohmann/json.hpp>

#include "overlay/layout.hpp"
#include "shell/shell.hpp"

namespace vorn::overlay {

// Captures the bounds and stores the image while the session id is still the current one.
Status prepare_overlay_screenshot(uint64_t session_id, const DesktopBounds& bounds);

struct CropRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
// The part of the stored image under a monitor rectangle (scaled by image size over extent).
CropRect overlay_crop(const OverlayScreenshotState& shot, const OverlayWindowState& monitor);

// Empties the store; its pixels go back to the screen grabs, so the next freeze touches no fresh memory.
void drop_overlay_screenshot(std::optional<OverlayScreenshotState>& stored);

// {dataUrl, height, offsetX, offsetY, width} for the window with this label, as JSON text.
Result<std::string> get_overlay_screenshot(const std::string& label);

// The window's slice as tightly packed RGBA rows, for byte routes that skip PNG and Base64.
struct OverlaySlice {
  uint64_t session_id = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};
Result<OverlaySlice> get_overlay_slice(const std::string& label);

// The slice's pixels under a rectangle of the window's page (of `view_width` x `view_height` page
// pixels), widened to whole slice pixels: where they lie in the slice, and the slice's size.
struct OverlaySlicePart {
  OverlaySlice pixels;
  uint32_t x = 0, y = 0, slice_width = 0, slice_height = 0;
};
struct PageRect {
  double x = 0, y = 0, width = 0, height = 0, view_width = 0, view_height = 0;
};
Result<OverlaySlicePart> get_overlay_slice_part(const std::string& label, const PageRect& rect);

// The slice as the page fetches it: width, height and the band count, then each band's rows and
// length (little-endian 32-bit words), then the bands, each one zlib stream of its RGBA pixels
// as 32-bit words in runs: a word with the top bit set repeats the next word that many times (the
// low 31 bits); any other word is followed by that many pixels. Bands are packed side by side:
// the page expands runs far faster than it inflates or takes raw rows.
Result<std::string> pack_overlay_slice(const OverlaySlice& slice, unsigned bands);

// The page's dim layer, rgba(7, 9, 14, 0.52), with its alpha in 8 bits.
struct DimColour {
  uint8_t r = 7, g = 9, b = 14, a = 133;
};
// The window's slice under the dim layer, ready to paint natively before the page has drawn.
Result<std::shared_ptr<shell::Underlay>> get_overlay_underlay(const std::string& label, DimColour dim = {});

}  // namespace vorn::overlay
