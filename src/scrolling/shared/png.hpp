#pragma once
// PNG file bytes of an RGBA image.
#include <cstdint>
#include <vector>

#include "common/result.hpp"

namespace vorn::scrolling::shared {

// Filter None on every row, fastest deflate, no extra chunks. Pixels: width * height * 4 bytes.
Result<std::vector<uint8_t>> encode_png(const uint8_t* pixels, uint32_t width, uint32_t height);
// The PNG library's default compression level and row filters (debug frames).
Result<std::vector<uint8_t>> encode_png_default(const uint8_t* pixels, uint32_t width, uint32_t height);

}  // namespace vorn::scrolling::shared
