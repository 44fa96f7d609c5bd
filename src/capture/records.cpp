/*
 * Turns raw captures into PNG records, and those into JSON for the page. encode_raw carries size
 * and pages past the encoder into a CaptureResult; capture_result_json writes that as text and,
 * when no library path is set, moves the PNG into a queue and answers its URL.
 * take_capture_bytes_at reads the id back out of such a URL and removes the bytes from the queue.
 * The queue has its own mutex, and the two log functions share another.
 */
#include "capture/records.hpp"

#include <cstdio>
#include <deque>
#include <mutex>

#include "shell/shell.hpp"

namespace vorn::capture {

namespace img = platform::image;

RawCapture raw_capture(img::Image image, std::optional<std::vector<CapturePage>> pages) {
  RawCapture r;
  // The size is copied out before the image is moved from.
  r.width = image.width;
  r.height = image.height;
  r.image = std::move(image);
  r.pages = std::move(pages);
  return r;
}

std::vector<MonitorInfo> to_monitor_infos(const std::vector<platform::screen::Monitor>& monitors) {
  std::vector<MonitorInfo> out;
  out.reserve(monitors.size());
  for (size_t i = 0; i < monitors.size(); ++i) out.push_back({monitors[i], uint64_t(i)});
  return out;
}

nlohmann::json monitor_json(const MonitorInfo& m) {
  return {{"id", m.id},  {"name", m.name},   {"x", m.x},
          {"y", m.y},    {"width", m.width}, {"height", m.height},
          {"is_primary", m.is_primary}};
}

nlohmann::json window_json(const WindowInfo& w) {
  return {{"id", w.id}, {"title", w.title}, {"x", w.x}, {"y", w.y}, {"width", w.width}, {"height", w.height}};
}

nlohmann::json page_json(const CapturePage& p) {
  return {{"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height}};
}

namespace {
// Keeps the order x, y, width, height; page_json's object would come out as height, width, x, y.
void append_page(std::string& out, const CapturePage& p) {
  out += "{\"x\":" + std::to_string(p.x) + ",\"y\":" + std::to_string(p.y) + ",\"width\":" + std::to_string(p.width) +
         ",\"height\":" + std::to_string(p.height) + "}";
}
}  // namespace

namespace {
struct Parked {
  std::string id;
  std::string owner;
  std::vector<uint8_t> png;
};
std::mutex g_parked_mu;
// Raised before use, so the first id is "1" and an evicted or fetched id is not handed out again.
uint64_t g_parked_next = 0;
std::deque<Parked> g_parked;
}  // namespace

std::string park_capture_bytes(std::vector<uint8_t> png, const std::string& owner) {
  std::lock_guard lock(g_parked_mu);
  std::string id = std::to_string(++g_parked_next);
  g_parked.push_back({id, owner, std::move(png)});
  // Needs the lock taken above, and sums afresh on each call so the loop sees the total fall after
  // a pop. A fifth capture pushes out the oldest of four; a single one over the byte limit stays,
  // since the byte test applies only while more than one waits.
  auto held = [] {
    std::size_t n = 0;
    for (auto& p : g_parked) n += p.png.size();
    return n;
  };
  while (g_parked.size() > kParkedCaptureLimit || (g_parked.size() > 1 && held() > kParkedBytesLimit)) g_parked.pop_front();
  return "vorn://localhost/__capture/" + id;
}

std::optional<std::vector<uint8_t>> take_capture_bytes(const std::string& id, const std::string& window) {
  std::lock_guard lock(g_parked_mu);
  for (auto it = g_parked.begin(); it != g_parked.end(); ++it) {
    if (it->id != id) continue;
    // Another window asking must not use up the one fetch the owner has.
    if (it->owner != window) return std::nullopt;
    // Moved out before the erase destroys the entry; a second fetch of this id then finds nothing.
    auto bytes = std::move(it->png);
    g_parked.erase(it);
    return bytes;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> take_capture_bytes_at(const std::string& url, const std::string& window) {
  static const std::string prefix = "vorn://localhost/__capture/";
  if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string id = url.substr(prefix.size());
  // Digits only: "12" passes, while "" or "12?x" is refused. "012" passes too but matches nothing,
  // as ids are compared as text.
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return take_capture_bytes(id, window);
}

std::string capture_result_json(CaptureResult r, const std::string& owner) {
  std::string out = "{";
  if (r.library_path.empty()) {
    // Takes the PNG out of r, which is why r comes by value; the fields read further down are
    // untouched by the move.
    out += "\"bytesUrl\":" + nlohmann::json(park_capture_bytes(std::move(r.data), owner)).dump();
  } else {
    // Already in the library: the page shows that file, and no second copy is held for it here,
    // in the page's heap or as a blob.
    out += "\"path\":" + nlohmann::json(r.library_path).dump();
  }
  out += ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height);
  // An empty list still writes "pages":[]; only an absent one drops the key.
  if (r.pages) {
    out += ",\"pages\":[";
    for (size_t i = 0; i < r.pages->size(); ++i) {
      if (i) out += ',';
      append_page(out, (*r.pages)[i]);
    }
    out += ']';
  }
  if (r.copied) out += ",\"skipInitialClipboardCopy\":true";
  if (!r.library_id.empty()) {
    out += ",\"libraryId\":" + nlohmann::json(r.library_id).dump();
    out += ",\"libraryPath\":" + nlohmann::json(r.library_path).dump();
  }
  out += '}';
  return out;
}

nlohmann::json capture_result_value(const CaptureResult& r) {
  nlohmann::json j;
  // Becomes a JSON array with one number per byte, unlike the URL or path that capture_result_json
  // gives.
  j["data"] = r.data;
  j["width"] = r.width;
  j["height"] = r.height;
  if (r.pages) {
    j["pages"] = nlohmann::json::array();
    for (auto& p : *r.pages) j["pages"].push_back(page_json(p));
  }
  return j;
}

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

Result<CaptureResult> encode_raw(RawCapture raw, img::PngFilter filter) {
  auto png = img::encode_png(raw.image, {img::kPngFastLevel, filter});
  if (!png) return err("Failed to encode PNG: " + png.error());
  CaptureResult r;
  r.data = std::move(png.value());
  r.pages = std::move(raw.pages);
  r.width = raw.width;
  r.height = raw.height;
  return r;
}

Result<CaptureResult> encode_result(RawCapture raw, const std::string& label, Clock::time_point started) {
  // Two spans are logged: encode_png counts from here, total from the caller's own start. A failed
  // encode returns before the line is written.
  auto t0 = Clock::now();
  auto r = encode_raw(std::move(raw), img::PngFilter::None);
  if (!r) return r;
  log_err("[capture/" + label + "] encode_png=" + std::to_string(ms_since(t0)) + "ms total=" +
          std::to_string(ms_since(started)) + "ms size=" + std::to_string(r->width) + "x" + std::to_string(r->height) +
          " png_bytes=" + std::to_string(r->data.size()));
  return r;
}

namespace {
// One mutex serves both streams, so lines from log_out and log_err do not mix when both go to the
// same terminal.
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void log_out(const std::string& line) {
  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void log_err(const std::string& line) {
  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace vorn::capture
