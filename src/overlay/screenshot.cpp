/*
 * Keeps one frozen image of the whole desktop and serves each overlay window its own part of it,
 * as a PNG data URL, raw or packed RGBA, or a dimmed native image. prepare_overlay_screenshot
 * fills the shared store; the getters then go through with_window_shot, which finds the window's
 * placement by label, locks the store and checks the crop. Capturing, PNG encoding and packing run
 * outside that lock, so the session id is compared again before a late result is stored.
 * Placements must therefore exist before a window asks for its slice.
 */
#include "overlay/screenshot.hpp"

#include <gio/gio.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <algorithm>
#include <limits>
#include <thread>

#include <unistd.h>

#include "capture/backend.hpp"
#include "platform/image/image.hpp"
#include "platform/screen/screen.hpp"

namespace vorn::overlay {

namespace img = platform::image;

namespace {

// Negative values and NaN give 0, because the test is written as a negated comparison. Values past
// the range stop at the maximum, since casting an out-of-range double is undefined.
uint32_t round_sat_u32(double v) {
  double r = std::round(v);  // halves away from zero
  if (!(r > 0)) return 0;
  if (r >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

// Returns a copy, so the lock on the placements is released before with_window_shot takes the one
// on the screenshot and the two are not held together there.
Result<OverlayWindowState> placement_of(const std::string& label) {
  auto windows = OVERLAY_WINDOWS.lock();
  if (!windows) return err(windows.error());
  auto& map = **windows;
  auto it = map.find(label);
  if (it == map.end()) return err("No overlay metadata available for " + label);
  return it->second;
}

// The window's crop of the stored image, or the command's error text.
Result<CropRect> checked_crop(const OverlayScreenshotState& shot, const OverlayWindowState& monitor) {
  uint64_t need = uint64_t(shot.image_width) * shot.image_height;
  if (shot.image_width != 0 && need / shot.image_width != shot.image_height) return err("Failed to rebuild overlay screenshot buffer");
  // Compares need with a quarter of the range first, so that need * 4 cannot wrap and let a short
  // buffer pass. The row copies rely on this check to stay inside pixels.
  if (need > std::numeric_limits<uint64_t>::max() / 4 || shot.pixels.size() < need * 4)
    return err("Failed to rebuild overlay screenshot buffer");
  CropRect c = overlay_crop(shot, monitor);
  // overlay_crop asks for at least one pixel each way, so a zero here means that the monitor
  // starts beyond the image's edge or the image itself is empty.
  if (c.width == 0 || c.height == 0) return err("Overlay screenshot crop is empty");
  return c;
}

// Rows are packed without padding, four bytes to a pixel: in an image 100 wide, the crop at x 5, y
// 2 starts at byte (2 * 100 + 5) * 4 = 820.
const uint8_t* crop_start(const OverlayScreenshotState& shot, const CropRect& c) {
  return shot.pixels.data() + (std::size_t(c.y) * shot.image_width + c.x) * 4;
}

// Copies row by row because the source stride is that of the whole desktop. The crop must lie
// inside the image, as one from checked_crop does.
img::Image cut(const OverlayScreenshotState& shot, const CropRect& c) {
  img::Image out;
  out.width = c.width;
  out.height = c.height;
  out.pixels.resize(std::size_t(c.width) * c.height * 4);
  const std::size_t stride = std::size_t(shot.image_width) * 4, row = std::size_t(c.width) * 4;
  for (uint32_t y = 0; y < c.height; ++y) std::memcpy(out.row(y), crop_start(shot, c) + y * stride, row);
  return out;
}

// Runs `use` on the calling window's placement and the stored image, under the store's lock.
template <typename T, typename F>
Result<T> with_window_shot(const std::string& label, F&& use) {
  // The lock lasts until `use` returns, so its references to the image must not be kept after
  // that, and slow work belongs outside unless it reads the pixels directly.
  auto monitor = placement_of(label);
  if (!monitor) return err(monitor.error());
  auto store = OVERLAY_SCREENSHOT.lock();
  if (!store) return err(store.error());
  auto& shot = **store;
  if (!shot) return err("No overlay screenshot available");
  auto crop = checked_crop(*shot, *monitor);
  if (!crop) return err(crop.error());
  return use(*shot, *monitor, *crop);
}

}  // namespace

// The caller must hold the store's lock. An empty store is left as it is.
void drop_overlay_screenshot(std::optional<OverlayScreenshotState>& stored) {
  if (stored) platform::screen::recycle_pixels(std::move(stored->pixels));
  stored.reset();
}

Status prepare_overlay_screenshot(uint64_t session_id, const DesktopBounds& b) {
  int64_t w = b.right - b.left, h = b.bottom - b.top;
  if (w <= 0 || h <= 0) return err("Invalid region size");
  constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
  // The size is capped at the 32-bit maximum before the cast, so a huge span saturates instead of
  // wrapping to a small one.
  capture::CaptureRegion region{static_cast<int32_t>(b.left), static_cast<int32_t>(b.top),
                                static_cast<uint32_t>(std::min(w, kMax)), static_cast<uint32_t>(std::min(h, kMax))};
  auto cap = capture::backend::capture_region_raw(region);
  if (!cap) {
    std::cerr << "[selector/session " << session_id << "] phase=screenshot_capture_failed error=" << cap.error()
              << std::endl;
    return err(cap.error());
  }
  auto store = OVERLAY_SCREENSHOT.lock();
  // The capture ran without the lock, so another session may have begun meanwhile. Its image must
  // not be overwritten: the late pixels are recycled and the call still reports success.
  if (!store || OVERLAY_SESSION_ID.load() != session_id) {
    platform::screen::recycle_pixels(std::move(cap->image.pixels));
    return {};
  }
  drop_overlay_screenshot(**store);
  OverlayScreenshotState s;
  s.pixels = std::move(cap->image.pixels);
  s.image_width = cap->width;
  s.image_height = cap->height;
  // Origin and extent are in desktop coordinates, while the image size is what the capture
  // delivered. overlay_crop needs both to scale between them.
  s.origin_x = region.x;
  s.origin_y = region.y;
  s.extent_width = region.width;
  s.extent_height = region.height;
  **store = std::move(s);
  return {};
}

// With an image 3840 wide over an extent of 1920, sx is 2: a monitor at x 960, 960 wide, with
// origin 0, gives c.x 1920 and width 1920. Subtracting the origin handles desktops that start at
// negative coordinates: origin -1920 puts a monitor at x 0 at offset 1920.
CropRect overlay_crop(const OverlayScreenshotState& shot, const OverlayWindowState& m) {
  double sx = shot.extent_width == 0 ? 1.0 : double(shot.image_width) / double(shot.extent_width);
  double sy = shot.extent_height == 0 ? 1.0 : double(shot.image_height) / double(shot.extent_height);
  int64_t dx = std::max<int64_t>(0, int64_t(m.x) - shot.origin_x);
  int64_t dy = std::max<int64_t>(0, int64_t(m.y) - shot.origin_y);
  CropRect c;
  c.x = round_sat_u32(double(dx) * sx);
  c.y = round_sat_u32(double(dy) * sy);
  uint32_t want_w = std::max(round_sat_u32(double(m.width) * sx), 1u);
  uint32_t want_h = std::max(round_sat_u32(double(m.height) * sy), 1u);
  // Rounding start and size separately can overshoot the edge by a pixel, so the width is cut to
  // what is left. A start at or past the edge gives 0 and avoids the unsigned subtraction.
  c.width = std::min(c.x < shot.image_width ? shot.image_width - c.x : 0u, want_w);
  c.height = std::min(c.y < shot.image_height ? shot.image_height - c.y : 0u, want_h);
  return c;
}

namespace {
Result<std::string> png_data_url(const img::Image& slice) {
  const img::PngOptions fast{img::kPngFastLevel, img::PngFilter::Adaptive};
  auto png = img::encode_png(slice, fast);
  if (!png) return err("Failed to encode overlay screenshot: " + png.error());
  // GLib allocates this string, so it is released with g_free once it has been copied into url.
  gchar* b64 = g_base64_encode(png->data(), png->size());
  std::string url = "data:image/png;base64,";
  url += b64;
  g_free(b64);
  return url;
}

std::string answer_text(const std::string& url, const OverlayWindowState& monitor) {
  nlohmann::json out = nlohmann::json::object();
  out["height"] = monitor.height;
  out["offsetX"] = monitor.x;
  out["offsetY"] = monitor.y;
  out["width"] = monitor.width;
  // Keys in sorted order with the long text spliced in, so it is not copied into a JSON tree.
  std::string text = "{\"dataUrl\":\"";
  text += url;
  text += "\",";
  std::string rest = out.dump();
  // Skips the opening brace of rest, since text already has its own: {"height":1080,...} continues
  // the object after the dataUrl member. The URL needs no escaping, as Base64 has no quotes or
  // backslashes.
  text.append(rest, 1, std::string::npos);
  return text;
}
}  // namespace

// The store's lock is held only to copy the slice out: encoding runs without it, so a clean-up
// (Escape) never waits for a PNG.
Result<std::string> get_overlay_screenshot(const std::string& label) {
  struct Cut {
    std::optional<std::string> cached;
    img::Image slice;
    OverlayWindowState monitor;
    uint64_t session = 0;
  };
  auto cut_out = with_window_shot<Cut>(label, [&](OverlayScreenshotState& shot, const OverlayWindowState& monitor,
                                                  const CropRect& c) -> Result<Cut> {
    Cut out;
    out.monitor = monitor;
    // Read under the lock together with the pixels, so the later check can tell whether the
    // encoded slice still belongs to the current session.
    out.session = OVERLAY_SESSION_ID.load();
    if (auto hit = shot.data_urls.find(label); hit != shot.data_urls.end())
      out.cached = hit->second;
    else
      out.slice = cut(shot, c);
    return out;
  });
  if (!cut_out) return err(cut_out.error());
  if (cut_out->cached) return answer_text(*cut_out->cached, cut_out->monitor);
  auto url = png_data_url(cut_out->slice);
  if (!url) return err(url.error());
  {
    auto store = OVERLAY_SCREENSHOT.lock();
    // The session may have ended during encoding, so the URL is cached only if the store is filled
    // and the id unchanged. If two calls encoded the same label, emplace keeps the first entry.
    // The caller gets its answer either way.
    if (store && **store && OVERLAY_SESSION_ID.load() == cut_out->session) (**store)->data_urls.emplace(label, *url);
  }
  return answer_text(*url, cut_out->monitor);
}

Result<OverlaySlice> get_overlay_slice(const std::string& label) {
  return with_window_shot<OverlaySlice>(
      label, [](OverlayScreenshotState& shot, const OverlayWindowState&, const CropRect& c) -> Result<OverlaySlice> {
        OverlaySlice s;
        // The id goes out with the pixels, so a receiver can tell which session they came from.
        s.session_id = OVERLAY_SESSION_ID.load();
        s.width = c.width;
        s.height = c.height;
        s.rgba = cut(shot, c).pixels;
        return s;
      });
}

Result<OverlaySlicePart> get_overlay_slice_part(const std::string& label, const PageRect& r) {
  // NaN or infinite input must stop here: clamp does not tame NaN, and casting it to an integer is
  // undefined.
  const bool valid = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
                     std::isfinite(r.view_width) && std::isfinite(r.view_height) && r.view_width > 0 && r.view_height > 0 &&
                     r.width > 0 && r.height > 0;
  if (!valid) return err("Overlay slice part is not a rectangle of the page");
  return with_window_shot<OverlaySlicePart>(
      label, [&](OverlayScreenshotState& shot, const OverlayWindowState&, const CropRect& c) -> Result<OverlaySlicePart> {
        // Page pixels to slice pixels. With a slice 1920 wide and a view of 960, sx is 2: x 10.3
        // and width 5 span 20.6 to 30.6, widened to columns 20 up to 31, so 11 columns.
        const double sx = c.width / r.view_width, sy = c.height / r.view_height;
        // Clamps before the cast, so edges outside the slice land on its border.
        auto edge = [](double v, uint32_t size) { return uint32_t(std::clamp(v, 0.0, double(size))); };
        const uint32_t x0 = edge(std::floor(r.x * sx), c.width), y0 = edge(std::floor(r.y * sy), c.height);
        const uint32_t x1 = edge(std::ceil((r.x + r.width) * sx), c.width), y1 = edge(std::ceil((r.y + r.height) * sy), c.height);
        // A rectangle wholly outside has both edges clamped to the same border, which leaves
        // nothing to cut.
        if (x1 <= x0 || y1 <= y0) return err("Overlay slice part is outside the slice");
        OverlaySlicePart part;
        part.x = x0;
        part.y = y0;
        part.slice_width = c.width;
        part.slice_height = c.height;
        part.pixels.session_id = OVERLAY_SESSION_ID.load();
        part.pixels.width = x1 - x0;
        part.pixels.height = y1 - y0;
        // x0 and y0 count from the slice's corner, so the crop's own offset is added to reach the
        // stored image.
        part.pixels.rgba = cut(shot, CropRect{c.x + x0, c.y + y0, x1 - x0, y1 - y0}).pixels;
        return part;
      });
}

namespace {
// Pixels as 32-bit words in runs: a word with the top bit set repeats the next word that many
// times (the low 31 bits), any other word is followed by that many pixels as they stand.
std::vector<uint32_t> pixel_runs(const uint8_t* rgba, std::size_t count) {
  // For pixels A A A A B C the result is 0x80000004, A, 2, B, C. `literal` marks the first pixel
  // not yet written; short runs stay pending there until a long run or the end flushes them.
  std::vector<uint32_t> px(count);
  std::memcpy(px.data(), rgba, count * 4);
  std::vector<uint32_t> out;
  out.reserve(count / 4 + 16);
  std::size_t i = 0, literal = 0;
  auto flush_literal = [&](std::size_t end) {
    if (literal == end) return;
    out.push_back(uint32_t(end - literal));
    out.insert(out.end(), px.begin() + long(literal), px.begin() + long(end));
  };
  // A repeat costs two words, so a run of two saves nothing and could split a literal stretch. The
  // upper limit keeps the length within the low 31 bits.
  constexpr std::size_t kMinRun = 3, kMaxRun = 0x7fffffff;
  while (i < count) {
    std::size_t j = i + 1;
    while (j < count && px[j] == px[i] && j - i < kMaxRun) ++j;
    if (j - i >= kMinRun) {
      flush_literal(i);
      out.push_back(0x80000000u | uint32_t(j - i));
      out.push_back(px[i]);
      literal = j;
    }
    i = j;
  }
  flush_literal(count);
  return out;
}
}  // namespace

Result<std::string> pack_overlay_slice(const OverlaySlice& slice, unsigned bands) {
  const std::size_t row = std::size_t(slice.width) * 4;
  if (slice.width == 0 || slice.height == 0 || slice.rgba.size() < row * slice.height) return err("Overlay slice is empty");
  // At least one band, and no more than one per row, so that no band is empty.
  bands = std::clamp(bands, 1u, slice.height);
  std::vector<std::string> packed(bands);
  std::vector<std::string> errors(bands);
  // Each call writes only its own entries of packed and errors, both sized beforehand, so the
  // threads need no lock.
  auto deflate = [&](unsigned i) {
    // Each band ends where the next begins: height 10 in 3 bands gives rows 0-3, 3-6 and 6-10, the
    // end excluded. The product is 64-bit so that it cannot wrap.
    const uint32_t y0 = uint32_t(uint64_t(slice.height) * i / bands), y1 = uint32_t(uint64_t(slice.height) * (i + 1) / bands);
    const std::vector<uint32_t> words = pixel_runs(slice.rgba.data() + y0 * row, std::size_t(y1 - y0) * slice.width);
    GZlibCompressor* z = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 1);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(words.data());
    std::size_t left = words.size() * 4;
    std::string& out = packed[i];
    std::vector<char> buf(1 << 18);
    // One call may take only part of the input or fill the buffer, so it repeats until the
    // converter reports that the stream is finished. INPUT_AT_END tells it that no more data will
    // follow.
    while (true) {
      gsize read = 0, written = 0;
      GError* e = nullptr;
      GConverterResult r = g_converter_convert(G_CONVERTER(z), in, left, buf.data(), buf.size(), G_CONVERTER_INPUT_AT_END,
                                               &read, &written, &e);
      if (r == G_CONVERTER_ERROR) {
        errors[i] = e ? e->message : "deflate failed";
        if (e) g_error_free(e);
        break;
      }
      in += read;
      left -= read;
      out.append(buf.data(), written);
      if (r == G_CONVERTER_FINISHED) break;
    }
    g_object_unref(z);
  };
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < bands; ++i) helpers.emplace_back(deflate, i);
  deflate(0);
  // The threads hold references to locals of this function, so all are joined before any result is
  // read or an error returned.
  for (auto& t : helpers) t.join();
  for (auto& e : errors)
    if (!e.empty()) return err("Failed to pack overlay slice: " + e);

  std::string body;
  // Low byte first whatever the host's byte order: 0x0102 becomes 02 01 00 00.
  auto put = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) body.push_back(char((v >> (8 * k)) & 0xff));
  };
  // Three header words take 12 bytes and each band's row count and length take 8, so 3 bands start
  // at byte 36.
  std::size_t total = 12 + std::size_t(bands) * 8;
  for (auto& b : packed) total += b.size();
  body.reserve(total);
  put(slice.width);
  put(slice.height);
  put(bands);
  for (unsigned i = 0; i < bands; ++i) {
    // Must be the same split as in deflate, or the page would expand a band into the wrong number
    // of rows.
    put(uint32_t(uint64_t(slice.height) * (i + 1) / bands - uint64_t(slice.height) * i / bands));
    put(uint32_t(packed[i].size()));
  }
  for (auto& b : packed) body += b;
  return body;
}

Result<std::shared_ptr<shell::Underlay>> get_overlay_underlay(const std::string& label, DimColour dim) {
  using Out = std::shared_ptr<shell::Underlay>;
  return with_window_shot<Out>(label, [&](OverlayScreenshotState& shot, const OverlayWindowState&,
                                          const CropRect& c) -> Result<Out> {
    auto out = std::make_shared<shell::Underlay>();
    out->width = c.width;
    out->height = c.height;
    out->argb.resize(std::size_t(c.width) * c.height * 4);
    // Dim over the pixel, premultiplied: the same sum the page's dim layer makes over its image.
    const uint32_t A = dim.a, keep = 255 - A;
    // Dim channels already multiplied by alpha, at most 255 * 255; ch scales them by 255 to match
    // the source term.
    const uint32_t dr = dim.r * A, dg = dim.g * A, db = dim.b * A;
    const std::size_t stride = std::size_t(shot.image_width) * 4;
    // Takes a half-open range of rows and writes only those, so calls with separate ranges can run
    // side by side.
    auto rows = [&](uint32_t from, uint32_t to) {
      for (uint32_t y = from; y < to; ++y) {
        const uint8_t* src = shot.pixels.data() + (std::size_t(c.y) + y) * stride + std::size_t(c.x) * 4;
        auto* dst = reinterpret_cast<uint32_t*>(out->argb.data() + std::size_t(y) * c.width * 4);
        for (uint32_t x = 0; x < c.width; ++x, src += 4) {
          const uint32_t sa = src[3];
          // Premultiplied source channel, then source * (1 - A) + dim * A, each rounded once.
          auto ch = [&](uint32_t v, uint32_t d) { return (v * sa * keep + d * 255 + 32512) / 65025; };
          // Source over dim for alpha, with 127 added to round. An opaque pixel stays opaque: (255
          // * 122 + 133 * 255 + 127) / 255 is 255. In ch, 65025 is 255 * 255 and 32512 rounds:
          // white red under the default dim gives 126.
          const uint32_t a = (sa * keep + A * 255 + 127) / 255;
          dst[x] = (a << 24) | (ch(src[0], dr) << 16) | (ch(src[1], dg) << 8) | ch(src[2], db);
        }
      }
    };
    // The window waits for this before it is shown: a large slice is shared among the cores.
    const uint32_t parts =
        std::size_t(c.width) * c.height < (1u << 20) ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    // Below about a million pixels parts is 1 and no thread starts. hardware_concurrency may
    // return 0, which the clamp raises to 1.
    std::vector<std::thread> helpers;
    for (uint32_t i = 1; i < parts; ++i)
      helpers.emplace_back(rows, uint32_t(uint64_t(c.height) * i / parts), uint32_t(uint64_t(c.height) * (i + 1) / parts));
    rows(0, uint32_t(uint64_t(c.height) / parts));
    // The helpers read the stored pixels under the lock this thread holds, so they must finish
    // before the lambda returns and the lock is released.
    for (auto& t : helpers) t.join();
    return out;
  });
}

}  // namespace vorn::overlay
