// The walks, candidate lists, scroll target and caches, over scripted tool outputs and a hand-set clock.
#include "support.hpp"
#include "window_target/window_target.hpp"

namespace wt {
namespace {

namespace wtg = vorn::window_target;

std::vector<uint32_t> ids_of(const vorn::Result<std::vector<WindowInfo>>& r) {
  std::vector<uint32_t> out;
  if (r)
    for (auto& w : *r) out.push_back(w.id);
  return out;
}

TEST_F(Lookup, WalkFromTheTopStopsAtTheFourthHit) {
  // Bottom to top: 1..7, all over (500, 500) except 7, which lies elsewhere.
  std::vector<WindowInfo> ws;
  for (uint32_t id = 1; id <= 6; ++id) ws.push_back({id, "w" + std::to_string(id), 0, 0, 1000, 1000});
  ws.push_back({7, "far", 2000, 0, 100, 100});
  stack(ws);
  EXPECT_EQ(ids_of(lx::linux_top_level_windows_at_point_sorted(500, 500)), (std::vector<uint32_t>{6, 5, 4, 3}));
  EXPECT_EQ(tools->count("xwininfo -id 0x2"), 0);
  EXPECT_EQ(tools->count("xwininfo -id 0x1"), 0);
  EXPECT_EQ(tools->count("xwininfo -id 0x7"), 1);
}

TEST_F(Lookup, AWalkOverThousandsOfWindowsEndsInItsTime) {
  // 3,000 managed windows, none under the point, each record 1 ms to read.
  std::vector<WindowInfo> ws;
  for (uint32_t id = 1; id <= 3000; ++id) ws.push_back({id, "w" + std::to_string(id), 2000, 0, 100, 100});
  stack(ws);
  tools->on_call = [this] { now += 1ms; };
  EXPECT_TRUE(lx::linux_top_level_windows_at_point_sorted(500, 500)->empty());
  const auto records = std::count_if(tools->calls.begin(), tools->calls.end(),
                                     [](const std::string& c) { return c.starts_with("xwininfo -id"); });
  EXPECT_LT(records, 300) << "the walk read " << records << " records";
  EXPECT_GE(records, 64);
}

TEST_F(Lookup, MinimumSizeTitlesAndEdges) {
  stack({{1, "base", 0, 0, 1000, 1000},
         {2, "narrow", 0, 0, 50, 400},
         {3, "small", 100, 100, 51, 51},
         {4, "Vorn Screenshot", 0, 0, 1000, 1000},
         {5, " Region Selection ", 0, 0, 1000, 1000}});
  struct Case {
    int32_t x, y;
    std::vector<uint32_t> ids;
  } cases[] = {
      {10, 10, {1}},                  // the 50-wide window, the main window and the overlay are skipped
      {100, 100, {3, 1}},             // top-left edge inside
      {150, 150, {3, 1}},             // last pixel inside
      {151, 100, {1}},                // x + width is outside
      {100, 151, {1}},
      {-1, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(lx::linux_top_level_windows_at_point_sorted(c.x, c.y)), c.ids) << c.x << "," << c.y;
}

TEST_F(Lookup, RectangleSumsDoNotWrap) {
  // x + width passes 2^31: a 32-bit sum would wrap negative and miss every point.
  stack({{1, "wide", 2147483000, 0, 4000, 100}});
  EXPECT_EQ(ids_of(lx::linux_top_level_windows_at_point_sorted(2147483600, 50)), (std::vector<uint32_t>{1}));
  EXPECT_TRUE(wtg::contains_point({1, "t", -10, -10, 4294967295u, 4294967295u}, INT32_MAX, INT32_MAX));
}

TEST_F(Lookup, FallBackToTheCaptureLibrary) {
  library->windows = {{10, "big", 0, 0, 900, 900}, {11, "Vorn Screenshot", 0, 0, 100, 100},
                      {12, "same-a", 0, 0, 300, 300}, {13, "same-b", 0, 0, 300, 300}, {14, "off", 1000, 0, 100, 100},
                      {15, "five", 0, 0, 400, 400}, {16, "six", 0, 0, 500, 500}};
  // No xprop: the library's windows at the point, smallest first, equal areas in its order, no limit.
  EXPECT_EQ(ids_of(lx::linux_top_level_windows_at_point_sorted(10, 10)), (std::vector<uint32_t>{12, 13, 15, 16, 10}));
  EXPECT_EQ(tools->count("xprop -root _NET_CLIENT_LIST_STACKING"), 1);
  // The stacking list has windows but none here: the library is asked; it may fail.
  stack({{1, "elsewhere", 5000, 5000, 100, 100}});
  library->fail_with = "boom";
  auto r = lx::linux_top_level_windows_at_point_sorted(10, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to enumerate windows: boom");
  EXPECT_EQ(lx::get_window_at_point(10, 10).error(), "Failed to enumerate windows: boom");
  // A walk that found a window never asks the library.
  const int asked = library->calls;
  EXPECT_EQ(ids_of(lx::linux_top_level_windows_at_point_sorted(5010, 5010)), (std::vector<uint32_t>{1}));
  EXPECT_EQ(library->calls, asked);
}

TEST_F(Lookup, CandidatesSmallestFirstWithTheWindowLast) {
  stack({{1, "under", 0, 0, 1000, 1000}, {2, "top", 0, 0, 1000, 800}});
  children(2, tree_line(21, 0, 0, 800, 600) + tree_line(22, 0, 0, 300, 200) + tree_line(23, 900, 0, 50, 50) +
                  tree_line(24, 0, 100, 1000, 800));
  // 24 is exactly as large as the window and comes before it; window 1 is left out.
  EXPECT_EQ(ids_of(lx::linux_windows_at_point_sorted(10, 150)), (std::vector<uint32_t>{22, 21, 24, 2}));
  auto one = lx::get_window_at_point(10, 150);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->dump(), R"({"height":200,"id":22,"title":"Window 0x16","width":300,"x":0,"y":0})");
  auto all = lx::get_elements_at_point(10, 150);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4u);
  // No child region here: the whole top-level list, in its own order.
  EXPECT_EQ(ids_of(lx::linux_windows_at_point_sorted(850, 50)), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(ids_of(lx::linux_windows_at_point_sorted(950, 900)), (std::vector<uint32_t>{1}));
}

TEST_F(Lookup, NothingHere) {
  stack({{1, "w", 0, 0, 100, 100}});
  EXPECT_EQ(lx::get_window_at_point(500, 500).error(), "No window found at this position");
  EXPECT_EQ(lx::get_scroll_window_at_point(500, 500).error(), "No window found at this position");
  auto all = lx::get_elements_at_point(500, 500);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->dump(), "[]");
}

TEST_F(Lookup, WindowObjectKeysAndNegativePosition) {
  stack({{0xff, "left", -40, 10, 200, 100}});
  auto w = lx::get_window_at_point(0, 20);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->dump(), R"({"height":100,"id":255,"title":"left","width":200,"x":-40,"y":10})");
}

TEST_F(Lookup, ScrollTargetPicksTheLargestSmallerChild) {
  struct Case {
    std::string children;
    int32_t x, y;
    uint32_t w, h;
  } cases[] = {
      {tree_line(21, 0, 0, 1000, 800) + tree_line(22, 10, 10, 980, 700), 10, 10, 980, 700},
      {"", 0, 0, 1000, 800},
      // Equal largest areas: the later line wins.
      {tree_line(21, 5, 5, 600, 400) + tree_line(22, 6, 6, 400, 600) + tree_line(23, 7, 7, 100, 100), 6, 6, 400, 600},
      // Only the area counts: wider than the window but smaller.
      {tree_line(21, 0, 0, 1200, 100), 0, 0, 1200, 100},
  };
  for (const auto& c : cases) {
    lx::reset_caches();
    stack({{1, "under", 0, 0, 2000, 2000}, {2, "target", 0, 0, 1000, 800}});
    children(2, c.children);
    auto r = lx::get_scroll_window_at_point(50, 50);
    ASSERT_TRUE(r) << c.children;
    EXPECT_EQ((*r)["id"], 2);
    EXPECT_EQ((*r)["title"], "target");
    EXPECT_EQ(std::make_tuple(int((*r)["x"]), int((*r)["y"]), unsigned((*r)["width"]), unsigned((*r)["height"])),
              std::make_tuple(c.x, c.y, c.w, c.h))
        << c.children;
  }
}

TEST_F(Lookup, StackAndRecordsLiveExactly180ms) {
  stack({{1, "w", 0, 0, 100, 100}});
  (void)lx::linux_top_level_windows_at_point_sorted(10, 10);
  now += 180ms;
  (void)lx::linux_top_level_windows_at_point_sorted(20, 20);
  EXPECT_EQ(tools->count("xprop -root _NET_CLIENT_LIST_STACKING"), 1);
  EXPECT_EQ(tools->count("xwininfo -id 0x1"), 1);
  now += 1ns;
  (void)lx::linux_top_level_windows_at_point_sorted(20, 20);
  EXPECT_EQ(tools->count("xprop -root _NET_CLIENT_LIST_STACKING"), 2);
  EXPECT_EQ(tools->count("xwininfo -id 0x1"), 2);
}

TEST_F(Lookup, ChildRegionsLiveExactly140ms) {
  children(2, "");  // a successful run without child lines is stored too
  children(3, tree_line(31, 0, 0, 100, 100));
  EXPECT_TRUE(lx::x11_child_regions_at_point(2, 1, 1).empty());
  EXPECT_EQ(lx::x11_child_regions_at_point(3, 1, 1).size(), 1u);
  now += 140ms;
  EXPECT_TRUE(lx::x11_child_regions_at_point(2, 1, 1).empty());
  EXPECT_TRUE(lx::x11_child_regions_at_point(3, 100, 1).empty());  // another point, same stored list
  EXPECT_EQ(tools->count("xwininfo -id 0x2 -tree"), 1);
  EXPECT_EQ(tools->count("xwininfo -id 0x3 -tree"), 1);
  now += 1ns;
  (void)lx::x11_child_regions_at_point(3, 1, 1);
  EXPECT_EQ(tools->count("xwininfo -id 0x3 -tree"), 2);
}

TEST_F(Lookup, FailuresAreNotCached) {
  // No tree output for window 4, no record for window 5: each asked again next time.
  EXPECT_TRUE(lx::x11_child_regions_at_point(4, 1, 1).empty());
  EXPECT_TRUE(lx::x11_child_regions_at_point(4, 1, 1).empty());
  EXPECT_EQ(tools->count("xwininfo -id 0x4 -tree"), 2);
  EXPECT_FALSE(lx::x11_window_info(5));
  EXPECT_FALSE(lx::x11_window_info(5));
  EXPECT_EQ(tools->count("xwininfo -id 0x5"), 2);
  // An all-blank xprop output leaves a stored list as it was, even a stale one.
  stack({{1, "w", 0, 0, 100, 100}});
  EXPECT_EQ(lx::x11_stacking_window_ids(), std::vector<uint32_t>{1});
  now += 1s;
  tools->outputs["xprop -root _NET_CLIENT_LIST_STACKING"] = " \n\t\n";
  EXPECT_TRUE(lx::x11_stacking_window_ids().empty());
  now -= 1s;
  EXPECT_EQ(lx::x11_stacking_window_ids(), std::vector<uint32_t>{1});
  // Output without ids is an empty list that is stored.
  now += 1s;
  tools->outputs["xprop -root _NET_CLIENT_LIST_STACKING"] = "_NET_CLIENT_LIST_STACKING:  not found.\n";
  EXPECT_TRUE(lx::x11_stacking_window_ids().empty());
  EXPECT_TRUE(lx::x11_stacking_window_ids().empty());
  EXPECT_EQ(tools->count("xprop -root _NET_CLIENT_LIST_STACKING"), 3);
}

TEST_F(Lookup, PoisonedLocksRunTheToolsEveryTime) {
  stack({{1, "w", 0, 0, 100, 100}});
  children(1, tree_line(11, 0, 0, 50, 50));
  lx::poison_caches();
  for (int i = 0; i < 2; ++i) {
    auto r = lx::linux_windows_at_point_sorted(10, 10);
    EXPECT_EQ(ids_of(r), (std::vector<uint32_t>{11, 1}));
  }
  EXPECT_EQ(tools->count("xprop -root _NET_CLIENT_LIST_STACKING"), 2);
  EXPECT_EQ(tools->count("xwininfo -id 0x1"), 2);
  EXPECT_EQ(tools->count("xwininfo -id 0x1 -tree"), 2);
}

TEST(TitleFilter, Table) {
  struct Case {
    const char* title;
    bool filtered;
  } cases[] = {
      {"", true},         {" \t\u00a0", true},           {"Region Selection", true}, {"x Region Selection y", true},
      {"Vorn Screenshot", true}, {"about Vorn Screenshot!", true}, {"Desktop @ QRect(0,0)", true},
      {"desktop @ QRect", false}, {"  Plasma  ", true},          {"Plasma Desktop", false},   {"my plasmashell", true},
      {"region selection", false}, {"Window 0x1f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wtg::is_overlay_or_desktop_window(c.title), c.filtered) << c.title;
}

}  // namespace
}  // namespace wt
