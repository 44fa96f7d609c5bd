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

// The join of two frames' images at which every compared row agrees, each channel within ±24.
// Similar lines (numbered lines, ls -l output) pass the sampled score at a wrong overlap; only
// every row of every compared column tells them apart. A few rows at either end of the overlap
// may differ: the frame's own fixed rows (a border, a pager's status line) that the content
// moves behind.
struct MatchingJoin {
  uint32_t overlap = 0;       // h: nothing moved
  uint32_t fixed_bottom = 0;  // trailing overlap rows where the previous frame shows fixed rows
  uint32_t agreeing = 0;      // overlaps at which the rows agree; the join holds only at 1
  bool found() const { return agreeing == 1; }
};

// What changes without scrolling and is left out of the comparison: the columns at the left and
// right edges where scroll bars sit (a thumb moves, an overlay bar fades in and out) and the rows
// under the parked pointer (a hover highlight follows whatever row lies there), in either frame.
struct JoinMask {
  uint32_t left = 0, right = 0;
  uint32_t hover_from = 0, hover_to = 0;  // rows of the images; empty when equal
  // Further columns left out (1), when not empty: those that stayed as they were (a side pane).
  std::vector<uint8_t> fixed_columns;
  bool hovered(uint32_t y) const { return y >= hover_from && y < hover_to; }
};
// The edges only: 12 columns each side of images 64 wide or more.
JoinMask edge_mask(uint32_t w);
// Marks the columns inside the mask's edges where every row of the two images agrees in place,
// as a side pane's do while the content beside it scrolls; leaves the mask alone when fewer
// than a few columns would stay compared.
void mark_fixed_columns(JoinMask& mask, const FrameView& first, const FrameView& second, uint32_t w, uint32_t h);

// Every pixel of both frames agrees: a sampled test takes a frame that moved sparse text by a
// line for one that stayed.
bool frames_agree(const FrameView& a, const FrameView& b);
MatchingJoin find_matching_join(const FrameView& first, const FrameView& second, uint32_t w, uint32_t h);
MatchingJoin find_matching_join(const FrameView& first, const FrameView& second, uint32_t w, uint32_t h,
                                const JoinMask& mask);

}  // namespace vorn::scrolling::shared
