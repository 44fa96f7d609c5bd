/*
 * Builds, crops, scales, composites and converts 8-bit pixel buffers, and recognises the format of
 * encoded bytes or of a file name. Encoded input is identified by its leading bytes, decoded in
 * its own channel count and, where RGBA is wanted, expanded by to_rgba. make_image, from_rgba and
 * resize_triangle size their buffers through checked_byte_size before allocating, and report
 * refusals as Result errors. Crop and paste have no error path: they clip the rectangle and may
 * end up doing nothing. No state is shared between calls.
 */
#include "platform/image/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::platform::image {

Result<size_t> checked_byte_size(uint64_t width, uint64_t height, uint32_t channels) {
  // Dividing the maximum keeps the test itself from wrapping, and the zero check guards the
  // division. A zero dimension is no error and yields 0 bytes. 65536x4096 is exactly 2^28 pixels
  // and passes; 65537x4096 is refused.
  if (width != 0 && height > std::numeric_limits<uint64_t>::max() / width)
    return err("Image size " + std::to_string(width) + "x" + std::to_string(height) + " overflows");
  uint64_t pixels = width * height;
  if (pixels > kMaxPixels)
    return err("Image size " + std::to_string(width) + "x" + std::to_string(height) +
               " exceeds the limit of " + std::to_string(kMaxPixels) + " pixels");
  uint64_t bytes = pixels * channels;  // cannot overflow: pixels <= 2^28
  if (bytes > std::numeric_limits<size_t>::max()) return err("Image too large for memory");
  return static_cast<size_t>(bytes);
}

Result<Image> make_image(uint32_t width, uint32_t height, uint8_t fill) {
  auto size = checked_byte_size(width, height);
  if (!size) return err(size.error());
  Image img;
  img.width = width;
  img.height = height;
  // Even a size under the cap may not be available, so allocation failure becomes an ordinary
  // error here.
  try {
    img.pixels.assign(*size, fill);
  } catch (const std::bad_alloc&) {
    return err("Out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " image");
  }
  return img;
}

Result<Image> from_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  auto size = checked_byte_size(width, height);
  if (!size) return err(size.error());
  // The match must be exact, because row() derives addresses from the dimensions and relies on
  // width*height*4 bytes being there.
  if (rgba.size() != *size)
    return err("RGBA buffer holds " + std::to_string(rgba.size()) + " bytes, expected " + std::to_string(*size));
  Image img;
  img.width = width;
  img.height = height;
  img.pixels.assign(rgba.begin(), rgba.end());
  return img;
}

Image crop(const Image& src, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  Image out;
  // The origin is clamped first so that the unsigned subtractions below cannot wrap. With a source
  // 100 wide, x=90 and width=30 give 10 columns; x=150 becomes 100, leaves width 0 and returns an
  // empty image.
  x = std::min(x, src.width);
  y = std::min(y, src.height);
  width = std::min(width, src.width - x);
  height = std::min(height, src.height - y);
  if (width == 0 || height == 0) return out;
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t(width) * height * 4);
  // Rows are copied singly because source and output have different strides.
  for (uint32_t r = 0; r < height; ++r)
    std::memcpy(out.row(r), src.row(y + r) + size_t(x) * 4, size_t(width) * 4);
  return out;
}

namespace {

// Tap lists of a tent filter from n_in samples onto n_out samples.
struct Taps {
  // First input sample for each output; its taps are the contiguous run from there.
  std::vector<uint32_t> start;
  std::vector<uint32_t> count;
  std::vector<float> weights;  // count[i] weights per output, packed
  // Where each output's weights begin in the packed list; needed because counts differ, for
  // instance near the borders.
  std::vector<size_t> offset;
};

Taps make_taps(uint32_t n_in, uint32_t n_out) {
  Taps t;
  t.start.resize(n_out);
  t.count.resize(n_out);
  t.offset.resize(n_out);
  const double ratio = double(n_in) / double(n_out);
  const double scale = std::max(1.0, ratio);  // widen the kernel when shrinking
  const double support = scale;               // tent radius 1 in filter units
  for (uint32_t i = 0; i < n_out; ++i) {
    // Sample centres lie at half-integers. Shrinking 4 to 2, output 0 has centre 1.0 and scale 2,
    // so it covers samples 0 to 2 with raw weights 0.75, 0.75 and 0.25, which normalise to about
    // 0.43, 0.43 and 0.14.
    double center = (i + 0.5) * ratio;
    int64_t lo = std::max<int64_t>(0, int64_t(std::floor(center - support)));
    int64_t hi = std::min<int64_t>(n_in, int64_t(std::ceil(center + support)));
    t.offset[i] = t.weights.size();
    double sum = 0;
    size_t first = t.weights.size();
    for (int64_t j = lo; j < hi; ++j) {
      double w = 1.0 - std::abs((double(j) + 0.5 - center) / scale);
      // Rounding the range outwards can include samples beyond the tent, which would otherwise
      // weigh negative.
      if (w < 0) w = 0;
      t.weights.push_back(float(w));
      sum += w;
    }
    if (sum <= 0) {  // degenerate: take the nearest sample
      // Drops the zero weights just pushed, so the packed list stays in step with count.
      t.weights.resize(first);
      lo = std::min<int64_t>(int64_t(center), int64_t(n_in) - 1);
      hi = lo + 1;
      t.weights.push_back(1.0f);
      sum = 1;
    }
    // Dividing by the sum keeps flat areas at their brightness, also at borders where part of the
    // tent is cut off.
    for (size_t k = first; k < t.weights.size(); ++k) t.weights[k] = float(t.weights[k] / sum);
    t.start[i] = uint32_t(lo);
    t.count[i] = uint32_t(hi - lo);
  }
  return t;
}

inline uint8_t clamp_u8(float v) {
  v = std::round(v);
  // The range is tested before the cast, since converting an out-of-range float to uint8_t is
  // undefined.
  return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v);
}

}  // namespace

Result<Image> resize_triangle(const Image& src, uint32_t width, uint32_t height) {
  if (src.empty()) return err("Cannot resize an empty image");
  auto out = make_image(width, height);
  if (!out) return out;
  // At equal size the filter would give each pixel weight 1 and its neighbours 0, so copying gives
  // the same result without the two passes.
  if (width == src.width && height == src.height) {
    out->pixels = src.pixels;
    return out;
  }
  // The intermediate has the new width but the old height, so it can break the cap when source and
  // target both fit: 100x65536 to 65536x100 would need 65536x65536.
  auto mid_size = checked_byte_size(width, src.height);
  if (!mid_size) return err(mid_size.error());
  // Horizontal pass into floats, then vertical pass.
  Taps tx = make_taps(src.width, width);
  // Holds one float per channel, so the byte count serves as the element count. Values stay
  // unrounded until the vertical pass ends, so rounding happens once.
  std::vector<float> mid(*mid_size);
  for (uint32_t y = 0; y < src.height; ++y) {
    const uint8_t* in = src.row(y);
    float* o = mid.data() + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float* w = tx.weights.data() + tx.offset[x];
      const uint8_t* p = in + size_t(tx.start[x]) * 4;
      for (uint32_t k = 0; k < tx.count[x]; ++k, p += 4)
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      for (int c = 0; c < 4; ++c) o[size_t(x) * 4 + c] = acc[c];
    }
  }
  Taps ty = make_taps(src.height, height);
  const size_t stride = size_t(width) * 4;
  std::vector<float> acc(stride);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = ty.weights.data() + ty.offset[y];
    // Adds whole weighted rows into acc, which walks memory in order rather than down each column.
    for (uint32_t k = 0; k < ty.count[y]; ++k) {
      const float* r = mid.data() + size_t(ty.start[y] + k) * stride;
      for (size_t i = 0; i < stride; ++i) acc[i] += w[k] * r[i];
    }
    uint8_t* o = out->row(y);
    for (size_t i = 0; i < stride; ++i) o[i] = clamp_u8(acc[i]);
  }
  return out;
}

namespace {

struct Clip {
  uint32_t sx, sy, dx, dy, w, h;
  bool empty;
};

// Overlap of src placed at (x, y) with dst, in 64-bit so large offsets cannot wrap.
Clip clip(const Image& dst, const Image& src, int64_t x, int64_t y) {
  // A source 50 wide placed at x=-20 on a destination 100 wide gives left 0 and right 30: 30
  // columns, read from source column 20 and written from column 0.
  int64_t left = std::max<int64_t>(0, x), top = std::max<int64_t>(0, y);
  int64_t right = std::min<int64_t>(dst.width, x + int64_t(src.width));
  int64_t bottom = std::min<int64_t>(dst.height, y + int64_t(src.height));
  if (left >= right || top >= bottom) return {0, 0, 0, 0, 0, 0, true};
  return {uint32_t(left - x), uint32_t(top - y), uint32_t(left), uint32_t(top), uint32_t(right - left),
          uint32_t(bottom - top), false};
}

}  // namespace

void paste_over(Image& dst, const Image& src, int64_t x, int64_t y) {
  Clip c = clip(dst, src, x, y);
  if (c.empty) return;
  for (uint32_t r = 0; r < c.h; ++r) {
    const uint8_t* s = src.row(c.sy + r) + size_t(c.sx) * 4;
    uint8_t* d = dst.row(c.dy + r) + size_t(c.dx) * 4;
    for (uint32_t i = 0; i < c.w; ++i, s += 4, d += 4) {
      uint32_t sa = s[3];
      if (sa == 255) {
        std::memcpy(d, s, 4);
        continue;
      }
      // Leaves the destination untouched and also keeps ao above zero for the division below.
      if (sa == 0) continue;
      // Straight-alpha source over destination.
      float as = sa / 255.0f, ad = d[3] / 255.0f;
      // Colour is divided by the combined alpha because the result is stored unpremultiplied.
      // Value 200 at alpha 128 over an opaque 100 gives about 150.2, stored as 150 with alpha 255.
      float ao = as + ad * (1 - as);
      for (int ch = 0; ch < 3; ++ch) {
        float v = (s[ch] * as + d[ch] * ad * (1 - as)) / ao;
        d[ch] = clamp_u8(v);
      }
      d[3] = clamp_u8(ao * 255.0f);
    }
  }
}

// Alpha is copied along with colour, so transparent source pixels replace what was there. memcpy
// requires that src and dst do not share pixels.
void paste_copy(Image& dst, const Image& src, int64_t x, int64_t y) {
  Clip c = clip(dst, src, x, y);
  if (c.empty) return;
  for (uint32_t r = 0; r < c.h; ++r)
    std::memcpy(dst.row(c.dy + r) + size_t(c.dx) * 4, src.row(c.sy + r) + size_t(c.sx) * 4, size_t(c.w) * 4);
}

Image to_rgba(Decoded&& d) {
  // Four-channel data already has the right layout, so its buffer is moved out of d; other counts
  // need a new buffer.
  if (d.channels == 4) {
    Image img;
    img.width = d.width;
    img.height = d.height;
    img.pixels = std::move(d.data);
    return img;
  }
  return to_rgba(static_cast<const Decoded&>(d));
}

Image to_rgba(const Decoded& d) {
  Image img;
  img.width = d.width;
  img.height = d.height;
  // Relies on d.data holding width*height*channels bytes; nothing here checks it. Gray is repeated
  // into three channels, and missing alpha becomes 255.
  const size_t n = size_t(d.width) * d.height;
  img.pixels.resize(n * 4);
  const uint8_t* s = d.data.data();
  uint8_t* o = img.pixels.data();
  for (size_t i = 0; i < n; ++i, o += 4) {
    switch (d.channels) {
      case 1: o[0] = o[1] = o[2] = s[i]; o[3] = 255; break;
      case 2: o[0] = o[1] = o[2] = s[i * 2]; o[3] = s[i * 2 + 1]; break;
      case 3: o[0] = s[i * 3]; o[1] = s[i * 3 + 1]; o[2] = s[i * 3 + 2]; o[3] = 255; break;
      default: std::memcpy(o, s + i * 4, 4); break;
    }
  }
  return img;
}

std::vector<uint8_t> to_rgb(const Decoded& d) {
  const size_t n = size_t(d.width) * d.height;
  std::vector<uint8_t> out(n * 3);
  const uint8_t* s = d.data.data();
  for (size_t i = 0; i < n; ++i) {
    uint8_t* o = out.data() + i * 3;
    switch (d.channels) {
      case 1: o[0] = o[1] = o[2] = s[i]; break;
      case 2: o[0] = o[1] = o[2] = s[i * 2]; break;
      case 3: std::memcpy(o, s + i * 3, 3); break;
      // Copies three of every four bytes, which skips alpha.
      default: std::memcpy(o, s + i * 4, 3); break;
    }
  }
  return out;
}

const char* format_name(Format f) {
  switch (f) {
    case Format::Png: return "PNG";
    case Format::Jpeg: return "JPEG";
    case Format::Webp: return "WebP";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

Result<Format> sniff_format(std::span<const uint8_t> b) {
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Each length test comes before the byte reads, so short or empty input falls through to the
  // error.
  if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return Format::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are not compared.
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return Format::Webp;
  return err("The image format could not be determined");
}

Result<Format> format_from_extension(const std::string& path) {
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory, as in "shots.d/one", and is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return err("The image format could not be determined from the file extension");
  std::string ext = path.substr(dot + 1);
  // tolower is undefined for negative values, which a plain char can hold.
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return Format::Png;
  if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
  if (ext == "webp") return Format::Webp;
  return err("The file extension ." + ext + " was not recognized as an image format");
}

Result<Decoded> decode(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  auto f = sniff_format(bytes);
  if (!f) return err(f.error());
  return decode_as(bytes, *f, max_pixels);
}

Result<Image> decode_rgba(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  auto d = decode(bytes, max_pixels);
  if (!d) return err(d.error());
  // Moving selects the overload that reuses a four-channel buffer.
  return to_rgba(std::move(d.value()));
}

Result<std::vector<uint8_t>> encode_png(const Image& img, const PngOptions& opts) {
  return encode_png(img.pixels.data(), img.width, img.height, 4, opts);
}

Result<std::vector<uint8_t>> encode_png(const Decoded& img, const PngOptions& opts) {
  return encode_png(img.data.data(), img.width, img.height, img.channels, opts);
}

Result<std::vector<uint8_t>> encode_webp_lossless(const Image& img) {
  Decoded d;
  d.width = img.width;
  d.height = img.height;
  d.channels = 4;
  // Copies the pixels, since img is const and Decoded owns its data.
  d.data = img.pixels;
  return encode_webp_lossless(d);
}

}  // namespace vorn::platform::image
