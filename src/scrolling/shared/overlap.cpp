/*
 * Finds the overlap of two frames in two ways. The scored search rates candidate overlaps from
 * sampled rows, coarsely and then pixel by pixel, and reports 0 when the best score is too weak.
 * The matching join compares all rows outside its allowances, column by column, and counts the
 * overlaps that fit. In both, overlap o lays row h - o + k of the first frame on row k of the
 * second. A join mask starts from the edge columns and can be widened by the fixed columns before
 * the join is searched.
 */
#include "scrolling/shared/overlap.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "scrolling/shared/measures.hpp"

namespace vorn::scrolling::shared {

namespace {

// Mean gradient over roughly 180 or more samples of a wide row, or over each pixel of a narrow
// one. The image must not be empty, since height - 1 and width - 1 would wrap; the scoring
// function checks this first.
double row_texture(const FrameView& img, uint32_t row, uint32_t w) {
  const uint32_t step = std::max<uint32_t>(1, w / 180);
  const uint32_t y = std::min(row, img.height - 1);
  uint64_t sum = 0, n = 0;
  for (uint64_t x = 0; x < w; x += step) {
    sum += pixel_gradient(img, std::min<uint32_t>(static_cast<uint32_t>(x), img.width - 1), y);
    ++n;
  }
  return n == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(n);
}

float percent(uint32_t overlap, uint32_t h) {
  volatile float p = static_cast<float>(overlap) / static_cast<float>(h) * 100.0f;
  return p;
}

// Scores within tau of each other count as a tie, which the larger overlap wins. With tau 0.01 and
// a best of 0.900 at 100 rows, 0.895 at 110 rows is taken, so the stored best score can drop
// slightly.
bool accepts(uint32_t o, double s, uint32_t best_o, double best_s, double tau) {
  return s > best_s + tau || (std::fabs(best_s - s) <= tau && o > best_o);
}

constexpr int kPixelTolerance = 24;
// Fewer agreeing textured rows than this prove nothing about the shift; a shorter agreeing run
// can be two different lines that share a few pixel rows.
constexpr uint32_t kMinEvidenceRows = 6;
constexpr uint32_t kMinRunRows = 16;

// Alpha is left out; one colour channel beyond the tolerance is enough to make the pixels differ.
bool pixels_agree(const uint8_t* a, const uint8_t* b) {
  return std::abs(int{a[0]} - b[0]) <= kPixelTolerance && std::abs(int{a[1]} - b[1]) <= kPixelTolerance &&
         std::abs(int{a[2]} - b[2]) <= kPixelTolerance;
}

// A half-open column range. The skip list is indexed by image column, not from the start of the
// range, so it needs at least as many entries as the range's end.
struct Columns {
  uint32_t from = 0, to = 0;
  const std::vector<uint8_t>* skip = nullptr;
  bool skipped(uint32_t x) const { return skip && (*skip)[x]; }
};

bool rows_agree(const FrameView& a, uint32_t ya, const FrameView& b, uint32_t yb, Columns cols) {
  const uint8_t* pa = a.row(ya);
  const uint8_t* pb = b.row(yb);
  for (uint32_t x = cols.from; x < cols.to; ++x)
    if (!cols.skipped(x) && !pixels_agree(pa + std::size_t{x} * 4, pb + std::size_t{x} * 4)) return false;
  return true;
}

// Compares each pixel with the first compared one, not with its neighbour, so a slow colour ramp
// counts as texture once it drifts more than 24 from the start. Such rows are the evidence for a
// join, as blank rows agree at many overlaps.
bool textured(const FrameView& img, uint32_t y, Columns cols) {
  const uint8_t* p = img.row(y);
  const uint8_t* first = nullptr;
  for (uint32_t x = cols.from; x < cols.to; ++x) {
    if (cols.skipped(x)) continue;
    if (!first) first = p + std::size_t{x} * 4;
    else if (!pixels_agree(first, p + std::size_t{x} * 4)) return true;
  }
  return false;
}

}  // namespace

// Differing sizes count as disagreement, and two empty frames of equal size agree. No column or
// row is masked here.
bool frames_agree(const FrameView& a, const FrameView& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (uint32_t y = 0; y < a.height; ++y)
    if (!rows_agree(a, y, b, y, Columns{0, a.width})) return false;
  return true;
}

JoinMask edge_mask(uint32_t w) {
  // Narrow images lose proportionally less: 64 columns give an edge of 4, 160 give 10, and from
  // 192 on it stays at 12.
  const uint32_t edge = w >= 64 ? std::min<uint32_t>(12, w / 16) : 0;
  return JoinMask{edge, edge, 0, 0};
}

void mark_fixed_columns(JoinMask& mask, const FrameView& first, const FrameView& second, uint32_t w, uint32_t h) {
  w = std::min({w, first.width, second.width});
  h = std::min({h, first.height, second.height});
  if (uint64_t{mask.left} + mask.right >= w) return;
  // Columns start as fixed and lose the mark at their first differing row. Those in the edges keep
  // it, which has no effect as the comparison leaves them out already.
  std::vector<uint8_t> fixed(w, 1);
  for (uint32_t y = 0; y < h; ++y) {
    // A hover highlight that differs between the frames would otherwise make a side pane's columns
    // look as if they had scrolled.
    if (mask.hovered(y)) continue;
    const uint8_t* pa = first.row(y);
    const uint8_t* pb = second.row(y);
    for (uint32_t x = mask.left; x < w - mask.right; ++x)
      if (fixed[x] && !pixels_agree(pa + std::size_t{x} * 4, pb + std::size_t{x} * 4)) fixed[x] = 0;
  }
  // Counts the columns that moved and so stay compared. Two frames that agree everywhere give 0,
  // and the mask is then left as it was.
  uint32_t compared = 0;
  for (uint32_t x = mask.left; x < w - mask.right; ++x) compared += fixed[x] == 0;
  if (compared < 8) return;
  mask.fixed_columns = std::move(fixed);
}

MatchingJoin find_matching_join(const FrameView& first, const FrameView& second, uint32_t w, uint32_t h) {
  // The edges are taken from the width common to both frames, the same one the overload below cuts
  // down to.
  return find_matching_join(first, second, w, h, edge_mask(std::min({w, first.width, second.width})));
}

MatchingJoin find_matching_join(const FrameView& first, const FrameView& second, uint32_t w, uint32_t h,
                                const JoinMask& mask) {
  MatchingJoin join;
  w = std::min({w, first.width, second.width});
  h = std::min({h, first.height, second.height});
  if (w == 0 || h == 0) return join;
  // At least 8 columns must remain between the edges. The sum is 64-bit so that large edges can't
  // wrap past the test.
  if (uint64_t{mask.left} + mask.right + 8 > w) return join;
  // A fixed-column list shorter than the compared width is ignored, as it would be read past its
  // end.
  const Columns cols{mask.left, w - mask.right, mask.fixed_columns.size() >= w ? &mask.fixed_columns : nullptr};
  const uint32_t frame_ends = std::max<uint32_t>(4, h / 10);
  // Texture belongs to a row of the second frame whatever the overlap, so it is worked out once
  // and reused for each candidate.
  std::vector<uint8_t> rich(h);
  for (uint32_t y = 0; y < h; ++y) rich[y] = textured(second, y, cols);

  // The search goes on to the full height even after a match, because a second matching overlap
  // makes the join ambiguous.
  for (uint32_t o = kMinRunRows; o <= h; ++o) {
    const uint32_t p0 = h - o;
    // Rows under the pointer say nothing either way: they count as agreeing, not as evidence.
    auto skipped = [&](uint32_t k) { return mask.hovered(p0 + k) || mask.hovered(k); };
    auto agree = [&](uint32_t k) { return skipped(k) || rows_agree(first, p0 + k, second, k, cols); };
    // Fixed rows are a small part of an overlap; the run of agreeing rows is the rest.
    const uint32_t ends = std::min(frame_ends, o / 4);
    // The run starts below the last differing row near the top: fixed rows there (a toolbar's
    // shadow) need not come first, a blank row can agree above them. Scanned from below, a wrong
    // overlap ends the scan at once.
    uint32_t lo = 0;
    // Walks upward from row ends to row 0 and stops at the first row that differs. With o = 200
    // and a frame height of 800, ends is 50; if row 3 is the lowest one differing, lo becomes 4.
    for (uint32_t k = std::min(ends + 1, o); k > 0; --k)
      if (!agree(k - 1)) {
        lo = k;
        break;
      }
    while (lo < o && skipped(lo)) ++lo;
    // Nothing but rows under the pointer was left, so there is no row to judge by.
    if (lo >= o) continue;
    uint32_t hi = lo, evidence = 0, compared = 0;
    while (hi < o && agree(hi)) {
      // Rows under the pointer lengthen the run but add to neither count, so they can't help to
      // reach the minimums below.
      if (!skipped(hi)) {
        evidence += rich[hi];
        ++compared;
      }
      ++hi;
    }
    // hi is one past the agreeing run; what follows must be fixed rows at the bottom.
    // Rows left out (under the pointer) must not leave a sliver of the overlap to decide on: a few
    // rows of alike list entries agree at the wrong overlap too.
    if (o - hi > ends || compared < std::max(kMinRunRows, o / 4) || evidence < kMinEvidenceRows) continue;
    // The smallest matching overlap is stored and later ones are just counted. Continuing the
    // example, a run from row 4 to 179 has hi = 180, so 176 rows were compared, 50 were needed,
    // and the 20 rows after it become fixed_bottom.
    if (++join.agreeing == 1) {
      join.overlap = o;
      join.fixed_bottom = o - hi;
    }
  }
  return join;
}

// Averages the similarity of evenly spaced row pairs, weighted by their texture. An overlap of 400
// with 50 sample rows gives a spacing of 8 and rows 0, 8, ... 392 of the second frame. Impossible
// overlaps, empty input and pairs without enough texture score 0.
double calculate_overlap_score(uint32_t sample_rows, const FrameView& first, const FrameView& second, uint32_t w,
                               uint32_t h, uint32_t o, double min_row_texture) {
  if (o == 0 || o > h || w == 0) return 0.0;
  if (first.width == 0 || first.height == 0 || second.width == 0 || second.height == 0) return 0.0;
  // At most a quarter of the overlap's rows are sampled, so an overlap under 4 rows scores 0.
  const uint32_t n = std::min(o / 4, sample_rows);
  if (n == 0) return 0.0;
  const uint32_t r = o / n;
  const uint32_t p0 = h - o;
  double weighted = 0.0, weight = 0.0;
  uint32_t counted = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const uint64_t c = uint64_t{j} * r;
    const uint64_t p = p0 + c;
    if (p >= h || c >= h) continue;
    const double tp = row_texture(first, static_cast<uint32_t>(p), w);
    const double tc = row_texture(second, static_cast<uint32_t>(c), w);
    // The cap keeps a few very busy rows from outweighing the rest of the sample.
    const double texture = std::min((tp + tc) * 0.5, 500.0);
    // Nearly blank rows resemble each other at wrong overlaps too, so they are dropped instead of
    // counted as matches.
    if (texture < min_row_texture) continue;
    const double sim = row_similarity(first, static_cast<uint32_t>(p), second, static_cast<uint32_t>(c), w);
    weighted += sim * texture;
    weight += texture;
    ++counted;
  }
  if (counted == 0 || weight == 0.0) return 0.0;
  return weighted / weight;
}

OverlapRangeResult search_range_with(const OverlapScorer& score, double tau, uint32_t start, uint32_t end,
                                     const LineSink& out) {
  OverlapRangeResult res;
  if (start > end) return res;
  uint32_t best_o = 0;
  double best_s = 0.0;
  // The 64-bit counter can't wrap when the end lies near UINT32_MAX, which would make the loop
  // endless.
  for (uint64_t o = start; o <= end; o += 10) {
    const uint32_t oo = static_cast<uint32_t>(o);
    const double s = score(oo);
    // The list holds the coarse steps; overlaps tried during refinement are not added to it.
    res.candidates.push_back({oo, s});
    if (accepts(oo, s, best_o, best_s, tau)) {
      best_o = oo;
      best_s = s;
    }
  }
  if (best_o != 0 && best_s > 0.6) {
    // Refinement covers 10 rows either side of the coarse winner and may go below start, but not
    // above end. A winner at 130 is refined over 120 to 140, and the bounds stay put when a better
    // overlap is taken.
    const uint32_t lo = best_o >= 10 ? best_o - 10 : 0;
    const uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(end, uint64_t{best_o} + 10));
    if (debug_enabled()) out("Refining search from " + std::to_string(lo) + "px to " + std::to_string(hi) + "px...");
    for (uint64_t o = lo; o <= hi; ++o) {
      const uint32_t oo = static_cast<uint32_t>(o);
      const double s = score(oo);
      if (accepts(oo, s, best_o, best_s, tau)) {
        best_o = oo;
        best_s = s;
        if (debug_enabled()) out("  Refined overlap: " + std::to_string(oo) + "px with score " + fixed(s, 3));
      }
    }
  }
  res.best_overlap = best_o;
  res.best_score = best_s;
  return res;
}

// Searches 15 to 50 percent of the height first, and up to 92 percent when that scores below 0.78.
// For a height of 1000 these are 150 to 500 and then 501 to 920. The high range must score
// strictly better to replace the primary result, without the tie tolerance.
OverlapSearchResult find_overlap_with(const OverlapScorer& score, double tau, uint32_t h, const LineSink& out) {
  const uint32_t ps = fraction_of(h, 0.15f);
  const uint32_t pe = fraction_of(h, 0.5f);
  if (debug_enabled())
    out("Searching for primary overlap between " + std::to_string(ps) + "px and " + std::to_string(pe) + "px...");
  OverlapRangeResult primary = search_range_with(score, tau, ps, pe, out);
  std::vector<OverlapCandidate> all = std::move(primary.candidates);
  double best_s = primary.best_score;
  uint32_t best_o = primary.best_overlap;
  if (primary.best_score < 0.78) {
    const uint32_t hs = pe == UINT32_MAX ? UINT32_MAX : pe + 1;
    // On tiny heights the fraction can fall below the start; the maximum keeps the range from
    // being empty.
    const uint32_t he = std::max(hs, fraction_of(h, 0.92f));
    if (debug_enabled())
      out("Primary search was weak (" + fixed(primary.best_score, 3) + "); trying high-overlap range " +
          std::to_string(hs) + "px to " + std::to_string(he) + "px...");
    OverlapRangeResult high = search_range_with(score, tau, hs, he, out);
    all.insert(all.end(), high.candidates.begin(), high.candidates.end());
    if (high.best_score > best_s) {
      best_s = high.best_score;
      best_o = high.best_overlap;
    }
  }
  // A stable sort leaves candidates with equal scores in the order they were tried.
  std::stable_sort(all.begin(), all.end(),
                   [](const OverlapCandidate& a, const OverlapCandidate& b) { return a.score > b.score; });
  if (debug_enabled()) {
    out("  Top overlap candidates:");
    for (std::size_t i = 0; i < all.size() && i < 5; ++i)
      out("    " + std::to_string(i + 1) + ". " + std::to_string(all[i].overlap) + "px (" +
          fixed(percent(all[i].overlap, h), 1) + "%) - score: " + fixed(all[i].score, 3));
  }
  OverlapSearchResult res;
  res.candidates = std::move(all);
  res.best_score = best_s;
  // The score must exceed 0.75. Otherwise the overlap is reported as 0, while the best score and
  // the candidates are still returned.
  const bool reliable = best_s > 0.75;
  res.overlap = reliable ? best_o : 0;
  if (reliable)
    out("✓ Found reliable overlap: " + std::to_string(best_o) + "px (" + fixed(percent(best_o, h), 1) + "%) with " +
        fixed(best_s * 100.0, 1) + "% confidence");
  else
    out("✗ No reliable overlap found (best: " + std::to_string(best_o) + "px with " + fixed(best_s * 100.0, 1) +
        "% confidence)");
  return res;
}

OverlapRangeResult search_overlap_range(const ScrollTuning& tuning, const FrameView& first, const FrameView& second,
                                        uint32_t w, uint32_t h, uint32_t start, uint32_t end, const LineSink& out) {
  auto score = [&](uint32_t o) {
    return calculate_overlap_score(tuning.sample_rows, first, second, w, h, o, tuning.min_row_texture);
  };
  return search_range_with(score, tuning.tie_tolerance, start, end, out);
}

OverlapSearchResult find_overlap(const ScrollTuning& tuning, const FrameView& first, const FrameView& second,
                                 uint32_t w, uint32_t h, const LineSink& out) {
  auto score = [&](uint32_t o) {
    return calculate_overlap_score(tuning.sample_rows, first, second, w, h, o, tuning.min_row_texture);
  };
  return find_overlap_with(score, tuning.tie_tolerance, h, out);
}

}  // namespace vorn::scrolling::shared
