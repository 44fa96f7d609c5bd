#pragma once
// The records captures travel in, their JSON forms, and the PNG step of window/monitor captures.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/image/image.hpp"
#include "platform/screen/screen.hpp"

namespace vorn::capture {

using Clock = std::chrono::steady_clock;

struct CaptureRegion {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct CapturePage {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct RawCapture {
  platform::image::Image image;
  std::optional<std::vector<CapturePage>> pages;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct CaptureResult {
  std::vector<uint8_t> data;  // PNG file bytes
  std::optional<std::vector<CapturePage>> pages;
  uint32_t width = 0;
  uint32_t height = 0;
  bool copied = false;  // the native side put it on the clipboard
  // Set when the native side already wrote the image into the library as <library_id>.png.
  std::string library_id;
  std::string library_path;
};

// A monitor as the page sees it: the screen's record with its place in the list as its id.
struct MonitorInfo : platform::screen::Monitor {
  uint64_t id = 0;
};

// A window as the page sees it; what it says of being minimised stays out of its JSON.
using WindowInfo = platform::screen::Window;

RawCapture raw_capture(platform::image::Image image, std::optional<std::vector<CapturePage>> pages = std::nullopt);

// Position i in the library's list becomes id i.
std::vector<MonitorInfo> to_monitor_infos(const std::vector<platform::screen::Monitor>& monitors);

// Generic JSON objects: keys come out sorted.
nlohmann::json monitor_json(const MonitorInfo& m);
nlohmann::json window_json(const WindowInfo& w);
nlohmann::json page_json(const CapturePage& p);
// Keys bytesUrl (or path), width, height, pages, skipInitialClipboardCopy, libraryId, libraryPath
// in this order; pages left out when absent, skipInitialClipboardCopy only when the native side
// copied the capture, the library keys only when it wrote the library's image file. The PNG is
// parked for the page to fetch once through the scheme at bytesUrl, so no byte list crosses the
// channel; a capture whose library file was written is named by that file's path instead.
// `owner`: the label of the window the record is answered to, the only one that may fetch it.
std::string capture_result_json(CaptureResult r, const std::string& owner = "main");

// Encoded captures waiting for the page, by number, each for one window. Fetching one takes it;
// another window's fetch gets nothing and leaves it waiting; when more wait than the page could
// still want, the oldest go.
inline constexpr std::size_t kParkedCaptureLimit = 4;
inline constexpr std::size_t kParkedBytesLimit = std::size_t(1) << 30;  // the newest always stays
std::string park_capture_bytes(std::vector<uint8_t> png, const std::string& owner = "main");  // answers the URL
std::optional<std::vector<uint8_t>> take_capture_bytes(const std::string& id, const std::string& window = "main");
// The same by the URL park_capture_bytes answered; none for any other text.
std::optional<std::vector<uint8_t>> take_capture_bytes_at(const std::string& url, const std::string& window = "main");
// The same record as a JSON value (for event payloads, whose objects come out with sorted keys).
nlohmann::json capture_result_value(const CaptureResult& r);

// PNG of the capture (fast, no row filter) with the "[capture/<label>] encode_png=…" line.
Result<CaptureResult> encode_result(RawCapture raw, const std::string& label, Clock::time_point started);
// PNG of the capture with the given row filter and no log line.
Result<CaptureResult> encode_raw(RawCapture raw, platform::image::PngFilter filter);

// Whole milliseconds, truncated.
long long ms_since(Clock::time_point t);

// One whole line to standard output / standard error.
void log_out(const std::string& line);
void log_err(const std::string& line);

}  // namespace vorn::capture
