// Per-pass analysis of the scrolling capture and the cost of growing its composite, each as a
// ratio to a plain copy measured in the same run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "scrolling/linux/capture.hpp"
#include "scrolling/linux/detectors.hpp"
#include "scrolling/shared/composite.hpp"
#include "scrolling/shared/overlap.hpp"

using namespace vorn::scrolling;
using shared::Frame;
using shared::FrameView;
using Clock = std::chrono::steady_clock;

namespace {

Frame page(uint32_t w, uint32_t h, uint32_t seed) {
  Frame f(w, h);
  // Sets the fourth byte of each pixel to 255 too, so the glyphs below only write the first three.
  std::memset(f.pixels.data(), 255, f.pixels.size());
  std::mt19937 rng(seed);
  // Text rows start 18 to 23 pixels apart, and the y + 16 bound keeps a 12-row glyph inside the
  // frame. The uneven steps make one stretch of the page differ from the next.
  for (uint32_t y = 8; y + 16 < h; y += 18 + rng() % 6) {
    // w must be above 200, since the unsigned w - 200 would wrap otherwise. For w = 1920 a glyph
    // starts below x = 1708.
    for (uint32_t x = 40 + rng() % 20; x + 12 < w - 200;) {
      // Glyphs are 4 to 10 pixels wide. The | 1 keeps column 0 set, so each has a full left stem
      // besides its one full row.
      const uint32_t gw = 4 + rng() % 7, mask = rng() | 1, bar = rng() % 12;
      for (uint32_t gy = 0; gy < 12; ++gy)
        for (uint32_t gx = 0; gx < gw; ++gx)
          if (((mask >> gx) & 1) || gy == bar) {
            uint8_t* p = f.px(x + gx, y + gy);
            p[0] = p[1] = 30;
            p[2] = 60;
          }
      x += gw + 2;
    }
  }
  return f;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// What one pass of the loop does between two grabs.
uint32_t analyse(const shared::ScrollTuning& tuning, const FrameView& prev, const FrameView& curr) {
  const uint32_t W = curr.width, H = curr.height;
  // Capped at H - 1, so at least one row is left to analyse even if the whole frame looks static.
  const uint32_t S = std::min(tuning.static_top_fn(prev, curr, W, H), H - 1);
  const uint32_t h = H - S;
  const FrameView analysis = curr.sub(0, S, W, h);
  const auto band = tuning.content_band_fn(prev, analysis, W, h);
  // Both views lose the same static top and keep the same columns; curr already lost its top in
  // analysis, so only prev is cut at S here.
  const FrameView cb = analysis.sub(band.x, 0, band.width, h), pb = prev.sub(band.x, S, band.width, h);
  return shared::find_overlap(tuning, pb, cb, band.width, h, [](std::string_view) {}).overlap;
}

// The two frames are windows on one page, h / 2 + 7 rows apart. For h = 1000 the second starts at
// row 507, so 493 rows are common to both, a figure to hold the printed overlap against.
void bench_analysis(uint32_t w, uint32_t h) {
  const Frame doc = page(w, h * 2, 1);
  const Frame prev = shared::copy_of(doc.view().sub(0, 0, w, h));
  const Frame curr = shared::copy_of(doc.view().sub(0, h / 2 + 7, w, h));
  const auto tuning = linux::linux_tuning();
  const int runs = 20;
  uint32_t overlap = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) overlap = analyse(tuning, prev.view(), curr.view());
  const double pass = ms_since(t0) / runs;
  t0 = Clock::now();
  for (int i = 0; i < runs; ++i) {
    Frame copy = curr;
    // Reading a byte gives the copy a use, so it can't be dropped as dead work. That byte lies in
    // the white margin and is 255, so nothing is printed.
    if (copy.pixels[5] == 7) std::puts("");
  }
  const double copy = ms_since(t0) / runs;
  std::printf("scrolling analysis %ux%u: %.2f ms per pass (overlap %u), one frame copy %.2f ms, ratio %.1f\n", w, h,
              pass, overlap, copy, pass / copy);
}

void bench_append() {
  const uint32_t w = 1920, h = 1000;
  const Frame frame = page(w, h, 2);
  shared::ScrollComposite comp(frame.view());
  while (comp.height() < 30000) (void)comp.append_rows(frame.view(), 400, 400);
  // Taken before the timed append, as the rows a full copy would have to move; at least 30000 by
  // now.
  const uint32_t before = comp.height();
  auto t0 = Clock::now();
  (void)comp.append_rows(frame.view(), 400, 400);
  const double append = ms_since(t0);
  // The naive form: a new composite image that copies all old rows, per append.
  t0 = Clock::now();
  // Sized for the height after the append, but only the old rows are copied. Allocation and zero
  // fill count towards the time, as they would for a new image.
  std::vector<uint8_t> fresh(std::size_t{w} * 4 * comp.height());
  std::memcpy(fresh.data(), comp.pixels(), std::size_t{w} * 4 * before);
  const double recopy = ms_since(t0);
  std::printf("scrolling append at %u rows: %.2f ms (+%u rows), full re-copy %.2f ms, ratio %.3f\n", before, append,
              comp.height() - before, recopy, append / recopy);
}

}  // namespace

int main() {
  bench_analysis(1920, 1000);
  bench_analysis(2560, 1440);
  bench_append();
  return 0;
}
