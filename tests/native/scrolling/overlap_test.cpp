#include <gtest/gtest.h>

#include <map>

#include "scrolling/shared/overlap.hpp"
#include "test_util.hpp"

using namespace vorn::scrolling::shared;
using namespace scroll_test;

namespace {

struct Lines {
  std::vector<std::string> v;
  LineSink sink() {
    return [this](std::string_view l) { v.emplace_back(l); };
  }
};

// Scores from a table; everything else 0. Records what was scored.
struct Script {
  std::map<uint32_t, double> scores;
  std::vector<uint32_t> asked;
  OverlapScorer fn() {
    return [this](uint32_t o) {
      asked.push_back(o);
      auto it = scores.find(o);
      return it == scores.end() ? 0.0 : it->second;
    };
  }
};

}  // namespace

TEST(OverlapScore, CandidateLimits) {
  const uint32_t h = 200;
  Frame a = noise(60, h, 1);
  Frame b = noise(60, h, 2);
  for (uint32_t o : {0u, 1u, 2u, 3u, h + 1}) EXPECT_EQ(calculate_overlap_score(12, a.view(), b.view(), 60, h, o, 32.0), 0.0) << o;
  // Only the sampled pairs (and the rows above them, for the vertical gradient) count: o = 4
  // reads second row 0 and first rows h-5, h-4; o = 100 reads second rows 0, 8, ..., 88 (and
  // 7, 15, ..., 87) against first rows h-100, h-92, ..., h-12 (and the rows above).
  auto scrambled_except = [&](const Frame& src, std::vector<uint32_t> keep, uint32_t seed) {
    Frame out = noise(60, h, seed);
    for (uint32_t r : keep) std::copy(src.px(0, r), src.px(0, r + 1), out.px(0, r));
    return out;
  };
  const double four = calculate_overlap_score(12, a.view(), b.view(), 60, h, 4, 32.0);
  EXPECT_GT(four, 0.0);
  EXPECT_DOUBLE_EQ(calculate_overlap_score(12, scrambled_except(a, {h - 5, h - 4}, 11).view(),
                                           scrambled_except(b, {0}, 12).view(), 60, h, 4, 32.0),
                   four);
  std::vector<uint32_t> keep_a, keep_b;
  for (uint32_t j = 0; j < 12; ++j) {
    keep_b.push_back(8 * j);
    if (j > 0) keep_b.push_back(8 * j - 1);
    keep_a.push_back(h - 100 + 8 * j);
    keep_a.push_back(h - 101 + 8 * j);
  }
  const double hundred = calculate_overlap_score(12, a.view(), b.view(), 60, h, 100, 32.0);
  EXPECT_DOUBLE_EQ(calculate_overlap_score(12, scrambled_except(a, keep_a, 13).view(),
                                           scrambled_except(b, keep_b, 14).view(), 60, h, 100, 32.0),
                   hundred);
  Frame moved = b;
  std::copy(a.px(0, h - 12), a.px(0, h - 11), moved.px(0, 88));  // the last pair now matches in colour
  EXPECT_NE(calculate_overlap_score(12, a.view(), moved.view(), 60, h, 100, 32.0), hundred);
  // Flat rows carry no texture and do not count.
  Frame flat = solid(60, h, 90, 90, 90);
  EXPECT_EQ(calculate_overlap_score(12, flat.view(), flat.view(), 60, h, 100, 32.0), 0.0);
  EXPECT_EQ(calculate_overlap_score(12, a.view(), a.view(), 0, h, 100, 32.0), 0.0);
}

TEST(FindOverlap, FlatImagesFallBackNaming500) {
  Frame flat = solid(50, 1000, 200, 200, 200);
  ScrollTuning t;
  Lines lines;
  EnvVar off("VORN_SCROLL_DEBUG", nullptr);
  auto r = find_overlap(t, flat.view(), flat.view(), 50, 1000, lines.sink());
  EXPECT_EQ(r.overlap, 0u);
  EXPECT_EQ(r.best_score, 0.0);
  ASSERT_EQ(lines.v.size(), 1u);
  EXPECT_EQ(lines.v[0], "✗ No reliable overlap found (best: 500px with 0.0% confidence)");
}

TEST(FindOverlap, RealOverlapOffTheGrid) {
  Frame doc = text_document(400, 1400, 9);
  const uint32_t h = 1000;
  FrameView prev = doc.view().sub(0, 0, 400, h), curr = doc.view().sub(0, 263, 400, h);  // overlap 737
  ScrollTuning t;
  Lines lines;
  auto r = find_overlap(t, prev, curr, 400, h, lines.sink());
  EXPECT_EQ(r.overlap, 737u);
  EXPECT_EQ(lines.v.back().rfind("✓ Found reliable overlap: 737px (73.7%) with ", 0), 0u) << lines.v.back();
}

TEST(RangeSearch, TieAndRefinementRules) {
  Lines lines;
  struct Case { std::map<uint32_t, double> scores; uint32_t start, end, want; };
  const std::vector<Case> cases = {
      // 0.905 at 210 is within 0.015 of 0.915 and larger: it wins; 0.899 is 0.016 away: it loses.
      {{{200, 0.915}, {210, 0.905}}, 200, 210, 210},
      {{{200, 0.915}, {210, 0.899}}, 200, 210, 200},
      // In refinement a smaller overlap must beat the best by more than 0.015.
      {{{200, 0.9}, {195, 0.914}}, 200, 220, 200},
      {{{200, 0.9}, {195, 0.916}}, 200, 220, 195},
      // A larger refined overlap within 0.015 replaces the best.
      {{{200, 0.9}, {204, 0.89}}, 200, 220, 204},
      // Exactly 0.6 is not refined.
      {{{200, 0.6}, {203, 0.99}}, 200, 220, 220},
  };
  for (const Case& c : cases) {
    Script s;
    s.scores = c.scores;
    // Everything not scripted scores 0; a later coarse 0.0 must not win against a high best.
    auto r = search_range_with(s.fn(), 0.015, c.start, c.end, lines.sink());
    if (c.scores.begin()->second == 0.6) {
      // The best stays at the largest tied coarse candidate: 0.6 leads by more than 0.015 over 0.0.
      EXPECT_EQ(r.best_overlap, 200u);
      EXPECT_EQ(s.asked, (std::vector<uint32_t>{200, 210, 220}));
      continue;
    }
    EXPECT_EQ(r.best_overlap, c.want);
    EXPECT_EQ(r.candidates.size(), (c.end - c.start) / 10 + 1);  // refinement adds none
  }
}

TEST(RangeSearch, RefinementWindowMayReachBelowRangeStart) {
  Script s;
  s.scores = {{150, 0.7}, {141, 0.9}};
  Lines lines;
  EnvVar on("VORN_SCROLL_DEBUG", "1");
  auto r = search_range_with(s.fn(), 0.015, 150, 500, lines.sink());
  EXPECT_EQ(r.best_overlap, 141u);
  EXPECT_EQ(lines.v[0], "Refining search from 140px to 160px...");
  EXPECT_EQ(lines.v[1], "  Refined overlap: 141px with score 0.900");
  Script empty;
  auto none = search_range_with(empty.fn(), 0.015, 10, 9, lines.sink());
  EXPECT_EQ(none.best_overlap, 0u);
  EXPECT_TRUE(none.candidates.empty());
}

TEST(FindOverlapRules, HighRangeThresholdAndReliability) {
  Lines lines;
  EnvVar off("VORN_SCROLL_DEBUG", nullptr);
  {
    Script s;
    s.scores = {{300, 0.78}};
    find_overlap_with(s.fn(), 0.015, 1000, lines.sink());
    EXPECT_LE(*std::max_element(s.asked.begin(), s.asked.end()), 500u);
  }
  {
    Script s;
    s.scores = {{300, 0.7799}};
    find_overlap_with(s.fn(), 0.015, 1000, lines.sink());
    EXPECT_EQ(*std::max_element(s.asked.begin(), s.asked.end()), 911u);
  }
  {
    Script s;
    s.scores = {{300, 0.75}};
    auto r = find_overlap_with(s.fn(), 0.015, 1000, lines.sink());
    EXPECT_EQ(r.overlap, 0u);
    EXPECT_EQ(r.best_score, 0.75);
    s.scores = {{300, 0.7500001}};
    EXPECT_EQ(find_overlap_with(s.fn(), 0.015, 1000, lines.sink()).overlap, 300u);
  }
  {
    // Equal bests in both ranges: the primary one stays and sorts first.
    Script s;
    s.scores = {{300, 0.7}, {701, 0.7}};
    auto r = find_overlap_with(s.fn(), 0.015, 1000, lines.sink());
    EXPECT_EQ(r.best_score, 0.7);
    EXPECT_EQ(r.candidates[0].overlap, 300u);
    EXPECT_EQ(r.candidates[1].overlap, 701u);
    EXPECT_EQ(lines.v.back(), "✗ No reliable overlap found (best: 300px with 70.0% confidence)");
  }
}

TEST(FindOverlapRules, RangesForHeight100) {
  Script s;
  Lines lines;
  EnvVar on("VORN_SCROLL_DEBUG", "");
  auto r = find_overlap_with(s.fn(), 0.015, 100, lines.sink());
  std::vector<uint32_t> got;
  for (auto& c : r.candidates) got.push_back(c.overlap);
  EXPECT_EQ(got, (std::vector<uint32_t>{15, 25, 35, 45, 51, 61, 71, 81, 91}));
  EXPECT_EQ(lines.v[0], "Searching for primary overlap between 15px and 50px...");
  EXPECT_EQ(lines.v[1], "Primary search was weak (0.000); trying high-overlap range 51px to 92px...");
  EXPECT_EQ(lines.v[2], "  Top overlap candidates:");
  EXPECT_EQ(lines.v[3], "    1. 15px (15.0%) - score: 0.000");
  EXPECT_EQ(lines.v.size(), 9u);  // five candidate lines and the result line
}

namespace {

// Terminal-like numbered lines, `ls -l` style: every line carries the same text and differs
// from its neighbours only in its three digits, drawn from a 3x5 bitmap font at twice the size.
Frame numbered_lines(uint32_t w, uint32_t lines, uint32_t pitch) {
  static const char* kDigits[10] = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                                    "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                                    "111101111101111", "111101111001111"};
  Frame f = solid(w, lines * pitch, 255, 255, 255);
  Frame suffix = text_document(w, pitch + 20, 9);
  for (uint32_t k = 0; k < lines; ++k) {
    const uint32_t top = k * pitch;
    for (uint32_t y = 0; y + 2 < pitch; ++y)
      for (uint32_t x = 40; x < w; ++x) std::copy(suffix.px(x, 6 + y), suffix.px(x, 6 + y) + 4, f.px(x, top + y));
    const uint32_t number[3] = {(k + 1) / 100 % 10, (k + 1) / 10 % 10, (k + 1) % 10};
    for (uint32_t d = 0; d < 3; ++d)
      for (uint32_t gy = 0; gy < 10; ++gy)
        for (uint32_t gx = 0; gx < 6; ++gx)
          if (kDigits[number[d]][(gy / 2) * 3 + gx / 2] == '1') set_px(f, 4 + d * 8 + gx, top + 1 + gy, 0, 0, 0);
  }
  return f;
}

}  // namespace

TEST(MatchingJoin, NumberedLinesJoinOnlyAtTheTrueOverlap) {
  const uint32_t w = 320, h = 280, pitch = 14;
  Frame doc = numbered_lines(w, 80, pitch);
  for (uint32_t shift : {14u, 65u, 131u, 150u}) {
    const FrameView prev = doc.view().sub(0, 100, w, h);
    const FrameView curr = doc.view().sub(0, 100 + shift, w, h);
    const MatchingJoin join = find_matching_join(prev, curr, w, h);
    EXPECT_TRUE(join.found()) << shift << ": " << join.agreeing;
    EXPECT_EQ(join.overlap, h - shift);
    EXPECT_EQ(join.fixed_bottom, 0u);
  }
}

TEST(MatchingJoin, TheSampledScoreTakesANeighbouringLineForTheJoin) {
  // What the sampled score alone does on such lines: a wrong overlap reads as reliable.
  const uint32_t w = 320, h = 280, pitch = 14;
  Frame doc = numbered_lines(w, 80, pitch);
  ScrollTuning t;
  Lines out;
  uint32_t wrong = 0;
  for (uint32_t shift = 100; shift < 200; shift += 7) {
    const FrameView prev = doc.view().sub(0, 100, w, h);
    const FrameView curr = doc.view().sub(0, 100 + shift, w, h);
    const OverlapSearchResult found = find_overlap(t, prev, curr, w, h, out.sink());
    if (found.overlap != 0 && found.overlap != h - shift) ++wrong;
    EXPECT_EQ(find_matching_join(prev, curr, w, h).overlap, h - shift);
  }
  EXPECT_GT(wrong, 0u);
}

TEST(MatchingJoin, AmbiguityJumpsFixedRowsAndStillFrames) {
  const uint32_t w = 320, h = 280;
  Frame doc = numbered_lines(w, 80, 14);
  // The same five lines over and over: every multiple of their height fits.
  Frame repeat = doc;
  for (uint32_t y = 70; y < repeat.height; ++y) std::copy(doc.px(0, y % 70), doc.px(0, y % 70) + w * 4, repeat.px(0, y));
  EXPECT_GT(find_matching_join(repeat.view().sub(0, 100, w, h), repeat.view().sub(0, 160, w, h), w, h).agreeing, 1u);
  // Moved further than the frame: nothing agrees.
  EXPECT_EQ(find_matching_join(doc.view().sub(0, 0, w, h), doc.view().sub(0, 600, w, h), w, h).agreeing, 0u);
  // Nothing moved: the whole height, once.
  const MatchingJoin still = find_matching_join(doc.view().sub(0, 50, w, h), doc.view().sub(0, 50, w, h), w, h);
  EXPECT_TRUE(still.found());
  EXPECT_EQ(still.overlap, h);
  // A status line of 15 rows at the bottom of both frames that the content moves behind.
  Frame a = copy_of(doc.view().sub(0, 20, w, h)), b = copy_of(doc.view().sub(0, 90, w, h));
  for (uint32_t y = h - 15; y < h; ++y) {
    fill_row(a, y, 30, 30, 30);
    fill_row(b, y, 30, 30, 30);
  }
  const MatchingJoin status = find_matching_join(a.view(), b.view(), w, h);
  EXPECT_TRUE(status.found()) << status.agreeing;
  EXPECT_EQ(status.overlap, h - 70);
  EXPECT_EQ(status.fixed_bottom, 15u);
  // A toolbar's shadow: fixed rows just below a first row that happens to agree.
  Frame c = copy_of(doc.view().sub(0, 20, w, h)), d = copy_of(doc.view().sub(0, 90, w, h));
  for (uint32_t y = 1; y <= 10; ++y) {
    fill_row(c, y, 30, 30, 30);
    fill_row(d, y, 30, 30, 30);
  }
  const MatchingJoin shadow = find_matching_join(c.view(), d.view(), w, h);
  EXPECT_TRUE(shadow.found()) << shadow.agreeing;
  EXPECT_EQ(shadow.overlap, h - 70);
  // Scroll bar columns at the band's edge move against the content and are not read.
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = w - 6; x < w; ++x) set_px(b, x, 100 + y, 80, 80, 80);
  EXPECT_EQ(find_matching_join(a.view(), b.view(), w, h).overlap, h - 70);
}
