#pragma once
// The capture commands and their command-table rows.
#include <optional>
#include <span>
#include <string>

#include "capture/records.hpp"
#include "common/utf8.hpp"
#include "shell/shell.hpp"

namespace vorn::capture {

inline constexpr auto kHidePause = std::chrono::milliseconds(160);
inline constexpr auto kOverlayClosePause = std::chrono::milliseconds(220);

// Pauses go through here so tests can skip the wait.
using PauseFn = void (*)(std::chrono::milliseconds);
void set_pause_for_tests(PauseFn fn);

Result<CaptureResult> capture_screen(shell::App& app, const std::string& mode, std::optional<bool> copy_to_cb,
                                     std::optional<bool> restore_window);
Result<CaptureResult> capture_region_to_result(shell::App& app, const CaptureRegion& region, bool copy);
Result<CaptureResult> capture_region(shell::App& app, const CaptureRegion& region, std::optional<bool> copy_to_cb);
Status capture_region_to_app(shell::App& app, const CaptureRegion& region, std::optional<bool> copy_to_cb);
// A preview is taken without raising anything (see capture::backend::capture_window_preview_raw).
Result<CaptureResult> capture_window(uint32_t window_id, bool preview = false);
Result<CaptureResult> capture_monitor(uint64_t monitor_id);
Result<nlohmann::json> get_windows_json();
Result<nlohmann::json> get_monitors_json();

struct AutoSaveArgs {
  std::optional<std::string> source_path;
  std::optional<std::vector<uint8_t>> bytes;
  std::string dir;
  std::string file_stem;
  std::string format;
  uint8_t quality = 0;
};
// The two folders whose files the page may name as a source: the scrolling-capture results and
// the screenshot library.
std::vector<std::string> auto_save_source_roots(shell::App& app);
Result<std::string> auto_save_image(shell::App& app, const AutoSaveArgs& args);
Result<std::string> select_save_folder(shell::App& app);
// A folder as the picker answers it (path or file URL) to a local path.
Result<std::string> folder_answer_to_path(const std::string& answer);
using vorn::lossy_utf8;

// Adds capture_screen, capture_monitor, capture_region, capture_region_to_app, capture_window,
// get_windows, get_monitors, write_image_to_clipboard, auto_save_image and select_save_folder.
void register_capture_commands();

// The scheme routes that carry capture bytes as raw bodies ("/__capture/…").
std::unique_ptr<shell::Service> make_capture_bytes_service();

}  // namespace vorn::capture
