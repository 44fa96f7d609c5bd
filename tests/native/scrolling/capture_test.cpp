/*
 * Drives region capture with a fake screen and checks the monitor choice, the crop, the refusals
 * and the repeated grab of an unchanged frame. Grab supplies the screen and records sleeps and
 * message lines through callbacks, so no test really waits or prints. Its pictures carry the
 * column in red, the row in green and a shade per monitor in blue, so a single pixel tells which
 * monitor a crop came from and where it began.
 */
#include <gtest/gtest.h>

#include <climits>

#include "scrolling/shared/capture.hpp"
#include "test_util.hpp"

using namespace vorn::scrolling::shared;
using namespace scroll_test;

namespace {

struct Grab {
  FakeScreen screen;
  std::vector<uint32_t> sleeps;
  std::vector<std::string> lines;
  // The callbacks and the screen pointer refer to this object, so it must outlive the returned env
  // and stay where it is.
  CaptureEnv env() {
    CaptureEnv e;
    e.screen = &screen;
    e.sleep_ms = [this](uint32_t ms) { sleeps.push_back(ms); };
    e.err = [this](std::string_view l) { lines.emplace_back(l); };
    return e;
  }
  // Adds to the monitor list and the image list together, which keeps a monitor and its picture at
  // the same index.
  void monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, uint8_t shade) {
    screen.list.push_back({x, y, w, h, 1.25f});
    Frame img = solid(w, h, shade, shade, shade);
    // Column index in red, row index in green, so crops can be checked.
    for (uint32_t yy = 0; yy < h; ++yy)
      for (uint32_t xx = 0; xx < w; ++xx) set_px(img, xx, yy, static_cast<uint8_t>(xx), static_cast<uint8_t>(yy), shade);
    screen.images.push_back(std::move(img));
  }
};

}  // namespace

TEST(RegionGrab, MonitorChoiceAndCrop) {
  Grab g;
  g.monitor(0, 0, 100, 100, 1);
  g.monitor(100, 0, 100, 100, 2);
  auto env = g.env();
  // Equal areas on both monitors: the later one.
  auto tie = capture_region_raw(env, 90, 10, 20, 30);
  ASSERT_TRUE(tie.ok()) << tie.error();
  // Columns 90..109 give 10 x 30 = 300 pixels on either monitor. Blue 2 shows that the second one
  // won.
  EXPECT_EQ(tie->px(0, 0)[2], 2);
  EXPECT_EQ(tie->width, 20u);  // the clamp moves only the start: 10 columns past the region
  EXPECT_EQ(tie->height, 30u);
  // Mostly on the first monitor.
  auto left = capture_region_raw(env, 20, 5, 85, 10);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->px(0, 0)[2], 1);
  // Columns 20..104 put 80 on the first monitor and 5 on the second. The crop ends at the chosen
  // monitor's edge: 100 - 20 = 80.
  EXPECT_EQ(left->width, 80u);
  EXPECT_EQ(left->px(0, 0)[0], 20);
  EXPECT_EQ(left->px(0, 0)[1], 5);
}

TEST(RegionGrab, NegativeOffsetsClampUpTo19) {
  Grab g;
  g.monitor(100, 100, 200, 200, 7);
  auto env = g.env();
  auto five = capture_region_raw(env, 95, 100, 50, 40);
  ASSERT_TRUE(five.ok());
  EXPECT_EQ(five->width, 50u);  // begins at the monitor's edge, keeps the full width
  EXPECT_EQ(five->px(0, 0)[0], 0);
  // 81 - 100 = -19 is the furthest start that is still moved to the edge.
  auto nineteen = capture_region_raw(env, 100, 81, 50, 40);
  ASSERT_TRUE(nineteen.ok());
  EXPECT_EQ(nineteen->height, 40u);
  struct Case { int32_t x, y; const char* want; };
  // Both regions do overlap the monitor, so the distance is what refuses them: 80 - 100 = -20 and
  // 70 - 100 = -30.
  for (const Case& c : {Case{80, 100, "Capture region too far outside monitor bounds: rel_x=-20"},
                        Case{100, 70, "Capture region too far outside monitor bounds: rel_y=-30"}}) {
    auto r = capture_region_raw(env, c.x, c.y, 50, 40);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(RegionGrab, DebugLinesOnlyWithSwitch) {
  Grab g;
  g.monitor(10, 0, 100, 100, 7);
  auto env = g.env();
  {
    // Has a block of its own, so this setting ends before the switch is set below.
    EnvVar off("VORN_SCROLL_DEBUG", nullptr);
    ASSERT_TRUE(capture_region_raw(env, 5, 0, 50, 40).ok());
    EXPECT_TRUE(g.lines.empty());
  }
  EnvVar on("VORN_SCROLL_DEBUG", "");
  ASSERT_TRUE(capture_region_raw(env, 5, 0, 50, 40).ok());
  ASSERT_EQ(g.lines.size(), 3u);
  EXPECT_EQ(g.lines[0], "Monitor info: 100x100 at (10, 0), scale: 1.25");
  EXPECT_EQ(g.lines[1], "Captured image size: 100x100 (requested region: 50x40)");
  // Region x 5 less monitor x 10 is -5. This line appears because of the clamp; the other two
  // describe the monitor and its image.
  EXPECT_EQ(g.lines[2], "Warning: Clamping negative x coordinate -5 to 0");
}

TEST(RegionGrab, Refusals) {
  Grab g;
  g.monitor(0, 0, 100, 100, 1);
  g.monitor(300, 0, 100, 100, 2);
  auto env = g.env();
  // In turn: the gap between the monitors (columns 150..249), no width, no height, and a region
  // whose end passes the 32-bit limit and must not wrap round onto a monitor.
  for (auto [x, y, w, h] : std::vector<std::tuple<int32_t, int32_t, uint32_t, uint32_t>>{
           {150, 0, 100, 50}, {0, 0, 0, 10}, {0, 0, 10, 0}, {INT32_MAX - 5, INT32_MAX - 5, 10000, 10000}}) {
    auto r = capture_region_raw(env, x, y, w, h);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Region doesn't overlap with any monitor");
  }
  g.screen.list_error = "no X";
  EXPECT_EQ(capture_region_raw(env, 0, 0, 10, 10).error(), "Failed to get monitors: no X");
  // Cleared so that the next call gets past the list and fails in the grab.
  g.screen.list_error.clear();
  g.screen.capture_error = "bad grab";
  EXPECT_EQ(capture_region_raw(env, 0, 0, 10, 10).error(), "Failed to capture monitor: bad grab");
  Grab empty;
  auto eenv = empty.env();
  EXPECT_EQ(capture_region_raw(eenv, 0, 0, 10, 10).error(), "Region doesn't overlap with any monitor");
}

TEST(RegionGrab, SmallerImageThanMonitorIsOutOfBounds) {
  Grab g;
  g.monitor(0, 0, 100, 100, 1);
  // The monitor is chosen by its listed size of 100, but the crop is checked against the real
  // image: column 50 lies beyond its 40, while row 10 would fit.
  g.screen.images[0] = solid(40, 40, 0, 0, 0);  // e.g. a scaled grab
  auto env = g.env();
  EXPECT_EQ(capture_region_raw(env, 50, 10, 10, 10).error(),
            "Capture coordinates out of bounds: rel_x=50, rel_y=10, img_width=40, img_height=40");
}

TEST(NextFrame, RetriesOnceAfter260msWhenUnchanged) {
  Grab g;
  g.monitor(0, 0, 40, 40, 9);
  auto env = g.env();
  Frame prev = *capture_region_raw(env, 0, 0, 40, 40);
  // The grab that made prev must not count.
  g.screen.grabs = 0;
  auto same = capture_next_frame(env, 0, 0, 40, 40, prev.view(), 3, 0);
  ASSERT_TRUE(same.ok());
  // The first grab equals prev, so one pause and one more grab follow. The second is just as
  // unchanged and is returned all the same, not as an error.
  EXPECT_EQ(g.screen.grabs, 2);
  EXPECT_EQ(g.sleeps, std::vector<uint32_t>{260});
  g.screen.grabs = 0;
  g.sleeps.clear();
  // Differs from what the fake screen shows, so the first grab is accepted with no pause.
  Frame other = solid(40, 40, 200, 0, 0);
  auto moved = capture_next_frame(env, 0, 0, 40, 40, other.view(), 4, 0);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(g.screen.grabs, 1);
  EXPECT_TRUE(g.sleeps.empty());
  // Trim cuts columns off the right edge.
  auto trimmed = capture_next_frame(env, 0, 0, 40, 40, other.view(), 5, 6);
  EXPECT_EQ(trimmed->width, 34u);
}
