/*
 * Checks how frames are joined below one another: which rows are added, how the seam is blended,
 * and how the width and frame count change. In append_rows the second argument is the first new
 * row of the frame and the third is the overlap, which limits how many rows are blended. Noise
 * frames with different seeds make a misplaced row show up.
 */
#include <gtest/gtest.h>

#include "scrolling/shared/composite.hpp"
#include "test_util.hpp"

using namespace vorn::scrolling::shared;
using namespace scroll_test;

TEST(Composite, SeamAveragesRoundDown) {
  struct Case { uint8_t old_px[4], new_px[4], want[4]; };
  // Integer halves: (10 + 11) / 2 = 10 and (0 + 255) / 2 = 127. Alpha is averaged like the
  // colours.
  for (const Case& c : {Case{{10, 20, 30, 255}, {11, 21, 31, 255}, {10, 20, 30, 255}},
                        Case{{0, 0, 0, 0}, {255, 255, 255, 255}, {127, 127, 127, 127}}}) {
    Frame first = solid(2, 1, c.old_px[0], c.old_px[1], c.old_px[2], c.old_px[3]);
    Frame next = solid(2, 3, c.new_px[0], c.new_px[1], c.new_px[2], c.new_px[3]);
    ScrollComposite comp(first.view());
    // The frame has 3 rows and new ones start at 2, so one row is added to the one already there.
    // The overlap of 2 is cut to that single old row.
    ASSERT_TRUE(comp.append_rows(next.view(), 2, 2).ok());
    // A one-row composite: only that row is blended.
    ASSERT_EQ(comp.height(), 2u);
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(comp.view().px(1, 0)[ch], c.want[ch]);
    EXPECT_EQ(comp.frames(), 2u);
  }
}

TEST(Composite, AppendRowsLayout) {
  Frame first = noise(16, 1000, 1), frame = noise(16, 1000, 2);
  ScrollComposite comp(first.view());
  ASSERT_TRUE(comp.append_rows(frame.view(), 300, 300).ok());
  // 1000 old rows plus frame rows 300..999.
  ASSERT_EQ(comp.height(), 1700u);
  const FrameView v = comp.view();
  for (uint32_t y = 0; y < 996; ++y) ASSERT_TRUE(rows_equal(v, y, first.view(), y, 16));
  // Only the last 4 old rows are blended, though 300 overlap. Frame row r belongs at composite row
  // r + 700, so 996 meets 296.
  for (uint32_t t = 0; t < 4; ++t)
    for (uint32_t x = 0; x < 16; ++x)
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_EQ(v.px(x, 996 + t)[ch], (first.px(x, 996 + t)[ch] + frame.px(x, 296 + t)[ch]) / 2);
  for (uint32_t y = 1000; y < 1700; ++y) ASSERT_TRUE(rows_equal(v, y, frame.view(), y - 700, 16));
}

TEST(Composite, OverlapTwoBlendsTwoRows) {
  Frame first = noise(8, 10, 1), frame = noise(8, 10, 2);
  ScrollComposite comp(first.view());
  // Rows 5..9 are new, giving 10 + 5 = 15. The overlap of 2 blends rows 8 and 9 and leaves row 7
  // as it was.
  ASSERT_TRUE(comp.append_rows(frame.view(), 5, 2).ok());
  EXPECT_TRUE(rows_equal(comp.view(), 7, first.view(), 7, 8));
  EXPECT_FALSE(rows_equal(comp.view(), 8, first.view(), 8, 8));
  EXPECT_EQ(comp.height(), 15u);
}

TEST(Composite, NarrowingAndFullFrames) {
  Frame first = noise(20, 6, 1), narrow = noise(12, 4, 2), wide = noise(30, 3, 3);
  ScrollComposite comp(first.view());
  ASSERT_TRUE(comp.append_rows(narrow.view(), 0, 0).ok());
  // A wider frame is cut to the current 12 columns; the width shrinks but does not grow back.
  ASSERT_TRUE(comp.append_rows(wide.view(), 0, 0).ok());
  EXPECT_EQ(comp.width(), 12u);
  ASSERT_EQ(comp.height(), 13u);
  EXPECT_EQ(comp.frames(), 3u);
  // A join with no overlap changes no old row; all columns from 12 on are gone.
  for (uint32_t y = 0; y < 6; ++y) EXPECT_TRUE(rows_equal(comp.view(), y, first.view(), y, 12));
  for (uint32_t y = 0; y < 4; ++y) EXPECT_TRUE(rows_equal(comp.view(), 6 + y, narrow.view(), y, 12));
  for (uint32_t y = 0; y < 3; ++y) EXPECT_TRUE(rows_equal(comp.view(), 10 + y, wide.view(), y, 12));
}

TEST(Composite, NoAppendKeepsOneFrame) {
  Frame first = noise(4, 4, 1);
  ScrollComposite comp(first.view());
  EXPECT_EQ(comp.frames(), 1u);
  // Starting at row 4 of a 4-row frame leaves no row to add. That counts as success, but not as
  // another frame.
  EXPECT_TRUE(comp.append_rows(first.view(), 4, 4).ok());  // nothing new
  EXPECT_EQ(comp.frames(), 1u);
}
