// The readers of xprop and xwininfo output, on tables and on output recorded from the real tools.
#include "support.hpp"

namespace wt {
namespace {

// The prefix counts only as lower-case 0x, while the digits may be of either case. A plus after it
// and a repeated prefix are accepted, so 0x+1f and 0x0x1f both read as 31; 0x100000000 needs 33
// bits and is refused.
TEST(StackingIds, Pieces) {
  struct Case {
    const char* piece;
    std::optional<uint32_t> id;
  } cases[] = {
      {"0x1f", 31u},       {"0x1F", 31u},         {"0X1f", std::nullopt}, {"0x", std::nullopt},
      {"0x+1f", 31u},      {"0x-1f", std::nullopt}, {"0x0x1f", 31u},      {"0x00000001f", 31u},
      {"0xffffffff", 0xFFFFFFFFu}, {"0x100000000", std::nullopt}, {"0x1g", std::nullopt}, {"1f", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lx::parse_window_id_piece(c.piece), c.id) << c.piece;
}

TEST(StackingIds, WholeOutputs) {
  EXPECT_EQ(lx::parse_stacking_ids("A(B): window id # 0x1f, 0x2a"), (std::vector<uint32_t>{31, 42}));
  EXPECT_EQ(lx::parse_stacking_ids("_NET_CLIENT_LIST_STACKING:  not found.\n"), std::vector<uint32_t>{});
  // Recorded from xprop with three xterms open.
  EXPECT_EQ(lx::parse_stacking_ids(fixture("xprop_stacking.txt")),
            (std::vector<uint32_t>{0x40000c, 0x60000c, 0x80000c}));
}

TEST(FieldReaders, Values) {
  EXPECT_EQ(lx::parse_xwininfo_i32("  Absolute upper-left X:  -1920\n", "Absolute upper-left X"), -1920);
  EXPECT_EQ(lx::parse_xwininfo_i32("X: +12", "X"), 12);
  // A value that does not parse does not end the search.
  EXPECT_EQ(lx::parse_xwininfo_u32("Width: 800 px\nWidth: 640\n", "Width"), 640u);
  EXPECT_EQ(lx::parse_xwininfo_u32("Width: -5\n", "Width"), std::nullopt);
  // 4294967296 is 2^32, one more than 32 unsigned bits hold. 2147483648 below is 2^31, one past
  // INT32_MAX, while its negative is exactly INT32_MIN and is read.
  EXPECT_EQ(lx::parse_xwininfo_u32("Width: 4294967296\n", "Width"), std::nullopt);
  EXPECT_EQ(lx::parse_xwininfo_i32("X: 2147483648\n", "X"), std::nullopt);
  EXPECT_EQ(lx::parse_xwininfo_i32("X: -2147483648\n", "X"), INT32_MIN);
  // A lone sign and an empty value are not zero: neither line gives a number.
  EXPECT_EQ(lx::parse_xwininfo_u32("Width: +\nWidth:\n", "Width"), std::nullopt);
  // The tool prints this line for real windows too; taking it for Width would report a window 0
  // wide.
  EXPECT_EQ(lx::parse_xwininfo_u32("  Border width: 0\n", "Width"), std::nullopt);
  // The label need only begin the field name, so Widthless matches Width, and the carriage return
  // is not part of the value.
  EXPECT_EQ(lx::parse_xwininfo_u32("  Widthless: 5\r\n", "Width"), 5u);
}

TEST(WindowRecord, RecordedOutputs) {
  // Real output opens with an empty line; the title has quotes inside.
  const std::string quoted = fixture("xwininfo_quoted_title.txt");
  ASSERT_EQ(quoted[0], '\n');
  auto w = lx::parse_window_info(0x40000c, quoted);
  ASSERT_TRUE(w);
  // The title reaches from the first quote to the last, so inner quotes stay in it.
  EXPECT_EQ(w->title, "say \"hi\" there");
  EXPECT_EQ(std::tie(w->x, w->y, w->width, w->height), std::make_tuple(41, 50, 484u, 316u));

  auto left = lx::parse_window_info(0x80000c, fixture("xwininfo_left_edge.txt"));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->title, "left edge");
  EXPECT_EQ(left->x, -59);
}

TEST(WindowRecord, FallbackTitlesAndMissingGeometry) {
  const std::string geometry = "  Absolute upper-left X: 1\n  Absolute upper-left Y: 2\n  Width: 60\n  Height: 70\n";
  // No quotes, one quote, a blank title and no id line at all. Each falls back to a title made
  // from the id argument, 255 as 0xff; in the last case the text has no id to take it from.
  for (const char* id_line : {"xwininfo: Window id: 0xff (has no name)", "xwininfo: Window id: 0xff \"only one",
                              "xwininfo: Window id: 0xff \"   \"", ""}) {
    auto w = lx::parse_window_info(255, "\n" + std::string(id_line) + "\n\n" + geometry);
    ASSERT_TRUE(w) << id_line;
    EXPECT_EQ(w->title, "Window 0xff") << id_line;
  }
  // A quoted word on a later line is not the title.
  auto w = lx::parse_window_info(255, "\nxwininfo: Window id: 0xff (has no name)\n  Class: \"x\"\n" + geometry);
  EXPECT_EQ(w->title, "Window 0xff");
  // Width and height alone are not enough: without a position there is no record.
  EXPECT_FALSE(lx::parse_window_info(255, "\nxwininfo: Window id: 0xff \"a\"\n  Width: 60\n  Height: 70\n"));
}

// A size token such as 14x134+-1+-1 ends in an offset relative to the parent, while the last
// token, there +500+319, is the position on the screen. The expected x and y come from the last
// one, 500 and 319.
TEST(TreeLine, RecordedLines) {
  struct Case {
    std::string line;
    uint32_t id;
    std::string title;
    int32_t x, y;
    uint32_t w, h;
  } cases[] = {
      {"     0x40001b (has no name): ()  484x316+0+0  +41+50", 0x40001b, "Window 0x40001b", 41, 50, 484, 316},
      // A nested line: the size token's relative part is negative.
      {"        0x600021 (has no name): ()  14x134+-1+-1  +500+319", 0x600021, "Window 0x600021", 500, 319, 14, 134},
      // The tool writes a negative absolute offset as "+-59".
      {"     0x80001b (has no name): ()  244x134+0+0  +-59+220", 0x80001b, "Window 0x80001b", -59, 220, 244, 134},
      // The title runs to the last quote, class words included; the size-like title word is data.
      {"        0x60000c \"build 640x480+1+2 log\": (\"xterm\" \"XTerm\")  379x134+1+20  +501+320", 0x60000c,
       "build 640x480+1+2 log\": (\"xterm\" \"XTerm", 501, 320, 379, 134},
      {"     0x20020b \"Openbox\": (\"\" (none))  1x1+-100+-100  +-100+-100", 0x20020b, "Openbox\": (\"", -100, -100, 1, 1},
      {"0x1 \"   \": ()  640x480+0+0  +10+20", 1, "Window 0x1", 10, 20, 640, 480},
      {"0x2 \"it's \"big\": ()  30x40+0+0  -5+3", 2, "it's \"big", -5, 3, 30, 40},
      {"0x3 x  30x40+0+0  +10-20", 3, "Window 0x3", 10, -20, 30, 40},
  };
  for (const auto& c : cases) {
    auto w = lx::parse_tree_line_window(c.line);
    ASSERT_TRUE(w) << c.line;
    EXPECT_EQ(std::tie(w->id, w->title, w->x, w->y, w->width, w->height),
              std::tie(c.id, c.title, c.x, c.y, c.w, c.h))
        << c.line;
  }
}

// Each line lacks a usable part, be it an id with digits, a size or an absolute position, or has a
// number out of range. A minus after the plus is a negative offset, but a second plus is refused.
TEST(TreeLine, Dropped) {
  for (const char* line : {"  Root window id: 0x50d (the root window) (has no name)", "     1 child:", "",
                           "0x1 (has no name): ()  640x480+0+0", "0x1 (has no name): ()  +10+20",
                           "0x (has no name): ()  640x480+0+0  +10+20", "0x1 ()  640x-480+0+0  +10+20",
                           "0x1 ()  99999999999x480+0+0  +10+20", "0x1 ()  640x480+0+0  +9999999999+1",
                           "0x1 ()  640x480+0+0  ++5+3"})
    EXPECT_FALSE(lx::parse_tree_line_window(line)) << line;
}

TEST(ChildRegions, RecordedTrees) {
  auto xterm = lx::parse_child_regions(fixture("tree_xterm.txt"));
  ASSERT_EQ(xterm.size(), 1u);
  EXPECT_EQ(xterm[0].id, 0x40001bu);
  // The scroll bar (14 wide) is below the minimum; its parent stays.
  auto sb = lx::parse_child_regions(fixture("tree_scrollbar.txt"));
  ASSERT_EQ(sb.size(), 1u);
  EXPECT_EQ(sb[0].id, 0x60001bu);
  auto left = lx::parse_child_regions(fixture("tree_left_edge.txt"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].x, -59);
}

// Both sides must be at least 25, so 24x1000 and 1000x24 are dropped despite their area, and
// window 5 is dropped for its title. The rest sort by area, 625, 1600, 5000 and 5000; windows 4
// and 6 tie and keep their order in the output.
TEST(ChildRegions, MinimumsFiltersAndStableAreaOrder) {
  const std::string out = "0x1 ()  25x25+0+0  +0+0\n"
                          "0x2 ()  24x1000+0+0  +0+0\n"
                          "0x3 ()  1000x24+0+0  +0+0\n"
                          "0x4 ()  100x50+0+0  +0+0\r\n"
                          "0x5 \"Region Selection\": ()  300x300+0+0  +0+0\n"
                          "0x6 ()  50x100+0+0  +0+0\n"
                          "0x7 ()  40x40+0+0  +0+0\n";
  std::vector<uint32_t> ids;
  for (auto& w : lx::parse_child_regions(out)) ids.push_back(w.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 7, 4, 6}));
}

}  // namespace
}  // namespace wt
