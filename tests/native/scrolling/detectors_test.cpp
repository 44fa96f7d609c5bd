/*
 * Pins down the limits of two detectors: the rows at the top that stay the same between two
 * frames, and the columns that hold content. The frames are made so that a result falls just on
 * one side of a limit. The content band of a frame pair is the part shared by the bands of both
 * frames, and it falls back to a centred default when a band is missing or the shared part is too
 * narrow.
 */
#include <gtest/gtest.h>

#include "scrolling/linux/detectors.hpp"
#include "test_util.hpp"

using namespace vorn::scrolling;
using namespace scroll_test;

TEST(StaticTop, IdenticalFramesByHeight) {
  // With nothing changed the search limit decides. It is 0.18 of the height, at most 220: 1000
  // gives 180, and 1500 would give 270 but is held at 220. Fewer than 24 rows count as none, so
  // 133 (23.94) gives 0 and 134 (24.12) gives 24.
  for (auto [h, want] : std::vector<std::pair<uint32_t, uint32_t>>{{1000, 180}, {1500, 220}, {133, 0}, {134, 24}}) {
    Frame f = noise(40, h, h);
    EXPECT_EQ(linux::detect_static_top_rows(f.view(), f.view(), 40, h), want) << h;
  }
}

TEST(StaticTop, FirstChangedRow) {
  // The result is the number of rows above the change. Row 23 leaves only 23, below the minimum,
  // while row 24 leaves exactly 24.
  for (auto [changed, want] : std::vector<std::pair<uint32_t, uint32_t>>{{23, 0}, {24, 24}, {30, 30}}) {
    Frame a = noise(300, 1000, 7), b = a;
    // Flipping the top bit shifts red by 128 whatever the noise value was, so the whole row
    // differs clearly.
    for (uint32_t x = 0; x < 300; ++x) b.px(x, changed)[0] ^= 0x80;
    EXPECT_EQ(linux::detect_static_top_rows(a.view(), b.view(), 300, 1000), want) << changed;
  }
}

TEST(StaticTop, ChannelLimitAndMatchRatio) {
  Frame a = solid(1500, 200, 100, 100, 100);
  Frame nine = a, ten = a;
  for (uint32_t y = 0; y < 200; ++y)
    for (uint32_t x = 0; x < 1500; ++x) {
      // A difference of 9 in one channel still counts as equal, and 10 does not.
      nine.px(x, y)[1] = 109;
      ten.px(x, y)[2] = 110;
    }
  EXPECT_EQ(linux::detect_static_top_rows(a.view(), nine.view(), 1500, 200), 36u);  // 0.18 x 200
  EXPECT_EQ(linux::detect_static_top_rows(a.view(), ten.view(), 1500, 200), 0u);
  // Step 10, 150 samples: row 30 with 2 bad samples is static, with 3 it is not.
  for (auto [bad, want] : std::vector<std::pair<uint32_t, uint32_t>>{{2, 36}, {3, 30}}) {
    Frame b = a;
    // Bad pixels go on multiples of 10, the columns that are sampled; elsewhere they would go
    // unseen. 148 of 150 good samples (0.987) pass, 147 (0.98) do not, and the count then stops at
    // the 30 rows above.
    for (uint32_t k = 0; k < bad; ++k) b.px(k * 10, 30)[0] = 0;
    EXPECT_EQ(linux::detect_static_top_rows(a.view(), b.view(), 1500, 200), want) << bad;
  }
}

TEST(ActiveBand, WhiteUniformAndTiny) {
  EXPECT_FALSE(linux::detect_active_content_band(solid(200, 100, 255, 255, 255).view(), 200, 100));
  // One flat colour that is not white counts as content over the full width.
  auto uniform = linux::detect_active_content_band(solid(200, 100, 10, 10, 200).view(), 200, 100);
  ASSERT_TRUE(uniform);
  EXPECT_EQ(*uniform, (linux::ContentBand{0, 200}));
  // With 9 pixels in either direction there is no band, even though noise is plain content.
  EXPECT_FALSE(linux::detect_active_content_band(noise(9, 100, 1).view(), 9, 100));
  EXPECT_FALSE(linux::detect_active_content_band(noise(100, 9, 1).view(), 100, 9));
}

TEST(ActiveBand, WidenedRangeAndTooNarrow) {
  // Content in columns 300..699 of 1000: margin max(12, 25) = 25 -> 275..724, width 450 < 520.
  Frame f = solid(1000, 200, 255, 255, 255);
  for (uint32_t y = 0; y < 200; ++y)
    for (uint32_t x = 300; x < 700; ++x) set_px(f, x, y, 20, 20, 20);
  EXPECT_FALSE(linux::detect_active_content_band(f.view(), 1000, 200));
  // No active band in either frame, so the default is used: 0.14 of the width off each side, 1000
  // - 2 x 140 = 720.
  EXPECT_EQ(linux::detect_content_band(f.view(), f.view(), 1000, 200), (linux::ContentBand{140, 720}));
  // Content in 100..899; column 900 scores its edge too -> 75..925, width 851.
  Frame g = solid(1000, 200, 255, 255, 255);
  for (uint32_t y = 0; y < 200; ++y)
    for (uint32_t x = 100; x < 900; ++x) set_px(g, x, y, 20, 20, 20);
  auto band = linux::detect_active_content_band(g.view(), 1000, 200);
  ASSERT_TRUE(band);
  EXPECT_EQ(*band, (linux::ContentBand{75, 851}));
  // The same frame twice: intersecting a band with itself leaves it as it is.
  EXPECT_EQ(linux::detect_content_band(g.view(), g.view(), 1000, 200), (linux::ContentBand{75, 851}));
}

TEST(ContentBand, DefaultsAndIntersection) {
  Frame white7 = solid(7, 50, 255, 255, 255), white8 = solid(8, 50, 255, 255, 255);
  // At width 7 the full width is returned; from 8 the margin is a whole column, 8 x 0.14 = 1.12,
  // cut to 1.
  EXPECT_EQ(linux::detect_content_band(white7.view(), white7.view(), 7, 50), (linux::ContentBand{0, 7}));
  EXPECT_EQ(linux::detect_content_band(white8.view(), white8.view(), 8, 50), (linux::ContentBand{1, 6}));
  // Margins are rounded down and taken off both sides: 1920 x 0.14 = 268.8 gives 268, and 1920 -
  // 536 = 1384.
  for (auto [w, m, dw] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
           {100, 14, 72}, {1000, 140, 720}, {1920, 268, 1384}, {2560, 358, 1844}}) {
    Frame white = solid(w, 20, 255, 255, 255);
    EXPECT_EQ(linux::detect_content_band(white.view(), white.view(), w, 20), (linux::ContentBand{m, dw})) << w;
  }
  // Bands 0..599 and 400..999 of 1000 overlap in 200 < 360 columns: default band.
  auto block = [](uint32_t from, uint32_t to) {
    Frame f = solid(1000, 100, 255, 255, 255);
    for (uint32_t y = 0; y < 100; ++y)
      for (uint32_t x = from; x < to; ++x) set_px(f, x, y, 0, 0, 0);
    return f;
  };
  Frame a = block(12, 588), b = block(412, 988);  // 0..613 and 387..999
  // Both bands are wide enough alone (614 and 613 columns), but they share only 387..613, which is
  // 227.
  EXPECT_EQ(linux::detect_content_band(a.view(), b.view(), 1000, 100), (linux::ContentBand{140, 720}));
  Frame c = block(50, 950), d = block(100, 990);
  // 25..975 and 75..999 (cut to the width): intersection 75..975.
  EXPECT_EQ(linux::detect_content_band(c.view(), d.view(), 1000, 100), (linux::ContentBand{75, 901}));
}
