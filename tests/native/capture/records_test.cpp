/*
 * Pins down the JSON the page receives and the store that holds PNG bytes until they are fetched.
 * Writing a capture result as JSON parks its bytes under a new id and puts an address ending in
 * that id into the text; the bytes can be taken once. The store is shared by the process and
 * bounded, so a new capture can push out an old one. The encoder is checked by decoding its PNG
 * again.
 */
#include "capture/records.hpp"

#include <gtest/gtest.h>

#include "platform/png_inspect.hpp"

using namespace vorn::capture;
namespace img = vorn::platform::image;

TEST(Records, CaptureResultNamesItsParkedBytesAndKeepsFieldOrder) {
  CaptureResult r{{137, 80, 0}, std::nullopt, 3, 2};
  std::string plain = capture_result_json(r);
  auto v = nlohmann::json::parse(plain);
  std::string url = v["bytesUrl"];
  const std::string prefix = "vorn://localhost/__capture/";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << plain;
  // Compares the whole text, so field order counts and unset pages or copied must leave no key
  // behind.
  EXPECT_EQ(plain, R"({"bytesUrl":")" + url + R"(","width":3,"height":2})");
  // The bytes are handed out once.
  EXPECT_EQ(take_capture_bytes(url.substr(prefix.size())), (std::vector<uint8_t>{137, 80, 0}));
  EXPECT_FALSE(take_capture_bytes(url.substr(prefix.size())).has_value());

  // The second page starts at 49, one row of the first page plus the 48 px gap.
  r.pages = std::vector<CapturePage>{{0, 0, 3, 1}, {0, 49, 2, 1}};
  r.copied = true;
  std::string paged = capture_result_json(r);
  std::string url2 = nlohmann::json::parse(paged)["bytesUrl"];
  // Writing the result again parks the bytes anew, so the second address doesn't depend on the
  // first, which is already used up.
  EXPECT_NE(url2, url);
  EXPECT_EQ(paged, R"({"bytesUrl":")" + url2 +
                       R"(","width":3,"height":2,"pages":[{"x":0,"y":0,"width":3,"height":1},)"
                       R"({"x":0,"y":49,"width":2,"height":1}],"skipInitialClipboardCopy":true})");
  EXPECT_EQ(capture_result_value(r)["pages"][1]["y"], 49);
}

TEST(Records, OnlyTheNewestParkedCapturesWait) {
  std::vector<std::string> ids;
  // Two more than the limit, so ids 0 and 1 must have been pushed out and the rest still wait.
  // Each payload is its own index, which proves that an id returns its own bytes.
  for (size_t i = 0; i < kParkedCaptureLimit + 2; ++i) {
    std::string url = park_capture_bytes({uint8_t(i)});
    ids.push_back(url.substr(url.rfind('/') + 1));
  }
  EXPECT_FALSE(take_capture_bytes(ids[0]).has_value());
  EXPECT_FALSE(take_capture_bytes(ids[1]).has_value());
  for (size_t i = 2; i < ids.size(); ++i) EXPECT_EQ(take_capture_bytes(ids[i]), std::vector<uint8_t>{uint8_t(i)});
  EXPECT_FALSE(take_capture_bytes("").has_value());
}

TEST(Records, MonitorAndWindowObjectsHaveSortedKeys) {
  EXPECT_EQ(monitor_json({{"DP-1", -1920, 0, 1920, 1080, true}, 2}).dump(),
            R"({"height":1080,"id":2,"is_primary":true,"name":"DP-1","width":1920,"x":-1920,"y":0})");
  // Text outside ASCII stays as UTF-8 rather than being escaped, and negative positions keep their
  // sign.
  EXPECT_EQ(window_json({77, "Ünïcode — ✓", 5, -3, 640, 480}).dump(),
            R"({"height":480,"id":77,"title":"Ünïcode — ✓","width":640,"x":5,"y":-3})");
  // Ids are positions in the given list: "a" keeps id 1 although it is primary and sorts before
  // "b".
  auto infos = to_monitor_infos({{"b", 0, 0, 1, 1, false}, {"a", 0, 0, 1, 1, true}});
  EXPECT_EQ(infos[1].id, 1u);
  EXPECT_EQ(infos[1].name, "a");
}

TEST(Records, EncodeResultOfOnePixelUsesNoRowFilter) {
  // The fill value 9 is used for alpha as well, so the decoded comparison below also shows that an
  // almost transparent pixel survives encoding unchanged.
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
  // One row, one filter byte, and 0 means no filter.
  EXPECT_EQ(testpng::row_filters(r->data, 1, 1, 4), std::vector<uint8_t>{0});
}
