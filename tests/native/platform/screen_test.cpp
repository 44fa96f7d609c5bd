#include "platform/screen/screen.hpp"

#include <gtest/gtest.h>

#include "platform/xserver.hpp"

namespace scr = vorn::platform::screen;

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scr::close_connection();
    if (!x_.ok()) GTEST_SKIP() << "Xvfb not available";
  }
  void TearDown() override { scr::close_connection(); }
  testx::Xvfb x_{{.size = "1600x1000x24", .noreset = true, .export_display = true}};
};

TEST_F(ScreenTest, GrabMatchesPaintedPixelsWithOpaqueAlpha) {
  ASSERT_TRUE(testx::paint_root(0, 0, 1600, 1000, testx::pattern_rgb));
  auto rs = scr::root_size();
  ASSERT_TRUE(rs.ok()) << rs.error();
  EXPECT_EQ(rs->first, 1600u);
  // Two grabs of different sizes reuse / grow the shared segment.
  for (auto [x, y, w, h] : {std::tuple{0, 0, 1600u, 1000u}, std::tuple{37, 411, 300u, 17u}}) {
    auto g = scr::grab_rect(x, y, w, h);
    ASSERT_TRUE(g.ok()) << g.error();
    ASSERT_EQ(g->width, w);
    ASSERT_EQ(g->height, h);
    for (uint32_t yy = 0; yy < h; yy += 7)
      for (uint32_t xx = 0; xx < w; xx += 5) {
        const uint8_t* p = g->row(yy) + xx * 4;
        uint32_t rgb = testx::pattern_rgb(x + int(xx), y + int(yy));
        ASSERT_EQ(p[0], (rgb >> 16) & 0xFF) << xx << "," << yy;
        ASSERT_EQ(p[1], (rgb >> 8) & 0xFF);
        ASSERT_EQ(p[2], rgb & 0xFF);
        ASSERT_EQ(p[3], 255);
      }
  }
}

TEST_F(ScreenTest, RecycledBufferIsReusedAndRefilledWithTheNewScreen) {
  ASSERT_TRUE(testx::paint_root(0, 0, 1600, 1000, [](int, int) { return 0x102030u; }));
  auto first = scr::grab_rect(0, 0, 1600, 1000);
  ASSERT_TRUE(first.ok()) << first.error();
  const uint8_t* buffer = first->pixels.data();
  scr::recycle_pixels(std::move(first->pixels));
  ASSERT_TRUE(testx::paint_root(0, 0, 1600, 1000, testx::pattern_rgb));
  // Another size does not take the spare; the same size does, with nothing of the old screen left.
  auto other = scr::grab_rect(0, 0, 800, 1000);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_NE(other->pixels.data(), buffer);
  auto again = scr::grab_rect(0, 0, 1600, 1000);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->pixels.data(), buffer);
  for (uint32_t yy = 0; yy < 1000; yy += 9)
    for (uint32_t xx = 0; xx < 1600; xx += 11) {
      const uint8_t* p = again->row(yy) + xx * 4;
      uint32_t rgb = testx::pattern_rgb(int(xx), int(yy));
      ASSERT_EQ(p[0], (rgb >> 16) & 0xFF) << xx << "," << yy;
      ASSERT_EQ(p[2], rgb & 0xFF) << xx << "," << yy;
    }
}

// Prepared at start, the first grab is the screen of its own moment, not of the preparation.
TEST_F(ScreenTest, PreparedGrabShowsTheScreenOfTheGrab) {
  ASSERT_TRUE(testx::paint_root(0, 0, 1600, 1000, [](int, int) { return 0x405060u; }));
  scr::prepare_grab();
  scr::prepare_grab();
  ASSERT_TRUE(testx::paint_root(0, 0, 1600, 1000, testx::pattern_rgb));
  auto g = scr::grab_rect(0, 0, 1600, 1000);
  ASSERT_TRUE(g.ok()) << g.error();
  for (uint32_t yy = 0; yy < 1000; yy += 13)
    for (uint32_t xx = 0; xx < 1600; xx += 7) {
      const uint8_t* p = g->row(yy) + xx * 4;
      uint32_t rgb = testx::pattern_rgb(int(xx), int(yy));
      ASSERT_EQ(p[0], (rgb >> 16) & 0xFF) << xx << "," << yy;
      ASSERT_EQ(p[1], (rgb >> 8) & 0xFF) << xx << "," << yy;
      ASSERT_EQ(p[2], rgb & 0xFF) << xx << "," << yy;
    }
}

TEST_F(ScreenTest, GrabOutsideTheRootIsRefusedWithoutWrapping) {
  EXPECT_FALSE(scr::grab_rect(-1, 0, 10, 10).ok());
  EXPECT_FALSE(scr::grab_rect(1590, 0, 11, 10).ok());
  EXPECT_FALSE(scr::grab_rect(0x7FFFFFF0, 0, 0xFFFFFFF0u, 10).ok());
  EXPECT_FALSE(scr::grab_rect(0, 0, 0, 10).ok());
  // A monitor reaching past the root is clipped, not refused.
  auto m = scr::capture_monitor({"m", 1500, 900, 400, 400, false});
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->width, 100u);
  EXPECT_EQ(m->height, 100u);
}

TEST_F(ScreenTest, RandrMonitorsWithPrimary) {
  ASSERT_EQ(testx::run_on(x_, {"xrandr", "--setmonitor", "LEFT", "800/200x1000/250+0+0", "none"}), 0);
  ASSERT_EQ(testx::run_on(x_, {"xrandr", "--setmonitor", "*RIGHT", "800/200x600/150+800+0", "none"}), 0);
  auto ms = scr::list_monitors();
  ASSERT_TRUE(ms.ok()) << ms.error();
  std::vector<std::string> names;
  const scr::Monitor* right = nullptr;
  for (auto& m : *ms) {
    names.push_back(m.name);
    if (m.name == "RIGHT") right = &m;
  }
  ASSERT_NE(right, nullptr) << testing::PrintToString(names);
  EXPECT_TRUE(right->is_primary);
  EXPECT_EQ(right->x, 800);
  EXPECT_EQ(right->width, 800u);
  EXPECT_EQ(right->height, 600u);
  for (auto& m : *ms)
    if (m.name == "LEFT") {
      EXPECT_FALSE(m.is_primary);
    }
}

TEST_F(ScreenTest, NoWindowManagerMeansNoClientWindows) {
  auto ws = scr::list_windows();
  ASSERT_TRUE(ws.ok()) << ws.error();
  EXPECT_TRUE(ws->empty());
}
