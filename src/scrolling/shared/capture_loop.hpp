#pragma once
// One whole scrolling capture: focus, park the pointer, then turn the wheel (or press Down where
// the wheel moves nothing), grab, measure the overlap and stitch, pass after pass, until a stop
// rule ends it or the content can no longer be followed with certainty.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "scrolling/shared/capture.hpp"
#include "scrolling/shared/overlap.hpp"
#include "scrolling/shared/tuning.hpp"

namespace vorn::scrolling::shared {

struct ScrollCaptureResult {
  std::vector<uint8_t> png;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frames = 0;
  // The content could not be followed: the image ends at the last frame that joined for sure.
  bool stopped_early = false;
  // The window could still scroll when a limit ended the capture: "frames" or "height".
  std::string limit;
};

// An open input simulation connection; closed when destroyed. Errors are the library's cause.
class InputSession {
 public:
  virtual ~InputSession() = default;
  virtual Status move_pointer(int32_t x, int32_t y) = 0;
  virtual Status press_down_arrow() = 0;
  virtual Status release_down_arrow() = 0;
  // One notch of the wheel down, at the pointer.
  virtual Status press_wheel_down() = 0;
  virtual Status release_wheel_down() = 0;
};
using InputOpener = std::function<Result<std::unique_ptr<InputSession>>()>;

// Window id (or none) -> focused, or an error text.
using FocusFn = std::function<Result<bool>(std::optional<uint32_t>)>;

// Whether a key pressed now reaches the window under the captured rectangle and no other.
using KeyTargetCheck = std::function<bool()>;

struct LoopEnv {
  CaptureEnv capture;
  InputOpener open_input;
  // Absent: the focus operation's answer alone decides.
  KeyTargetCheck keys_reach_target;
};

// The tallest image whose PNG the page can read back (its read cap), at this width.
uint32_t max_composite_rows(uint32_t width);

Result<ScrollCaptureResult> start_scroll_capture_impl(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                      std::optional<uint32_t> window_id, uint32_t max_frames,
                                                      const ScrollTuning& tuning, const FocusFn& focus,
                                                      LoopEnv& env);

// Anchor of the pointer, in 64-bit so no page-supplied x, y can overflow, then kept inside the
// signed 32-bit desktop space.
std::pair<int32_t, int32_t> anchor_point(int32_t x, int32_t y, uint32_t width, uint32_t height);

// "[(120, 0.9125), (130, 1.0)]" of the first eight candidates.
std::string candidate_list_text(const std::vector<OverlapCandidate>& candidates);

}  // namespace vorn::scrolling::shared
