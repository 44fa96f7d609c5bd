/*
 * Compares two frames of a scrolling area to find the rows that stay put at the top and the
 * columns that hold content. Content is scored per column, by non-white pixels and horizontal
 * contrast, in each frame separately; the two resulting bands are then intersected, with a centred
 * default when they don't agree. linux_tuning() hands both detectors to the shared loop as
 * function members.
 */
#include "scrolling/linux/detectors.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "scrolling/linux/capture.hpp"
#include "scrolling/shared/measures.hpp"

namespace vorn::scrolling::linux {

using shared::fraction_of;

namespace {
inline int adiff(uint8_t a, uint8_t b) { return std::abs(static_cast<int>(a) - static_cast<int>(b)); }
}  // namespace

uint32_t detect_static_top_rows(const FrameView& prev, const FrameView& curr, uint32_t width, uint32_t height) {
  if (prev.width == 0 || prev.height == 0 || curr.width == 0 || curr.height == 0) return 0;
  // Looks at the top 18% of the height, at most 220 rows: 1000 rows give 180, 1600 give 220.
  // Staying below height leaves at least one row outside the header.
  const uint32_t c = std::min(fraction_of(height, 0.18f), height == 0 ? 0u : height - 1);
  if (c == 0 || width == 0) return 0;
  const uint32_t limit = std::min<uint32_t>(c, 220);
  // About 150 samples a row: a width of 1500 gives step 10 and 150 samples, of which 148 must
  // match to reach 0.985.
  const uint32_t step = std::max<uint32_t>(1, width / 150);
  for (uint32_t y = 0; y < limit; ++y) {
    const uint32_t yp = std::min(y, prev.height - 1);
    const uint32_t yc = std::min(y, curr.height - 1);
    uint32_t samples = 0, matches = 0;
    for (uint64_t x = 0; x < width; x += step) {
      const uint8_t* a = prev.px(std::min<uint32_t>(static_cast<uint32_t>(x), prev.width - 1), yp);
      const uint8_t* b = curr.px(std::min<uint32_t>(static_cast<uint32_t>(x), curr.width - 1), yc);
      ++samples;
      if (adiff(a[0], b[0]) <= 9 && adiff(a[1], b[1]) <= 9 && adiff(a[2], b[2]) <= 9) ++matches;
    }
    const double ratio = static_cast<double>(matches) / static_cast<double>(samples);
    // The first row that differs ends the header, so its index is the count of matching rows above
    // it. Fewer than 24 count as no header.
    if (!(ratio >= 0.985)) return y >= 24 ? y : 0;
  }
  // Every examined row matched, as with two identical frames: the answer is the limit itself, not
  // a measured header end.
  return limit >= 24 ? limit : 0;
}

std::optional<ContentBand> detect_active_content_band(const FrameView& img, uint32_t width, uint32_t height) {
  if (width < 10 || height < 10) return std::nullopt;
  const uint32_t y0 = fraction_of(height, 0.18f);
  const uint64_t y1 = std::min<uint64_t>(std::max<uint64_t>(fraction_of(height, 0.92f), uint64_t{y0} + 1), height);
  const uint64_t step = std::max<uint64_t>(2, (y1 - y0) / 120);
  std::vector<uint32_t> scores(width, 0);
  for (uint64_t y = y0; y < y1; y += step) {
    // Rows and columns are not clamped here, unlike in detect_static_top_rows, so the image must
    // cover width x height.
    const uint8_t* row = img.row(static_cast<uint32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      uint32_t s = (p[0] < 245 || p[1] < 245 || p[2] < 245) ? 12 : 0;
      // The first column has no left neighbour; p[-4] would lie before the row.
      if (x > 0) s += adiff(p[0], p[-4]) + adiff(p[1], p[-3]) + adiff(p[2], p[-2]);
      scores[x] += s;
    }
  }
  const uint32_t highest = *std::max_element(scores.begin(), scores.end());
  if (highest == 0) return std::nullopt;
  // A tenth of the best score, but at least 24, which is two sampled rows of plain non-white
  // pixels.
  const uint32_t threshold = std::max<uint32_t>(24, highest / 10);
  std::optional<uint32_t> left, right;
  for (uint32_t x = 0; x < width; ++x) {
    if (scores[x] >= threshold) {
      if (!left) left = x;
      right = x;
    }
  }
  if (!left || *left >= *right) return std::nullopt;
  // With width 1000 the margin is 25: columns 100 to 899 become 75 to 924, a band of 850, which
  // passes the 52% check below.
  const uint32_t margin = std::max<uint32_t>(12, width / 40);
  const uint32_t start = *left >= margin ? *left - margin : 0;
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(width - 1, uint64_t{*right} + margin));
  const uint32_t band_width = end - start + 1;
  if (band_width < fraction_of(width, 0.52f)) return std::nullopt;
  return ContentBand{start, band_width};
}

ContentBand detect_content_band(const FrameView& prev, const FrameView& curr, uint32_t width, uint32_t height) {
  const uint32_t m = std::min(fraction_of(width, 0.14f), width == 0 ? 0u : width - 1);
  const uint64_t twice = uint64_t{m} * 2;
  const uint32_t default_width = std::max<uint32_t>(1, width >= twice ? static_cast<uint32_t>(width - twice) : 0);
  const ContentBand fallback{m, default_width};
  const auto a = detect_active_content_band(prev, width, height);
  const auto b = detect_active_content_band(curr, width, height);
  if (a && b) {
    const uint64_t lo = std::max(a->x, b->x);
    const uint64_t hi = std::min(uint64_t{a->x} + a->width, uint64_t{b->x} + b->width);
    // Width 1000 gives a default band of 720 from column 140, so the overlap needs 360. Bands 75
    // to 924 and 200 to 899 share 700 columns from 200, and that overlap is returned.
    if (hi > lo && hi - lo >= default_width / 2) return ContentBand{static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - lo)};
  }
  return fallback;
}

shared::ScrollTuning linux_tuning() {
  shared::ScrollTuning t;
  t.static_top_fn = detect_static_top_rows;
  t.content_band_fn = detect_content_band;
  return t;
}

}  // namespace vorn::scrolling::linux
