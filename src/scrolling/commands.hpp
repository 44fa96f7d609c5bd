#pragma once
// The `scrolling_capture` command: runs the capture and stores its PNG as a result file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/utf8.hpp"
#include "scrolling/shared/capture_loop.hpp"

namespace vorn::scrolling {

struct FileCaptureResult {
  std::string path;
  uint32_t width = 0;
  uint32_t height = 0;
  // The image holds only what joined for sure; the page says so.
  bool stopped_early = false;
  // A limit ended the capture while the window could still scroll ("frames" or "height").
  std::string limit;
};

using CaptureRunner = std::function<Result<shared::ScrollCaptureResult>(
    int32_t x, int32_t y, uint32_t width, uint32_t height, std::optional<uint32_t> window_id, uint32_t max_frames)>;

// Stores the loop's PNG as "scroll-<uuid>.png" in "vorn-screenshot-captures" of the temporary folder.
Result<FileCaptureResult> scrolling_capture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                            std::optional<uint32_t> window_id, const CaptureRunner& run);
Result<FileCaptureResult> scrolling_capture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                            std::optional<uint32_t> window_id);

// Compact JSON, keys in the order path, width, height, then "stoppedEarly": true only when the
// capture stopped early and "stoppedAtLimit": "frames" or "height" only when a limit ended it.
std::string file_capture_result_json(const FileCaptureResult& r);
using vorn::lossy_utf8;

void register_scrolling_commands();

}  // namespace vorn::scrolling
