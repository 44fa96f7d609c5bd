#pragma once
// RGBA pixel buffers and the codecs the capture paths use (libpng, libjpeg, libwebp).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vorn::platform::image {

// Refuse anything larger before allocating or decoding: room for a very tall scrolling capture
// (e.g. 3840 wide x 65536 tall) while keeping one buffer under 1 GiB.
inline constexpr uint64_t kMaxPixels = 256ull * 1024 * 1024;

// width * height * channels, refused when it overflows or exceeds the pixel cap.
Result<size_t> checked_byte_size(uint64_t width, uint64_t height, uint32_t channels = 4);

// 8-bit RGBA, rows top to bottom without padding.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  bool empty() const { return width == 0 || height == 0; }
  uint8_t* row(uint32_t y) { return pixels.data() + size_t(y) * width * 4; }
  const uint8_t* row(uint32_t y) const { return pixels.data() + size_t(y) * width * 4; }
};

// Every byte set to `fill` (0 = transparent black, 0xFF = opaque white).
Result<Image> make_image(uint32_t width, uint32_t height, uint8_t fill = 0);
// Copies caller pixels (RGBA, width*height*4 bytes) after checking the size.
Result<Image> from_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

// The rectangle clamped to the image; may be empty.
Image crop(const Image& src, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// Triangle (bilinear) filter, separable, like a tent kernel scaled to the reduction factor.
Result<Image> resize_triangle(const Image& src, uint32_t width, uint32_t height);
// Source-over blend of src onto dst with src's top-left at (x, y); clipped to dst.
void paste_over(Image& dst, const Image& src, int64_t x, int64_t y);
// Plain copy (no blending) of src onto dst at (x, y); clipped to dst.
void paste_copy(Image& dst, const Image& src, int64_t x, int64_t y);

// An 8-bit image in the pixel format it was decoded with (1 gray, 2 gray+alpha, 3 RGB, 4 RGBA).
struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 4;
  std::vector<uint8_t> data;
};

Image to_rgba(const Decoded& d);
Image to_rgba(Decoded&& d);
// RGB with any alpha dropped (not blended).
std::vector<uint8_t> to_rgb(const Decoded& d);

enum class Format { Png, Jpeg, Webp };
const char* format_name(Format f);
// From the leading bytes.
Result<Format> sniff_format(std::span<const uint8_t> bytes);
// From a file name's extension (case-insensitive): png, jpg/jpeg, webp.
Result<Format> format_from_extension(const std::string& path);

// Decoding refuses a declared size over max_pixels before touching pixel data.
Result<Decoded> decode(std::span<const uint8_t> bytes, uint64_t max_pixels = kMaxPixels);
Result<Decoded> decode_as(std::span<const uint8_t> bytes, Format format,
                          uint64_t max_pixels = kMaxPixels);
Result<Image> decode_rgba(std::span<const uint8_t> bytes, uint64_t max_pixels = kMaxPixels);

enum class PngFilter { None, Adaptive };
inline constexpr int kPngFastLevel = 1;
struct PngOptions {
  int level = kPngFastLevel;  // zlib level 0..9
  PngFilter filter = PngFilter::Adaptive;
};

Result<std::vector<uint8_t>> encode_png(const uint8_t* data, uint32_t width, uint32_t height,
                                        uint32_t channels, const PngOptions& opts);
Result<std::vector<uint8_t>> encode_png(const Image& img, const PngOptions& opts);
Result<std::vector<uint8_t>> encode_png(const Decoded& img, const PngOptions& opts);
// rgb: width*height*3 bytes; quality 1..100 (clamped).
Result<std::vector<uint8_t>> encode_jpeg(const uint8_t* rgb, uint32_t width, uint32_t height,
                                         int quality);
// Lossless WebP from 3 (RGB) or 4 (RGBA) channels; 1/2 channels are expanded first.
Result<std::vector<uint8_t>> encode_webp_lossless(const Decoded& img);
Result<std::vector<uint8_t>> encode_webp_lossless(const Image& img);
// Lossy WebP at a quality of 1 to 100 (clamped).
Result<std::vector<uint8_t>> encode_webp(const Decoded& img, int quality);

}  // namespace vorn::platform::image
