#pragma once
// How many rows of the new frame repeat the bottom of the previous one.
#include <cstdint>
#include <functional>
#include <vector>

#include "scrolling/shared/frame.hpp"
#include "scrolling/shared/text.hpp"
#include "scrolling/shared/tuning.hpp"

namespace vorn::scrolling::shared {

struct OverlapCandidate {
  uint32_t overlap = 0;
  double score = 0.0;
};

struct OverlapRangeResult {
  double best_score = 0.0;
  uint32_t best_overlap = 0;
  std::vector<OverlapCandidate> candidates;
};

struct OverlapSearchResult {
  std::vector<OverlapCandidate> candidates;
  double best_score = 0.0;
  uint32_t overlap = 0;
};

double calculate_overlap_score(uint32_t sample_rows, const FrameView& first, const FrameView& second, uint32_t w,
                               uint32_t h, uint32_t overlap, double min_row_texture);

OverlapRangeResult search_overlap_range(const ScrollTuning& tuning, const FrameView& first, const FrameView& second,
                                        uint32_t w, uint32_t h, uint32_t start, uint32_t end,
                                        const LineSink& out = stderr_sink());

OverlapSearchResult find_overlap(const ScrollTuning& tuning, const FrameView& first, const FrameView& second,
                                 uint32_t w, uint32_t h, const LineSink& out = stderr_sink());

// The range and whole searches over any scoring of a candidate overlap, so their tie, refinement
// and range rules can be checked with scripted scores.
using OverlapScorer = std::function<double(uint32_t overlap)>;
OverlapRangeResult search_range_with(const OverlapScorer& score, double tie_tolerance, uint32_t start, uint32_t end,
                                     const LineSink& out);
OverlapSearchResult find_overlap_with(const OverlapScorer& score, double tie_tolerance, uint32_t h,
                                      const LineSink& out);

// The join of two band images that holds pixel for pixel. Similar lines (numbered lines, ls -l
// output) pass the sampled score at a wrong overlap; only every row of every column tells them
// apart. A few rows at either end of the overlap may differ: the frame's own fixed rows (a
// border, a pager's status line) that the content moves behind.
struct CertainJoin {
  uint32_t overlap = 0;       // h: nothing moved
  uint32_t fixed_bottom = 0;  // trailing overlap rows where the previous frame shows fixed rows
  uint32_t agreeing = 0;      // overlaps at which the rows agree; the join is certain only at 1
  bool certain() const { return agreeing == 1; }
};
// Every pixel of both frames agrees: the sampled identical-frame test alone takes a frame that
// moved sparse text by a line for one that stayed.
bool frames_agree(const FrameView& a, const FrameView& b);
CertainJoin find_certain_join(const FrameView& first, const FrameView& second, uint32_t w, uint32_t h);

}  // namespace vorn::scrolling::shared
