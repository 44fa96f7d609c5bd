#include <gtest/gtest.h>

#include "capture/commands.hpp"
#include "capture/support.hpp"
#include "shell/services/dialog/dialog.hpp"

using namespace vorn::capture;
namespace img = vorn::platform::image;

class AutoSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testcap::make_temp_dir();
    setenv("TMPDIR", dir_.c_str(), 1);
    auto im = img::make_image(4, 3).value();
    for (size_t i = 0; i < im.pixels.size(); i += 4) {
      im.pixels[i] = 200;
      im.pixels[i + 3] = i % 8 ? 255 : 60;  // some translucent pixels
    }
    png_ = img::encode_png(im, {}).value();
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  AutoSaveArgs args(std::string format, std::string stem = "vornscreenshot_1") {
    AutoSaveArgs a;
    a.bytes = png_;
    a.dir = dir_ + "/out";
    a.file_stem = std::move(stem);
    a.format = std::move(format);
    a.quality = 80;
    return a;
  }
  std::string dir_;
  std::vector<uint8_t> png_;
  testcap::FakeApp app_;
};

TEST_F(AutoSaveTest, FormatTableAndAlpha) {
  struct Case {
    std::string format, ext;
    uint32_t channels;
  } cases[] = {{"png", "png", 4}, {"PNG", "png", 4}, {"JPG", "png", 4}, {"", "png", 4},
               {"jpg", "jpg", 3}, {"jpeg", "jpg", 3}, {"webp", "webp", 4}};
  for (auto& c : cases) {
    auto r = auto_save_image(app_, args(c.format, "s_" + c.format));
    ASSERT_TRUE(r.ok()) << c.format << ": " << r.error();
    EXPECT_EQ(*r, dir_ + "/out/s_" + c.format + "." + c.ext);
    auto d = img::decode(testcap::read_bytes(*r)).value();
    EXPECT_EQ(d.channels, c.channels) << c.format;
    if (c.channels == 4) {
      EXPECT_EQ(d.data[3], 60) << c.format;  // alpha kept
    }
    EXPECT_NEAR(d.data[0], 200, 3);  // JPEG: alpha dropped, colour not blended
  }
}

TEST_F(AutoSaveTest, JpegQualityIsClamped) {
  auto a = args("jpg", "q0");
  a.quality = 0;
  auto q0 = testcap::read_bytes(auto_save_image(app_, a).value());
  a.file_stem = "q1";
  a.quality = 1;
  auto q1 = testcap::read_bytes(auto_save_image(app_, a).value());
  a.file_stem = "q255";
  a.quality = 255;
  auto q255 = testcap::read_bytes(auto_save_image(app_, a).value());
  a.file_stem = "q100";
  a.quality = 100;
  auto q100 = testcap::read_bytes(auto_save_image(app_, a).value());
  EXPECT_EQ(q0, q1);
  EXPECT_EQ(q255, q100);
}

TEST_F(AutoSaveTest, SourcesAndErrors) {
  auto a = args("png");
  a.dir = "  \t";
  EXPECT_EQ(auto_save_image(app_, a).error(), "No save directory configured");
  a = args("png");
  a.bytes.reset();
  EXPECT_EQ(auto_save_image(app_, a).error(), "No image source provided");
  a.source_path = "";
  EXPECT_EQ(auto_save_image(app_, a).error(), "No image source provided");
  a.bytes = std::vector<uint8_t>{1, 2, 3};
  EXPECT_EQ(auto_save_image(app_, a).error().rfind("Failed to decode capture bytes: ", 0), 0u);
  // A missing source file fails even with good bytes.
  a.bytes = png_;
  a.source_path = dir_ + "/vorn-screenshot-captures/missing.png";
  EXPECT_EQ(auto_save_image(app_, a).error().rfind("Failed to read capture file: ", 0), 0u);
  // A file in the scrolling-capture folder is read; the same file elsewhere is refused.
  mkdir((dir_ + "/vorn-screenshot-captures").c_str(), 0700);
  std::string inside = dir_ + "/vorn-screenshot-captures/scroll.png";
  testcap::write_text(inside, std::string(png_.begin(), png_.end()));
  a.source_path = inside;
  a.bytes.reset();
  EXPECT_TRUE(auto_save_image(app_, a).ok());
  std::string outside = dir_ + "/elsewhere.png";
  testcap::write_text(outside, std::string(png_.begin(), png_.end()));
  a.source_path = outside;
  EXPECT_EQ(auto_save_image(app_, a).error().rfind("Failed to read capture file: ", 0), 0u);
  a.source_path = dir_ + "/vorn-screenshot-captures/../elsewhere.png";
  EXPECT_EQ(auto_save_image(app_, a).error().rfind("Failed to read capture file: ", 0), 0u);
  // Only plain file names and absolute folders.
  for (const std::string& stem : std::vector<std::string>{"../x", "a/b", ".", "..", std::string("a\0b", 3), ""}) {
    auto b = args("png", stem);
    EXPECT_FALSE(auto_save_image(app_, b).ok()) << stem;
  }
  auto rel = args("png");
  rel.dir = "relative/dir";
  EXPECT_FALSE(auto_save_image(app_, rel).ok());
}

TEST_F(AutoSaveTest, CreatesFoldersAndReplacesFiles) {
  auto a = args("png", "same");
  a.dir = dir_ + "/one/two/three";
  auto first = auto_save_image(app_, a);
  ASSERT_TRUE(first.ok()) << first.error();
  auto im = img::make_image(9, 9, 255).value();
  a.bytes = img::encode_png(im, {}).value();
  auto second = auto_save_image(app_, a).value();
  EXPECT_EQ(second, *first);
  EXPECT_EQ(img::decode(testcap::read_bytes(second))->width, 9u);
  testcap::write_text(dir_ + "/file", "x");
  a.dir = dir_ + "/file/sub";
  EXPECT_EQ(auto_save_image(app_, a).error().rfind("Failed to create save directory: ", 0), 0u);
}

TEST(SaveFolder, AnswersFromThePicker) {
  EXPECT_EQ(*folder_answer_to_path("/home/u/Pictures"), "/home/u/Pictures");
  EXPECT_EQ(*folder_answer_to_path("file:///home/u/My%20Shots"), "/home/u/My Shots");
  EXPECT_EQ(*folder_answer_to_path("file://localhost/tmp/x"), "/tmp/x");
  EXPECT_EQ(folder_answer_to_path("file://server/share").error(), "Invalid folder path: URL is not a valid path");
  EXPECT_EQ(folder_answer_to_path("https://example.com/x").error(), "Invalid folder path: URL is not a valid path");
  EXPECT_EQ(lossy_utf8("a\xff" "b\xc3\xa9"), "a\xEF\xBF\xBD" "b\xc3\xa9");

  std::string dir = testcap::make_temp_dir();
  testcap::FakeApp app({"--test-dialogs=" + dir});
  app.add(vorn::make_dialog_service());
  testcap::write_text(dir + "/answers", "cancel\nfile:///srv/shots\n");
  EXPECT_EQ(select_save_folder(app).error(), "No folder selected");
  EXPECT_EQ(*select_save_folder(app), "/srv/shots");
  EXPECT_EQ(*select_save_folder(app), dir);  // no answer waiting: the test folder
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) {
  }
}
