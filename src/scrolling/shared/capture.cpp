/*
 * Cuts a desktop rectangle out of a full image of the monitor it overlaps most, then checks later
 * grabs against the frame before them. Each grab fetches the monitor list anew, so a layout change
 * is noticed on the next call. The follow-up grab is built on the plain one and repeats it once
 * when the picture has not changed. Failures come back as error results with the cause appended.
 */
#include "scrolling/shared/capture.hpp"

#include <algorithm>
#include <cstring>

#include "scrolling/shared/measures.hpp"

namespace vorn::scrolling::shared {

namespace {

// Cuts columns off the right edge. A trim that would leave no columns is ignored: width 24 with
// trim 24 stays 24 wide.
Frame trimmed(Frame f, uint32_t trim) {
  if (trim == 0 || f.width <= trim) return f;
  return copy_of(f.view().sub(0, 0, f.width - trim, f.height));
}

std::string s(int64_t v) { return std::to_string(v); }

}  // namespace

Result<Frame> capture_region_raw(CaptureEnv& env, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  auto list = env.screen->monitors();
  if (!list) return err("Failed to get monitors: " + list.error());
  // 64-bit edges: x + width must not wrap for any x the page sends.
  const int64_t rl = x, rt = y, rr = int64_t{x} + width, rb = int64_t{y} + height;
  std::size_t best = 0;
  int64_t best_area = 0;
  bool found = false;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const MonitorInfo& m = (*list)[i];
    const int64_t l = std::max<int64_t>(rl, m.x), t = std::max<int64_t>(rt, m.y);
    const int64_t r = std::min<int64_t>(rr, int64_t{m.x} + m.width), b = std::min<int64_t>(rb, int64_t{m.y} + m.height);
    // Monitors that only touch the rectangle's edge give a zero span and are skipped. A zero width
    // or height therefore matches no monitor and ends in the error below.
    if (r - l <= 0 || b - t <= 0) continue;
    const int64_t area = (r - l) * (b - t);
    // On equal areas the later monitor in the list wins.
    if (!found || area >= best_area) {
      best = i;
      best_area = area;
      found = true;
    }
  }
  if (!found) return err("Region doesn't overlap with any monitor");
  const MonitorInfo mon = (*list)[best];
  if (debug_enabled())
    env.err("Monitor info: " + s(mon.width) + "x" + s(mon.height) + " at (" + s(mon.x) + ", " + s(mon.y) +
            "), scale: " + shortest(mon.scale));
  // The index must belong to the list fetched above, since the source looks the monitor up by its
  // position there.
  auto image = env.screen->capture_monitor(mon, best);
  if (!image) return err("Failed to capture monitor: " + image.error());
  if (debug_enabled())
    env.err("Captured image size: " + s(image->width) + "x" + s(image->height) + " (requested region: " + s(width) +
            "x" + s(height) + ")");
  int64_t rel_x = int64_t{x} - mon.x;
  int64_t rel_y = int64_t{y} - mon.y;
  if (rel_x < 0) {
    // Up to 19 units left of the monitor is tolerated and moved to its edge; -20 and beyond is an
    // error. The vertical check below works alike.
    if (rel_x <= -20) return err("Capture region too far outside monitor bounds: rel_x=" + s(rel_x));
    if (debug_enabled()) env.err("Warning: Clamping negative x coordinate " + s(rel_x) + " to 0");
    rel_x = 0;
  }
  if (rel_y < 0) {
    if (rel_y <= -20) return err("Capture region too far outside monitor bounds: rel_y=" + s(rel_y));
    if (debug_enabled()) env.err("Warning: Clamping negative y coordinate " + s(rel_y) + " to 0");
    rel_y = 0;
  }
  // Must come before the subtractions below: it keeps both differences at 1 or more, so the
  // unsigned arithmetic cannot wrap.
  if (rel_x >= image->width || rel_y >= image->height)
    return err("Capture coordinates out of bounds: rel_x=" + s(rel_x) + ", rel_y=" + s(rel_y) +
               ", img_width=" + s(image->width) + ", img_height=" + s(image->height));
  // The frame shrinks to what the image still holds: offset 1800 in a 1920-wide image with 400
  // asked gives 120 columns.
  const uint32_t cw = std::min<uint32_t>(image->width - static_cast<uint32_t>(rel_x), width);
  const uint32_t ch = std::min<uint32_t>(image->height - static_cast<uint32_t>(rel_y), height);
  return copy_of(image->view().sub(static_cast<uint32_t>(rel_x), static_cast<uint32_t>(rel_y), cw, ch));
}

Result<Frame> capture_next_frame(CaptureEnv& env, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                 const FrameView& previous, uint32_t frame_number, uint32_t trim) {
  auto first = capture_region_raw(env, x, y, width, height);
  if (!first) return first;
  Frame frame = trimmed(std::move(*first), trim);
  // An unchanged picture can mean the scroll has not been drawn yet, so one longer wait and a
  // second grab follow. That second frame is returned even if it still matches; the caller decides
  // what a repeat means.
  if (frames_identical(previous, frame.view(), frame.width, frame.height)) {
    if (debug_enabled())
      env.err("Frame " + std::to_string(frame_number) + " still matches after fast settle, retrying capture once...");
    env.sleep_ms(260);
    auto second = capture_region_raw(env, x, y, width, height);
    if (!second) return second;
    // The same trim again, so both attempts yield comparable widths.
    frame = trimmed(std::move(*second), trim);
  }
  if (debug_enabled())
    env.err("Frame " + std::to_string(frame_number) + " sharpness prev=" + fixed(frame_sharpness(previous), 1) +
            " current=" + fixed(frame_sharpness(frame.view()), 1));
  return frame;
}

}  // namespace vorn::scrolling::shared
