#pragma once
// Pixel measures that compare frames: row similarity, pixel gradient, the identical-frame test
// and sharpness; and the single-precision fraction rule shared by the detectors and the loop.
#include <cstdint>

#include "scrolling/shared/frame.hpp"

namespace vorn::scrolling::shared {

// v converted to f32, times the f32 constant, truncated toward zero into u32 (saturating).
uint32_t fraction_of(uint32_t v, float fraction);

uint32_t pixel_gradient(const FrameView& frame, uint32_t x, uint32_t y);
double row_similarity(const FrameView& a, uint32_t row_a, const FrameView& b, uint32_t row_b, uint32_t width);
bool frames_identical(const FrameView& a, const FrameView& b, uint32_t width, uint32_t height);
double frame_sharpness(const FrameView& frame);

}  // namespace vorn::scrolling::shared
