// The server-drawn drag rectangle: the page's rules for it, and what a move repaints.
#include <gtest/gtest.h>

#include "shell/drag_box.hpp"

using namespace shell;

namespace {

struct BoxCase {
  const char* what;
  int px, py, x, y;
  std::optional<Box> want;
};

TEST(DragBox, FollowsThePagesThresholdAndClamp) {
  const BoxCase cases[] = {
      {"within the threshold on both axes", 100, 100, 104, 96, std::nullopt},
      {"beyond it on one axis", 100, 100, 105, 100, std::nullopt},  // no height: nothing to draw
      {"down and right", 100, 100, 300, 250, Box{100, 100, 200, 150}},
      {"up and left keeps the far corner as the origin", 300, 250, 100, 100, Box{100, 100, 200, 150}},
      {"past the window's far edges", 1900, 1000, 2500, 1400, Box{1900, 1000, 20, 80}},
      {"past its near edges", 50, 40, -30, -20, Box{0, 0, 50, 40}},
      {"wholly outside", -50, -50, -10, -10, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(drag_box(c.px, c.py, c.x, c.y, 1920, 1080), c.want) << c.what;
  EXPECT_EQ(drag_size_text({5, 6, 640, 48}), "640 x 48");
}

bool covers(const std::vector<Box>& boxes, int x, int y) {
  for (const Box& b : boxes)
    if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return true;
  return false;
}

long area(const std::vector<Box>& boxes) {
  long a = 0;
  for (const Box& b : boxes) a += long(b.width) * b.height;
  return a;
}

TEST(DragBox, AMoveRepaintsOnlyWhatChanged) {
  const DragFrame a{{100, 100, 400, 300}, {100, 70, 80, 22}};
  const DragFrame b{{100, 100, 410, 305}, {100, 70, 80, 22}};
  auto damage = drag_damage(a, b);
  // Both outlines: the old border, now inside, and the new one.
  for (auto [x, y] : {std::pair{99, 99}, {101, 250}, {498, 250}, {500, 250}, {509, 250}, {510, 404}, {250, 401}, {250, 405}})
    EXPECT_TRUE(covers(damage, x, y)) << x << "," << y;
  EXPECT_TRUE(covers(damage, 150, 80));  // the label
  // The shared inside and the dim far away are left alone.
  for (auto [x, y] : {std::pair{300, 250}, {105, 105}, {700, 700}, {50, 50}}) EXPECT_FALSE(covers(damage, x, y)) << x << "," << y;
  EXPECT_LT(area(damage), 20000);  // strips, not the 400 x 300 inside

  EXPECT_TRUE(drag_damage(a, a).empty());
}

TEST(DragBox, AppearingAndGoingRepaintTheWholeFrame) {
  const DragFrame f{{10, 40, 50, 60}, {10, 10, 70, 22}};
  for (const auto& damage : {drag_damage(std::nullopt, f), drag_damage(f, std::nullopt)}) {
    EXPECT_TRUE(covers(damage, 9, 39));
    EXPECT_TRUE(covers(damage, 60, 100));
    EXPECT_TRUE(covers(damage, 30, 70));
    EXPECT_TRUE(covers(damage, 75, 20));
    EXPECT_FALSE(covers(damage, 61, 101));
  }
  // Moving the whole box (dragging up-left past the press) repaints both places.
  const DragFrame g{{200, 200, 50, 60}, {200, 170, 70, 22}};
  auto damage = drag_damage(f, g);
  EXPECT_TRUE(covers(damage, 30, 70));
  EXPECT_TRUE(covers(damage, 220, 230));
}

}  // namespace
