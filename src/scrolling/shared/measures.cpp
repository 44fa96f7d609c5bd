/*
 * Compares frames by sampling pixels rather than reading all of them. Pixel gradients feed the row
 * similarity, which in turn feeds the identical-frame test; sharpness works on brightness alone.
 * The functions keep no state, and pixels are read from the views in place.
 */
#include "scrolling/shared/measures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vorn::scrolling::shared {

uint32_t fraction_of(uint32_t v, float fraction) {
  // volatile keeps the product in single precision whatever the compiler's evaluation width.
  volatile float product = static_cast<float>(v) * fraction;
  float p = product;
  // The negated test also catches NaN, which like a negative product must not reach the integer
  // cast.
  if (!(p > 0.0f)) return 0;
  // The limit is 2^32, because a float can't hold UINT32_MAX exactly; casting a value this large
  // would be undefined.
  if (p >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(p);
}

namespace {
inline int adiff(uint8_t a, uint8_t b) { return std::abs(static_cast<int>(a) - static_cast<int>(b)); }
}  // namespace

// Sums the red, green and blue differences to the left and upper neighbours, so the result lies
// between 0 and 1530. A neighbour outside the view adds nothing, and pixel (0, 0) gives 0.
uint32_t pixel_gradient(const FrameView& f, uint32_t x, uint32_t y) {
  const uint8_t* p = f.px(x, y);
  uint32_t g = 0;
  if (x > 0) {
    const uint8_t* l = p - 4;
    g += adiff(p[0], l[0]) + adiff(p[1], l[1]) + adiff(p[2], l[2]);
  }
  if (y > 0) {
    const uint8_t* u = p - f.stride;
    g += adiff(p[0], u[0]) + adiff(p[1], u[1]) + adiff(p[2], u[2]);
  }
  return g;
}

// Averages the share of samples with a close colour and the share with a close gradient. At width
// 600 the step is 4, giving 150 samples; if all match in colour but 75 in gradient, the result is
// 0.75. Rows and columns past a view's end are clamped to its last one.
double row_similarity(const FrameView& a, uint32_t row_a, const FrameView& b, uint32_t row_b, uint32_t width) {
  if (width == 0 || a.width == 0 || b.width == 0 || a.height == 0 || b.height == 0) return 0.0;
  const uint32_t step = std::max<uint32_t>(1, width / 150);
  const uint32_t ya = std::min(row_a, a.height - 1);
  const uint32_t yb = std::min(row_b, b.height - 1);
  uint32_t samples = 0, colour = 0, gradient = 0;
  for (uint64_t x = 0; x < width; x += step) {
    const uint32_t xa = std::min<uint32_t>(static_cast<uint32_t>(x), a.width - 1);
    const uint32_t xb = std::min<uint32_t>(static_cast<uint32_t>(x), b.width - 1);
    const uint8_t* pa = a.px(xa, ya);
    const uint8_t* pb = b.px(xb, yb);
    ++samples;
    if (adiff(pa[0], pb[0]) <= 19 && adiff(pa[1], pb[1]) <= 19 && adiff(pa[2], pb[2]) <= 19) ++colour;
    const int ga = static_cast<int>(pixel_gradient(a, xa, ya));
    const int gb = static_cast<int>(pixel_gradient(b, xb, yb));
    if (std::abs(ga - gb) <= 49) ++gradient;
  }
  const double n = samples;
  return 0.5 * (static_cast<double>(colour) / n + static_cast<double>(gradient) / n);
}

// Compares up to ten evenly spaced rows, each of which must reach 0.95. Height 95 gives a stride
// of 9 and rows 0, 9, ... 81.
bool frames_identical(const FrameView& a, const FrameView& b, uint32_t width, uint32_t height) {
  if (height == 0) return true;
  const uint32_t n = std::min<uint32_t>(height, 10);
  const uint32_t stride = height / n;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t row = i * stride;
    if (row_similarity(a, row, b, row, width) < 0.95) return false;
  }
  return true;
}

// Mean strength of the brightness change between a grid point and its four neighbours one grid
// step away; at width 960 that is 10 pixels. The loops start and stop one step inside the edges,
// so the neighbours stay in the view.
double frame_sharpness(const FrameView& f) {
  if (f.width < 3 || f.height < 3) return 0.0;
  const uint32_t sx = std::max<uint32_t>(1, f.width / 96);
  const uint32_t sy = std::max<uint32_t>(1, f.height / 96);
  auto luma = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = f.px(x, y);
    volatile float rg = 0.2126f * static_cast<float>(p[0]) + 0.7152f * static_cast<float>(p[1]);
    volatile float l = rg + 0.0722f * static_cast<float>(p[2]);
    return static_cast<float>(l);
  };
  double sum = 0.0;
  uint64_t count = 0;
  for (uint32_t y = sy; y < f.height - sy; y += sy) {
    for (uint32_t x = sx; x < f.width - sx; x += sx) {
      volatile float v = 4.0f * luma(x, y);
      v = v - luma(x - sx, y);
      v = v - luma(x + sx, y);
      v = v - luma(x, y - sy);
      v = v - luma(x, y + sy);
      sum += std::fabs(static_cast<double>(static_cast<float>(v)));
      ++count;
    }
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace vorn::scrolling::shared
