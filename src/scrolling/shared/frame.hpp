#pragma once
// Frames of a scrolling capture: owned RGBA buffers, and views into them so the analysis of a
// pass reads sub-rectangles in place instead of copying them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::scrolling::shared {

struct FrameView {
  const uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next

  const uint8_t* row(uint32_t y) const { return data + static_cast<std::size_t>(y) * stride; }
  const uint8_t* px(uint32_t x, uint32_t y) const { return row(y) + static_cast<std::size_t>(x) * 4; }
  // Sub-rectangle, cut to this view's own size.
  FrameView sub(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
    FrameView v;
    if (x >= width || y >= height) return FrameView{data, 0, 0, stride};
    v.data = px(x, y);
    v.width = w < width - x ? w : width - x;
    v.height = h < height - y ? h : height - y;
    v.stride = stride;
    return v;
  }
};

struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, rows without gaps

  Frame() = default;
  Frame(uint32_t w, uint32_t h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4) {}
  Frame(uint32_t w, uint32_t h, std::vector<uint8_t> px) : width(w), height(h), pixels(std::move(px)) {}

  FrameView view() const { return FrameView{pixels.data(), width, height, static_cast<std::size_t>(width) * 4}; }
  uint8_t* px(uint32_t x, uint32_t y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
  const uint8_t* px(uint32_t x, uint32_t y) const { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// Owned copy of a view (debug frames, crops handed out of a grab).
Frame copy_of(const FrameView& v);

}  // namespace vorn::scrolling::shared
