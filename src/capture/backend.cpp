/*
 * Takes pictures of monitors, windows and screen regions and answers them as RawCapture values.
 * Every grab goes through the CaptureLibrary behind capture_library(), which can be replaced as a
 * whole with set_capture_library. The functions look up their monitor or window in a newly fetched
 * list, except capture_monitor_instance_raw, which is handed its monitor. Two of them compose: all
 * monitors are stacked as pages on one canvas, and a region is put together from the part each
 * monitor contributes.
 */
#include "capture/backend.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "capture/picture_cache.hpp"

namespace vorn::capture {

namespace img = platform::image;
namespace scr = platform::screen;

namespace {

// The default library, forwarding each call to the screen functions of the platform layer.
class X11Library final : public CaptureLibrary {
 public:
  Result<std::vector<scr::Monitor>> list_monitors() override { return scr::list_monitors(); }
  Result<img::Image> capture_monitor(const scr::Monitor& m) override { return scr::capture_monitor(m); }
  Result<std::vector<scr::Window>> list_windows() override { return scr::list_windows(); }
  Result<img::Image> capture_window(const scr::Window& w) override { return scr::capture_window(w); }
  Result<scr::WindowShot> preview_window(const scr::Window& w) override { return scr::preview_window(w); }
};

// Guards the pointer only, not the captures made through it.
std::mutex g_lib_mu;
std::shared_ptr<CaptureLibrary> g_lib;

std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) s += "; ";
    s += parts[i];
  }
  return s;
}

std::string size_text(uint64_t w, uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Only the upper end needs a limit, as b is never negative: 2147483000 + 1000 gives 2147483647
// instead of wrapping to a negative edge.
int32_t sat_add(int32_t a, uint32_t b) {
  int64_t s = int64_t(a) + int64_t(b);
  return s > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(s);
}

// Round half away from zero, then to unsigned with negatives as 0.
uint32_t round_u32(float v) {
  float r = std::round(v);
  // Written as a negated comparison so that NaN gives 0 too.
  if (!(r > 0)) return 0;
  // The nearest float to 4294967295 is 4294967296, one more than fits, and converting such a value
  // would be undefined.
  if (r >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return uint32_t(r);
}

}  // namespace

// A null library brings the default back at the next capture_library() call.
void set_capture_library(std::shared_ptr<CaptureLibrary> library) {
  std::lock_guard lock(g_lib_mu);
  g_lib = std::move(library);
}

// Callers get a share of their own, so a capture under way keeps its library when another one is
// set meanwhile.
std::shared_ptr<CaptureLibrary> capture_library() {
  std::lock_guard lock(g_lib_mu);
  if (!g_lib) g_lib = std::make_shared<X11Library>();
  return g_lib;
}

namespace backend {

Result<std::vector<WindowInfo>> get_windows() {
  auto ws = capture_library()->list_windows();
  if (!ws) return err("Failed to enumerate windows: " + ws.error());
  std::vector<WindowInfo> out;
  for (auto& w : *ws) {
    if (w.is_minimized) continue;
    // Both sides must exceed 50: a 51x51 window stays, a 50x400 one is dropped, as is one without
    // a title. The library's order is kept.
    if (w.width > 50 && w.height > 50 && !w.title.empty()) out.push_back(w);
  }
  return out;
}

Result<std::vector<MonitorInfo>> get_monitors() {
  auto ms = capture_library()->list_monitors();
  if (!ms) return err("Failed to get monitors: " + ms.error());
  return to_monitor_infos(*ms);
}

Result<RawCapture> capture_monitor_instance_raw(const scr::Monitor& monitor) {
  auto start = Clock::now();
  auto cap_at = Clock::now();
  auto im = capture_library()->capture_monitor(monitor);
  if (!im) return err("Failed to capture monitor: " + im.error());
  log_err("[capture/monitor/raw] monitor='" + monitor.name + "' capture=" + std::to_string(ms_since(cap_at)) +
          "ms total=" + std::to_string(ms_since(start)) + "ms size=" + size_text(im->width, im->height));
  return raw_capture(std::move(im.value()));
}

// The index counts in the library's order, not in the stacking order, and the list is fetched
// anew; a monitor plugged in or out since the index was taken can shift it.
Result<RawCapture> capture_monitor_raw(uint64_t index) {
  auto ms = capture_library()->list_monitors();
  if (!ms) return err("Failed to get monitors: " + ms.error());
  if (index >= ms->size()) return err("Monitor " + std::to_string(index) + " not found");
  return capture_monitor_instance_raw((*ms)[size_t(index)]);
}

Result<RawCapture> capture_primary_monitor_raw() {
  auto ms = capture_library()->list_monitors();
  if (!ms) return err("Failed to get monitors: " + ms.error());
  if (ms->empty()) return err("No monitors found");
  auto it = std::find_if(ms->begin(), ms->end(), [](const scr::Monitor& m) { return m.is_primary; });
  // With no monitor marked as primary, the first one listed is taken.
  return capture_monitor_instance_raw(it != ms->end() ? *it : ms->front());
}

void sort_for_stacking(std::vector<scr::Monitor>& monitors) {
  std::stable_sort(monitors.begin(), monitors.end(), [](const scr::Monitor& a, const scr::Monitor& b) {
    // The primary monitor leads wherever it stands: at (1920, 0) it still comes before a neighbour
    // at (0, 0). The rest go from top to bottom, then left to right, then by name, so the page
    // order does not hang on the listing order.
    if (a.is_primary != b.is_primary) return a.is_primary;
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    return a.name < b.name;  // std::string compares bytes, a prefix first
  });
}

Result<RawCapture> capture_all_monitors_raw() {
  auto start = Clock::now();
  auto lib = capture_library();
  auto ms = lib->list_monitors();
  if (!ms) return err("Failed to enumerate monitors: " + ms.error());
  if (ms->empty()) return err("No monitors found");
  // A single monitor is answered as it is, without a canvas or a page list.
  if (ms->size() == 1) {
    auto cap_at = Clock::now();
    auto im = lib->capture_monitor(ms->front());
    if (!im) return err("Failed to capture screen: " + im.error());
    log_err("[capture/fullscreen/raw] single_monitor_capture=" + std::to_string(ms_since(cap_at)) +
            "ms total=" + std::to_string(ms_since(start)) + "ms size=" + size_text(im->width, im->height));
    return raw_capture(std::move(im.value()));
  }
  std::vector<scr::Monitor> sorted = *ms;
  sort_for_stacking(sorted);
  auto compose_at = Clock::now();
  std::vector<img::Image> images;
  std::vector<std::string> details;
  for (auto& m : sorted) {
    auto cap_at = Clock::now();
    auto im = lib->capture_monitor(m);
    // One failed monitor fails the whole capture; no canvas with a missing page is answered.
    if (!im) return err("Failed to capture monitor: " + im.error());
    details.push_back(m.name + ":" + size_text(im->width, im->height) + " capture=" + std::to_string(ms_since(cap_at)) +
                      "ms");
    images.push_back(std::move(im.value()));
  }
  // 64-bit sums: a canvas that does not fit 32 bits is refused, not wrapped.
  uint64_t width = 0, height = 0;
  for (auto& im : images) {
    width = std::max<uint64_t>(width, im.width);
    height += im.height;
  }
  // Gaps lie only between pages. Two images of 1920x1080 and 1280x1024 give a width of 1920 and a
  // height of 1080 + 1024 + one gap.
  height += uint64_t(kPageGap) * (images.size() - 1);
  if (width == 0 || height == 0) return err("Failed to determine multi-monitor canvas size");
  if (width > std::numeric_limits<uint32_t>::max() || height > std::numeric_limits<uint32_t>::max())
    return err("Multi-monitor canvas " + size_text(width, height) + " is too large");
  // The gaps and the space right of narrower pages are never pasted on, so they keep this fill.
  auto canvas = img::make_image(uint32_t(width), uint32_t(height), 0xFF);
  if (!canvas) return err("Multi-monitor canvas " + size_text(width, height) + " cannot be allocated: " + canvas.error());
  std::vector<CapturePage> pages;
  uint64_t y = 0;
  for (auto& im : images) {
    img::paste_copy(*canvas, im, 0, int64_t(y));
    // Pages start at x 0, the second one of the example at y 1080 + gap. The total height was
    // checked above, so y fits 32 bits here.
    pages.push_back({0, uint32_t(y), im.width, im.height});
    y += im.height + kPageGap;
  }
  log_err("[capture/fullscreen/raw] monitors=" + std::to_string(images.size()) +
          " layout=stacked_pages composite=" + std::to_string(ms_since(compose_at)) + "ms total=" +
          std::to_string(ms_since(start)) + "ms canvas=" + size_text(width, height) + " gap=48 details=[" +
          join(details) + "]");
  return raw_capture(std::move(canvas.value()), std::move(pages));
}

namespace {
// Lists the windows again, so one closed since its id was handed out is reported as not found. The
// answer is a copy, as the list ends with this function.
Result<scr::Window> find_window(CaptureLibrary& lib, uint32_t window_id) {
  auto ws = lib.list_windows();
  if (!ws) return err("Failed to enumerate windows: " + ws.error());
  auto it = std::find_if(ws->begin(), ws->end(), [&](const scr::Window& w) { return w.id == window_id; });
  if (it == ws->end()) return err("Window " + std::to_string(window_id) + " not found");
  return *it;
}
}  // namespace

Result<RawCapture> capture_window_raw(uint32_t window_id) {
  auto start = Clock::now();
  auto lib = capture_library();
  auto found = find_window(*lib, window_id);
  if (!found) return err(found.error());
  const scr::Window* it = &*found;
  auto cap_at = Clock::now();
  auto im = lib->capture_window(*it);
  if (!im) return err("Failed to capture window: " + im.error());
  log_err("[capture/window/raw] id=" + std::to_string(window_id) + " capture=" + std::to_string(ms_since(cap_at)) +
          "ms total=" + std::to_string(ms_since(start)) + "ms size=" + size_text(im->width, im->height));
  return raw_capture(std::move(im.value()));
}

// Picks the best picture there is: the window's own when the shot is whole, else one kept earlier
// for the same id and size, else the incomplete shot itself. The log names the choice as own, kept
// or visible.
Result<RawCapture> capture_window_preview_raw(uint32_t window_id) {
  auto start = Clock::now();
  auto lib = capture_library();
  auto found = find_window(*lib, window_id);
  if (!found) return err(found.error());
  const scr::Window* it = &*found;
  auto shot = lib->preview_window(*it);
  if (!shot) return err("Failed to capture window: " + shot.error());
  const char* source = "own";
  img::Image im = std::move(shot->image);
  if (shot->whole) {
    // Only whole pictures are stored, so an incomplete one never replaces a better one kept
    // before.
    picture_cache::keep(window_id, im);
  } else if (auto kept = picture_cache::kept(window_id, im.width, im.height)) {
    im = std::move(*kept);
    source = "kept";
  } else {
    source = "visible";
  }
  log_err("[capture/window/preview] id=" + std::to_string(window_id) + " source=" + source +
          " total=" + std::to_string(ms_since(start)) + "ms size=" + size_text(im.width, im.height));
  return raw_capture(std::move(im));
}

void forget_window_pictures() { picture_cache::forget_all(); }

namespace {
// Looks at each fourth byte, the alpha of an RGBA pixel. An image without pixels counts as opaque.
bool opaque(const img::Image& im) {
  const uint8_t* p = im.pixels.data();
  for (std::size_t i = 3; i < im.pixels.size(); i += 4)
    if (p[i] != 255) return false;
  return true;
}
}  // namespace

// Works in desktop coordinates: for each monitor the overlap with the region is found, mapped to
// pixels of the monitor's image, cropped, brought back to desktop size and pasted. The result has
// the region's size, and parts outside all monitors stay transparent.
Result<RawCapture> capture_region_raw(const CaptureRegion& r) {
  auto start = Clock::now();
  auto lib = capture_library();
  auto ms = lib->list_monitors();
  if (!ms) return err("Failed to get monitors: " + ms.error());
  if (ms->empty()) return err("No monitors found");
  // Made when the first monitor needs it: a monitor image that is the whole region already is the
  // canvas, and a fresh large buffer costs more than the grab.
  std::optional<img::Image> canvas;
  auto make_canvas = [&]() -> Status {
    // Does nothing once a canvas exists. A region of zero width or height gets none, but it
    // overlaps no monitor either and leaves through the `touched` test at the end.
    if (canvas || r.width == 0 || r.height == 0) return {};
    auto c = img::make_image(r.width, r.height, 0);
    if (!c) return err("Region canvas " + size_text(r.width, r.height) + " cannot be allocated: " + c.error());
    canvas = std::move(c.value());
    return {};
  };
  // Saturated, so a region reaching past the 32-bit range ends at its limit instead of turning
  // negative and looking empty.
  const int32_t right_edge = sat_add(r.x, r.width), bottom_edge = sat_add(r.y, r.height);
  std::vector<std::string> details;
  size_t touched = 0;
  // Monitors are pasted in listing order; where two overlap, the later one ends up on top.
  for (auto& m : *ms) {
    int32_t left = std::max(r.x, m.x), top = std::max(r.y, m.y);
    int32_t right = std::min(sat_add(m.x, m.width), right_edge), bottom = std::min(sat_add(m.y, m.height), bottom_edge);
    // Monitors that only touch the region's edge share no pixel with it and are not captured.
    if (left >= right || top >= bottom) continue;
    const uint32_t iw = uint32_t(int64_t(right) - left), ih = uint32_t(int64_t(bottom) - top);
    auto cap_at = Clock::now();
    auto im = lib->capture_monitor(m);
    if (!im) return err("Failed to capture monitor " + m.name + ": " + im.error());
    const uint32_t W = im->width, H = im->height;
    // A grab can hold more pixels than the monitor's desktop size. An image of 3840 for a width of
    // 1920 gives 2; the factor never goes below 1.
    float sx = m.width == 0 ? 1.0f : std::max(1.0f, float(W) / float(m.width));
    float sy = m.height == 0 ? 1.0f : std::max(1.0f, float(H) / float(m.height));
    // With a factor of 2, an overlap starting 100 into the monitor and 300 wide is read from pixel
    // 200 on, 600 pixels wide.
    uint32_t sx0 = round_u32(float(int64_t(left) - m.x) * sx), sy0 = round_u32(float(int64_t(top) - m.y) * sy);
    uint32_t sw = std::max(1u, round_u32(float(iw) * sx)), sh = std::max(1u, round_u32(float(ih) * sy));
    // Rounding, or an image smaller than the monitor claims, could reach past the image. What
    // begins outside it becomes 0, and the monitor is then skipped without counting as touched.
    sw = std::min(sw, W > sx0 ? W - sx0 : 0u);
    sh = std::min(sh, H > sy0 ? H - sy0 : 0u);
    if (sw == 0 || sh == 0) continue;
    auto compose_at = Clock::now();
    const int64_t dx = int64_t(left) - r.x, dy = int64_t(top) - r.y;
    // The whole image is used at its own size, so cropping and scaling are left out.
    if (sx0 == 0 && sy0 == 0 && sw == W && sh == H && sw == iw && sh == ih) {
      if (!canvas && dx == 0 && dy == 0 && W == r.width && H == r.height && opaque(*im)) {
        canvas = std::move(*im);  // the same pixels a paste over transparent black gives
        // A moved-from vector need not be empty, so it is cleared before recycle_pixels gets it
        // below.
        im->pixels.clear();
      } else {
        if (auto st = make_canvas(); !st) return err(st.error());
        img::paste_over(*canvas, *im, dx, dy);
      }
    } else {
      if (auto st = make_canvas(); !st) return err(st.error());
      uint32_t cx = std::min(sx0, W), cy = std::min(sy0, H);
      img::Image piece = img::crop(*im, cx, cy, std::min(sw, W - cx), std::min(sh, H - cy));
      // Brings the 600 pixels of the example back to the 300 they cover on the canvas.
      if (sw != iw || sh != ih) {
        auto scaled = img::resize_triangle(piece, std::max(iw, 1u), std::max(ih, 1u));
        if (!scaled) return err("Failed to scale monitor " + m.name + ": " + scaled.error());
        piece = std::move(scaled.value());
      }
      img::paste_over(*canvas, piece, dx, dy);
    }
    // Only now, after the paste has read the pixels, may the buffer be given up for reuse.
    scr::recycle_pixels(std::move(im->pixels));
    details.push_back(m.name + " capture=" + std::to_string(ms_since(cap_at)) + "ms crop_scale=" +
                      std::to_string(ms_since(compose_at)) + "ms src=(" + std::to_string(sx0) + ", " +
                      std::to_string(sy0) + ") " + size_text(sw, sh) + " dst=(" + std::to_string(left) + ", " +
                      std::to_string(top) + ") " + size_text(iw, ih));
    ++touched;
  }
  // Also the answer for a region without area. Past this point at least one monitor was drawn, so
  // the canvas exists when it is dereferenced below.
  if (touched == 0) return err("Region lies outside all monitor bounds");
  if (auto st = make_canvas(); !st) return err(st.error());
  log_err("[capture/region/raw] origin=(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") size=" +
          size_text(r.width, r.height) + " monitors_touched=" + std::to_string(touched) + " total=" +
          std::to_string(ms_since(start)) + "ms details=[" + join(details) + "]");
  return raw_capture(std::move(*canvas));
}

}  // namespace backend
}  // namespace vorn::capture
