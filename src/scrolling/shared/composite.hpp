#pragma once
// The tall image a capture grows: new rows go below it with a short blended seam.
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "scrolling/shared/frame.hpp"

namespace vorn::scrolling::shared {

class ScrollComposite {
 public:
  explicit ScrollComposite(const FrameView& first);

  // Rows s .. H-1 of the frame go below the image; the last min(4, u, Hc, H) image rows are
  // averaged with the frame rows just above s. Fails only when memory runs out; the image is
  // then unchanged.
  Status append_rows(const FrameView& frame, uint32_t start_row, uint32_t overlap_used);
  // Takes back the last rows: the previous frame's fixed bottom rows, which the next frame shows
  // the content behind.
  void drop_bottom_rows(uint32_t rows);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t frames() const { return frames_; }
  const uint8_t* pixels() const { return pixels_.data(); }
  FrameView view() const { return FrameView{pixels_.data(), width_, height_, std::size_t{width_} * 4}; }

 private:
  Status grow(const FrameView& frame, uint32_t start_row, uint32_t seam_rows);

  // Rows are packed at width_ * 4 bytes; the buffer grows geometrically so an append copies
  // only the new rows, not the whole composite.
  std::vector<uint8_t> pixels_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t frames_ = 1;
};

}  // namespace vorn::scrolling::shared
