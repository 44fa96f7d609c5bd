#include <gtest/gtest.h>

#include "scrolling/shared/measures.hpp"
#include "test_util.hpp"

using namespace vorn::scrolling::shared;
using namespace scroll_test;

TEST(Fraction, SinglePrecisionProductsTruncate) {
  struct Case { uint32_t v; float f; uint32_t want; };
  for (const Case& c : {Case{225, 0.52f, 116}, Case{1000, 0.52f, 520}, Case{900, 0.52f, 467}, Case{60, 0.52f, 31},
                        Case{133, 0.18f, 23}, Case{134, 0.18f, 24}, Case{1000, 0.48f, 480}, Case{1920, 0.14f, 268},
                        Case{2560, 0.52f, 1331}, Case{0, 0.5f, 0}}) {
    EXPECT_EQ(fraction_of(c.v, c.f), c.want) << c.v << " x " << c.f;
  }
}

TEST(RowSimilarity, SelfBlackWhiteAndEmpty) {
  Frame t = noise(300, 4, 1);
  EXPECT_DOUBLE_EQ(row_similarity(t.view(), 2, t.view(), 2, 300), 1.0);
  EXPECT_DOUBLE_EQ(row_similarity(t.view(), 2, t.view(), 2, 0), 0.0);
  Frame black = solid(50, 3, 0, 0, 0), white = solid(50, 3, 255, 255, 255);
  EXPECT_DOUBLE_EQ(row_similarity(black.view(), 0, white.view(), 2, 50), 0.5);
}

TEST(RowSimilarity, ChannelLimitIs19AndRowsClampToLastRow) {
  Frame a = solid(10, 2, 100, 100, 100), b = solid(10, 2, 119, 100, 100), c = solid(10, 2, 120, 100, 100);
  EXPECT_DOUBLE_EQ(row_similarity(a.view(), 0, b.view(), 0, 10), 1.0);
  // Colour mismatch everywhere, gradients (all 0 inside rows of one colour) still match.
  EXPECT_DOUBLE_EQ(row_similarity(a.view(), 0, c.view(), 0, 10), 0.5);
  // Row beyond the frame reads its last row; a narrower frame repeats its last column.
  Frame narrow = solid(3, 2, 100, 100, 100);
  EXPECT_DOUBLE_EQ(row_similarity(a.view(), 99, narrow.view(), 0, 10), 1.0);
}

TEST(PixelGradient, CornerAndMaximum) {
  Frame f = solid(3, 3, 0, 0, 0);
  set_px(f, 1, 1, 255, 255, 255);
  EXPECT_EQ(pixel_gradient(f.view(), 0, 0), 0u);
  EXPECT_EQ(pixel_gradient(f.view(), 1, 1), 1530u);
  EXPECT_EQ(pixel_gradient(f.view(), 1, 2), 765u);  // only the vertical part differs
  EXPECT_EQ(pixel_gradient(f.view(), 2, 1), 765u);
}

TEST(FramesIdentical, SampledRows) {
  // 25 rows: rows 0, 2, ..., 18 are compared; a change in row 19 goes unseen.
  Frame a = noise(60, 25, 3);
  Frame b = a;
  fill_row(b, 19, 255, 0, 0);
  fill_row(b, 24, 0, 255, 0);
  EXPECT_TRUE(frames_identical(a.view(), b.view(), 60, 25));
  fill_row(b, 18, 255, 0, 0);
  EXPECT_FALSE(frames_identical(a.view(), b.view(), 60, 25));
  // 5 rows: every row is compared.
  Frame c = noise(60, 5, 4), d = c;
  fill_row(d, 4, 1, 2, 3);
  EXPECT_FALSE(frames_identical(c.view(), d.view(), 60, 5));
}

TEST(FrameSharpness, FlatAndTinyAreZero) {
  EXPECT_DOUBLE_EQ(frame_sharpness(noise(2, 100, 5).view()), 0.0);
  EXPECT_DOUBLE_EQ(frame_sharpness(solid(100, 100, 255, 255, 255).view()), 0.0);
  EXPECT_DOUBLE_EQ(frame_sharpness(solid(100, 100, 0, 0, 0).view()), 0.0);
  // One bright point at a sample position of a 3x3 frame: |4L| with L = luma(255, 255, 255).
  Frame f = solid(3, 3, 0, 0, 0);
  set_px(f, 1, 1, 255, 255, 255);
  const float l = 0.2126f * 255.0f + 0.7152f * 255.0f + 0.0722f * 255.0f;
  EXPECT_DOUBLE_EQ(frame_sharpness(f.view()), static_cast<double>(4.0f * l));
}
