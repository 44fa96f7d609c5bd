/*
 * Keeps the growing image in one tightly packed buffer of four bytes per pixel. An append first
 * settles how many seam rows to blend, then reserves memory, repacks if the frame is narrower,
 * blends and copies. Size and frame count change last, so a failed append leaves them as they
 * were.
 */
#include "scrolling/shared/composite.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vorn::scrolling::shared {

// Copied row by row because the source view may have a stride longer than its visible width.
ScrollComposite::ScrollComposite(const FrameView& first) : width_(first.width), height_(first.height) {
  const std::size_t row_bytes = std::size_t{width_} * 4;
  pixels_.resize(row_bytes * height_);
  for (uint32_t y = 0; y < height_; ++y) std::memcpy(pixels_.data() + row_bytes * y, first.row(y), row_bytes);
}

// With s = 300 and u = 300 on tall images, frame rows 296 to 299 are blended and rows from 300 on
// are added. A start at or past the frame's end succeeds without counting a frame.
Status ScrollComposite::append_rows(const FrameView& frame, uint32_t s, uint32_t u) {
  if (s >= frame.height) return {};
  const uint32_t k = std::min({4u, u, height_, frame.height});
  // The seam reads frame rows s-k .. s-1; with s < k (header-free tiny frames) it takes what exists.
  return grow(frame, s, std::min(k, s));
}

void ScrollComposite::drop_bottom_rows(uint32_t rows) {
  // One row always stays: dropping 150 from a height of 100 removes 99.
  height_ -= std::min(rows, height_ - 1);
  pixels_.resize(std::size_t{width_} * 4 * height_);
}

Status ScrollComposite::grow(const FrameView& frame, uint32_t s, uint32_t k) {
  const uint32_t new_width = std::min(width_, frame.width);
  const uint32_t added = frame.height - s;
  const uint64_t new_height = uint64_t{height_} + added;
  if (new_height > UINT32_MAX) return err("Failed to grow scrolling composite: image too tall");
  const std::size_t new_row = std::size_t{new_width} * 4;
  const std::size_t old_row = std::size_t{width_} * 4;
  const std::size_t needed = new_row * static_cast<std::size_t>(new_height);
  try {
    if (needed > pixels_.capacity()) {
      // Asks for half as much again to spare later reallocations; if that is refused, the exact
      // size is tried before giving up.
      std::size_t want = std::max(needed, pixels_.capacity() + pixels_.capacity() / 2);
      try {
        pixels_.reserve(want);
      } catch (const std::bad_alloc&) {
        pixels_.reserve(needed);
      } catch (const std::length_error&) {
        pixels_.reserve(needed);
      }
    }
  } catch (const std::exception& e) {
    return err(std::string("Failed to grow scrolling composite: ") + e.what());
  }
  uint8_t* base = pixels_.data();
  // Must precede the resize, which could otherwise cut off rows still laid out at the old width.
  // Going from 100 to 90 pixels, row 1 moves from byte 400 to 360, overlapping itself, hence
  // memmove.
  if (new_width < width_) {
    // Narrowing drops the right columns of every row; repack in place, front to back.
    for (uint32_t y = 1; y < height_; ++y) std::memmove(base + new_row * y, base + old_row * y, new_row);
  }
  pixels_.resize(needed);  // within capacity: no reallocation, cannot throw
  base = pixels_.data();
  // Averages round down: 10 and 13 give 11.
  for (uint32_t t = 0; t < k; ++t) {
    uint8_t* dst = base + new_row * (height_ - k + t);
    const uint8_t* src = frame.row(s - k + t);
    for (std::size_t i = 0; i < new_row; ++i)
      dst[i] = static_cast<uint8_t>((static_cast<unsigned>(dst[i]) + src[i]) >> 1);
  }
  for (uint32_t y = 0; y < added; ++y) std::memcpy(base + new_row * (height_ + y), frame.row(s + y), new_row);
  width_ = new_width;
  height_ = static_cast<uint32_t>(new_height);
  ++frames_;
  return {};
}

}  // namespace vorn::scrolling::shared
