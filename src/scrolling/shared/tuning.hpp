#pragma once
// The tuning record of one capture: the platform's detector operations and constants.
#include <cstdint>
#include <functional>

#include "scrolling/shared/frame.hpp"

namespace vorn::scrolling::shared {

// Column range used for the analysis; always inside the frame.
struct ContentBand {
  uint32_t x = 0;
  uint32_t width = 0;
  bool operator==(const ContentBand&) const = default;
};

struct ScrollTuning {
  std::function<uint32_t(const FrameView& prev, const FrameView& curr, uint32_t w, uint32_t h)> static_top_fn;
  std::function<ContentBand(const FrameView& prev, const FrameView& curr, uint32_t w, uint32_t h)> content_band_fn;
  double tie_tolerance = 0.015;
  double min_row_texture = 32.0;
  float target_scroll_fraction = 0.52f;
  uint32_t sample_rows = 12;
};

}  // namespace vorn::scrolling::shared
