/*
 * Saves small pictures through auto_save_image and checks the file name, the format and the folder
 * it lands in. A save names its folder in the arguments, and that folder must also be the one in
 * the settings file on disk, so the tests set both to choose which check answers. The fixture
 * starts each test with a fresh folder entered in the settings and one encoded picture. Links,
 * FIFOs and a folder swapped during the saves probe where a file may go. The last test covers the
 * folder picker, from the raw answer to a path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "capture/commands.hpp"
#include "capture/support.hpp"
#include "settings/settings.hpp"
#include "shell/services/dialog/dialog.hpp"
#include "shell/shell.hpp"

using namespace vorn::capture;
namespace img = vorn::platform::image;

namespace {
// The settings file and the program's data live in private folders, set before GLib first reads them.
const std::string g_config = [] {
  // A namespace-scope initialiser runs before main, and so before any test can make GLib look up
  // and cache these folders.
  std::string d = testcap::make_temp_dir();
  setenv("XDG_CONFIG_HOME", d.c_str(), 1);
  std::string data = testcap::make_temp_dir();
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  return d;
}();

// A null folder leaves savePath out of the file altogether, which is a different case from an
// empty string or a value of the wrong type.
void set_auto_save_folder(const nlohmann::json& folder) {
  nlohmann::json doc = {{"autoSave", true}};
  if (!folder.is_null()) doc["savePath"] = folder;
  ASSERT_TRUE(vorn::write_settings_file(vorn::settings_file_path().value(), doc).ok());
}
}  // namespace

class AutoSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testcap::make_temp_dir();
    // The program's captures folder is looked for below TMPDIR, so this also puts
    // vorn-screenshot-captures inside dir_ for the tests that read from it.
    setenv("TMPDIR", dir_.c_str(), 1);
    auto im = img::make_image(4, 3).value();
    for (size_t i = 0; i < im.pixels.size(); i += 4) {
      im.pixels[i] = 200;
      // Each pixel takes four bytes, so i % 8 is 0 for pixels 0, 2, 4 and so on, which get alpha
      // 60, while those between get 255. Pixel 0, the one the format test looks at, is
      // translucent.
      im.pixels[i + 3] = i % 8 ? 255 : 60;  // some translucent pixels
    }
    png_ = img::encode_png(im, {}).value();
    set_auto_save_folder(dir_);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  // Returns arguments that would succeed as they are, so a test can spoil one field and know that
  // this field caused the failure.
  AutoSaveArgs args(std::string format, std::string stem = "vornscreenshot_1") {
    AutoSaveArgs a;
    a.bytes = png_;
    a.dir = dir_;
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
  // Names are matched in their exact case. "JPG", "PNG" and the empty string all end up as PNG, so
  // an unmatched name costs no quality or alpha. "jpeg" is written with the extension jpg.
  struct Case {
    std::string format, ext;
    uint32_t channels;
  } cases[] = {{"png", "png", 4}, {"PNG", "png", 4}, {"JPG", "png", 4}, {"", "png", 4},
               {"jpg", "jpg", 3}, {"jpeg", "jpg", 3}, {"webp", "webp", 4}};
  for (auto& c : cases) {
    // The format is part of the stem, so jpg and jpeg, which share an extension, do not meet in
    // one file name and get a number added.
    auto r = auto_save_image(app_, args(c.format, "s_" + c.format));
    ASSERT_TRUE(r.ok()) << c.format << ": " << r.error();
    EXPECT_EQ(*r, dir_ + "/s_" + c.format + "." + c.ext);
    auto d = img::decode(testcap::read_bytes(*r)).value();
    EXPECT_EQ(d.channels, c.channels) << c.format;
    if (c.channels == 4) {
      EXPECT_EQ(d.data[3], 60) << c.format;  // alpha kept
    }
    // Pixel 0 has red 200 and alpha 60. Blending it on black would give about 47 and on white
    // about 242, so a value within 3 of 200 shows that the alpha was simply dropped.
    EXPECT_NEAR(d.data[0], 200, 3);  // JPEG: alpha dropped, colour not blended
  }
}

// Quality 0 must act as 1 and 255 as 100. The same picture at the same quality encodes to the same
// bytes, so comparing whole files is enough.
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
  // A folder made only of blanks counts as not configured and gets its own message, not the one
  // for an invalid folder.
  a.dir = "  \t";
  EXPECT_EQ(auto_save_image(app_, a).error(), "No save directory configured");
  a = args("png");
  a.bytes.reset();
  EXPECT_EQ(auto_save_image(app_, a).error(), "No image source provided");
  // An empty source path counts as no source at all. That is why the broken bytes set next are
  // reached and fail in decoding, not in reading a file.
  a.source_path = "";
  EXPECT_EQ(auto_save_image(app_, a).error(), "No image source provided");
  a.bytes = std::vector<uint8_t>{1, 2, 3};
  EXPECT_EQ(auto_save_image(app_, a).error().rfind("Failed to decode capture bytes: ", 0), 0u);
  // A missing source file fails even with good bytes.
  a.bytes = png_;
  // A source path that is not empty wins over the bytes, and there is no falling back to them when
  // the file cannot be read.
  a.source_path = dir_ + "/vorn-screenshot-captures/missing.png";
  EXPECT_EQ(auto_save_image(app_, a).error().rfind("Failed to read capture file: ", 0), 0u);
  // A file in the scrolling-capture folder is read; the same file elsewhere is refused.
  mkdir((dir_ + "/vorn-screenshot-captures").c_str(), 0700);
  std::string inside = dir_ + "/vorn-screenshot-captures/scroll.png";
  testcap::write_text(inside, std::string(png_.begin(), png_.end()));
  a.source_path = inside;
  // With the bytes gone, a success can only come from the file.
  a.bytes.reset();
  EXPECT_TRUE(auto_save_image(app_, a).ok());
  std::string outside = dir_ + "/elsewhere.png";
  testcap::write_text(outside, std::string(png_.begin(), png_.end()));
  a.source_path = outside;
  EXPECT_EQ(auto_save_image(app_, a).error().rfind("Failed to read capture file: ", 0), 0u);
  // This path begins with the captures folder but leads out of it through "..", so comparing the
  // text of the path would not be enough.
  a.source_path = dir_ + "/vorn-screenshot-captures/../elsewhere.png";
  EXPECT_EQ(auto_save_image(app_, a).error().rfind("Failed to read capture file: ", 0), 0u);
  // Only plain file names and absolute folders.
  for (const std::string& stem : std::vector<std::string>{"../x", "a/b", ".", "..", std::string("a\0b", 3), ""}) {
    // The stem with a NUL was built with an explicit length of 3; without it the string would end
    // at "a" and be a valid name.
    auto b = args("png", stem);
    EXPECT_FALSE(auto_save_image(app_, b).ok()) << stem;
  }
  auto rel = args("png");
  rel.dir = "relative/dir";
  EXPECT_FALSE(auto_save_image(app_, rel).ok());
}

TEST_F(AutoSaveTest, NeverMakesAFolderNorReplacesAFile) {
  auto a = args("png", "same");
  auto first = auto_save_image(app_, a);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, dir_ + "/same.png");
  auto kept = testcap::read_bytes(*first);
  auto im = img::make_image(9, 9, 255).value();
  a.bytes = img::encode_png(im, {}).value();
  // The number goes before the extension and counts up to the first free name. The new picture is
  // 9 wide and the old one 4, so the width read back tells which of them a file holds.
  EXPECT_EQ(auto_save_image(app_, a).value(), dir_ + "/same (1).png");
  EXPECT_EQ(auto_save_image(app_, a).value(), dir_ + "/same (2).png");
  EXPECT_EQ(testcap::read_bytes(*first), kept);
  EXPECT_EQ(img::decode(testcap::read_bytes(dir_ + "/same (1).png"))->width, 9u);
  // A link or a FIFO in the file's place is not followed or opened either.
  symlink((dir_ + "/elsewhere.png").c_str(), (dir_ + "/link.png").c_str());
  a.file_stem = "link";
  // The link's target does not exist. An existence test that follows links would call the name
  // free, and opening it would create elsewhere.png; the link itself has to count as a taken name.
  EXPECT_EQ(auto_save_image(app_, a).value(), dir_ + "/link (1).png");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere.png"));
  // Opening a FIFO for writing normally blocks until a reader comes, so a save that tried it could
  // hang here.
  mkfifo((dir_ + "/pipe.png").c_str(), 0600);
  a.file_stem = "pipe";
  EXPECT_EQ(auto_save_image(app_, a).value(), dir_ + "/pipe (1).png");
  // A folder that is not there is not made: the save fails and says so.
  testcap::write_text(dir_ + "/file", "x");
  mkfifo((dir_ + "/fifo").c_str(), 0600);
  for (const std::string& missing : {dir_ + "/one/two/three", dir_ + "/file/sub", dir_ + "/file", dir_ + "/fifo"}) {
    a.dir = missing;
    // The settings follow the argument, so the folders match and the failure comes from opening
    // the folder, not from the comparison with the settings.
    set_auto_save_folder(missing);
    auto r = auto_save_image(app_, a);
    ASSERT_FALSE(r.ok()) << missing;
    EXPECT_EQ(r.error().rfind("Failed to open save directory: ", 0), 0u) << r.error();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/one"));
}

// The folder is judged when the file is written, from the settings as they are on disk: the root
// and the program's own folders are refused, anything else the user chose is taken.
TEST_F(AutoSaveTest, RootAndTheProgramsOwnFoldersAreRefusedWhereverTheSettingsCameFrom) {
  std::string data = shell::app_local_data_dir("com.vorn.screenshot");
  std::string images = data + "/library/images";
  std::filesystem::create_directories(images);
  std::string config = vorn::settings_file_path()->parent_path().string();
  std::filesystem::create_directories(dir_ + "/vorn-screenshot-captures");
  // The text of this path shows nothing of the library, and "/tmp/.." below likewise leads to the
  // root. Both are caught only if the folder is judged by the place it resolves to.
  symlink(images.c_str(), (dir_ + "/to-library").c_str());
  for (const std::string& folder : {std::string("/"), std::string("/tmp/.."), images, data, config,
                                    dir_ + "/vorn-screenshot-captures", dir_ + "/to-library"}) {
    set_auto_save_folder(folder);
    auto a = args("png", "refused");
    // The argument equals the setting, so a mismatch cannot be what refuses the folder.
    a.dir = folder;
    auto r = auto_save_image(app_, a);
    ASSERT_FALSE(r.ok()) << folder;
    EXPECT_EQ(r.error().rfind("Invalid save directory: ", 0), 0u) << r.error();
  }
  EXPECT_TRUE(std::filesystem::is_empty(images));
  // A folder above the program's own is a folder like any other.
  std::string above = std::filesystem::path(data).parent_path().string();
  set_auto_save_folder(above);
  auto a = args("png", "above");
  a.dir = above;
  EXPECT_EQ(auto_save_image(app_, a).value(), above + "/above.png");
  // The data folder is shared by all tests in this process, so it is cleared for those that check
  // that the library is empty.
  std::filesystem::remove_all(data);
}

// A folder swapped for a link to the library while captures are saved: no file lands in the
// library, each save either writes into the real folder or fails.
TEST_F(AutoSaveTest, AFolderSwappedForALinkSendsNothingToTheLinksTarget) {
  std::string images = shell::app_local_data_dir("com.vorn.screenshot") + "/library/images";
  std::filesystem::create_directories(images);
  std::string folder = dir_ + "/auto";
  mkdir(folder.c_str(), 0700);
  set_auto_save_folder(folder);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Each round moves the real folder away, leaves a link to the library in its place for about
    // 200 microseconds, then puts the folder back for about 300. In between there are moments with
    // nothing at that path, so a failed save is an accepted result.
    while (!stop) {
      rename(folder.c_str(), (folder + ".real").c_str());
      symlink(images.c_str(), folder.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      unlink(folder.c_str());
      rename((folder + ".real").c_str(), folder.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  int saved = 0;
  // At least 300 saves are tried against the swapping. If none has succeeded by then the loop goes
  // on, up to 2000, since the test would prove little if every save had failed.
  for (int i = 0; i < 2000 && (i < 300 || saved == 0); ++i) {
    auto a = args("png", "swap" + std::to_string(i));
    a.dir = folder;
    if (auto_save_image(app_, a)) ++saved;
  }
  stop = true;
  // The thread must be joined before the checks and before it is destroyed, as destroying a
  // joinable thread ends the program. It finishes its round first, so the real folder is back in
  // place.
  swapper.join();
  EXPECT_TRUE(std::filesystem::is_empty(images));
  EXPECT_GT(saved, 0);
  std::filesystem::remove_all(shell::app_local_data_dir("com.vorn.screenshot"));
}

TEST_F(AutoSaveTest, OnlyIntoTheAutoSaveFolderOfTheSettings) {
  std::string other = testcap::make_temp_dir();
  testcap::write_text(other + "/keep.png", "keep");
  // This sibling's path begins with all the characters of dir_, so a plain prefix comparison would
  // wrongly accept it.
  mkdir((dir_ + "X").c_str(), 0700);
  mkdir((dir_ + "/in").c_str(), 0700);
  symlink(other.c_str(), (dir_ + "/in/out").c_str());
  struct Case {
    std::string dir;
    bool saved;
  } cases[] = {
      {dir_, true},
      {dir_ + "/", true},
      {dir_ + "/in/..", true},
      // Only the folder itself: a folder below it could be any of HOME's when HOME was saved.
      {dir_ + "/new/deeper", false},
      {dir_ + "/in", false},
      {other, false},
      {dir_ + "/../" + other.substr(5), false},
      {dir_ + "/in/out", false},
      {dir_ + "/in/out/sub", false},
      {dir_ + "X", false},
      {"/", false},
  };
  for (auto& c : cases) {
    // The three accepted spellings all lead to dir_, so they are saved as keep.png, keep (1).png
    // and keep (2).png. The name is also that of the file in other, whose content is checked
    // afterwards.
    auto a = args("png", "keep");
    a.dir = c.dir;
    auto r = auto_save_image(app_, a);
    EXPECT_EQ(r.ok(), c.saved) << c.dir << ": " << (r ? *r : r.error());
    if (!c.saved) {
      EXPECT_EQ(r.error().rfind("Invalid save directory: ", 0), 0u) << r.error();
    }
  }
  auto keep = testcap::read_bytes(other + "/keep.png");
  EXPECT_EQ(std::string(keep.begin(), keep.end()), "keep");
  EXPECT_FALSE(std::filesystem::exists(other + "/sub"));
  // A link as the folder itself is taken at its real place.
  set_auto_save_folder(dir_ + "/in/out");
  auto through = args("png", "via");
  // The argument names the link's target directly, so it can match only if the path in the
  // settings is resolved as well.
  through.dir = other;
  EXPECT_TRUE(auto_save_image(app_, through).ok());
  // Without a folder in the settings nothing is written anywhere.
  for (const nlohmann::json& folder : {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json(42),
                                       nlohmann::json("relative")}) {
    // The four values stand for a missing entry, an empty one, one that is not text and a relative
    // path. The argument is a good folder each time, so only the setting can cause the refusal.
    set_auto_save_folder(folder);
    auto a = args("png", "none");
    a.dir = dir_;
    EXPECT_FALSE(auto_save_image(app_, a).ok()) << folder;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/none.png"));
  std::filesystem::remove_all(other);
}

// A plain path is passed through as it is. A file URL has its escapes decoded, so %20 becomes a
// space, and may name no host or localhost; another host or another scheme is an error.
TEST(SaveFolder, AnswersFromThePicker) {
  EXPECT_EQ(*folder_answer_to_path("/home/u/Pictures"), "/home/u/Pictures");
  EXPECT_EQ(*folder_answer_to_path("file:///home/u/My%20Shots"), "/home/u/My Shots");
  EXPECT_EQ(*folder_answer_to_path("file://localhost/tmp/x"), "/tmp/x");
  EXPECT_EQ(folder_answer_to_path("file://server/share").error(), "Invalid folder path: URL is not a valid path");
  EXPECT_EQ(folder_answer_to_path("https://example.com/x").error(), "Invalid folder path: URL is not a valid path");
  // The byte FF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD, while the valid pair
  // C3 A9 is kept. The literals are split because a hex escape would otherwise swallow the
  // following b as one more digit.
  EXPECT_EQ(lossy_utf8("a\xff" "b\xc3\xa9"), "a\xEF\xBF\xBD" "b\xc3\xa9");

  std::string dir = testcap::make_temp_dir();
  testcap::FakeApp app({"--test-dialogs=" + dir});
  app.add(vorn::make_dialog_service());
  // Each line answers one dialog, in order, so the three calls below depend on being made in this
  // sequence.
  testcap::write_text(dir + "/answers", "cancel\nfile:///srv/shots\n");
  EXPECT_EQ(select_save_folder(app).error(), "No folder selected");
  EXPECT_EQ(*select_save_folder(app), "/srv/shots");
  EXPECT_EQ(*select_save_folder(app), dir);  // no answer waiting: the test folder
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) {
  }
}
