#include "capture/records.hpp"

#include <gtest/gtest.h>

#include "platform/png_inspect.hpp"

using namespace vorn::capture;
namespace img = vorn::platform::image;

TEST(Records, CaptureResultKeepsFieldOrderAndLeavesOutMissingPages) {
  CaptureResult r{{137, 80, 0}, std::nullopt, 3, 2};
  EXPECT_EQ(capture_result_json(r), R"({"data":[137,80,0],"width":3,"height":2})");
  r.pages = std::vector<CapturePage>{{0, 0, 3, 1}, {0, 49, 2, 1}};
  EXPECT_EQ(capture_result_json(r),
            R"({"data":[137,80,0],"width":3,"height":2,"pages":[{"x":0,"y":0,"width":3,"height":1},)"
            R"({"x":0,"y":49,"width":2,"height":1}]})");
  auto v = capture_result_value(r);
  EXPECT_EQ(v["pages"][1]["y"], 49);
}

TEST(Records, MonitorAndWindowObjectsHaveSortedKeys) {
  EXPECT_EQ(monitor_json({2, "DP-1", -1920, 0, 1920, 1080, true}).dump(),
            R"({"height":1080,"id":2,"is_primary":true,"name":"DP-1","width":1920,"x":-1920,"y":0})");
  EXPECT_EQ(window_json({77, "Ünïcode — ✓", 5, -3, 640, 480}).dump(),
            R"({"height":480,"id":77,"title":"Ünïcode — ✓","width":640,"x":5,"y":-3})");
  auto infos = to_monitor_infos({{"b", 0, 0, 1, 1, false}, {"a", 0, 0, 1, 1, true}});
  EXPECT_EQ(infos[1].id, 1u);
  EXPECT_EQ(infos[1].name, "a");
}

TEST(Records, EncodeResultOfOnePixelUsesNoRowFilter) {
  auto im = img::make_image(1, 1, 9).value();
  testing::internal::CaptureStderr();
  auto r = encode_result(raw_capture(im), "window", Clock::now());
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 1u);
  EXPECT_FALSE(r->pages.has_value());
  EXPECT_NE(log.find("[capture/window] encode_png="), std::string::npos) << log;
  EXPECT_NE(log.find("size=1x1 png_bytes=" + std::to_string(r->data.size())), std::string::npos) << log;
  EXPECT_EQ(img::decode_rgba(r->data)->pixels, im.pixels);
  EXPECT_EQ(testpng::row_filters(r->data, 1, 1, 4), std::vector<uint8_t>{0});
}
