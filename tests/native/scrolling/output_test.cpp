/*
 * Runs the capture command, the PNG encoder, the debug writer and the window focus helpers, then
 * inspects the files, messages and command lines they produce. Tests that touch files create a
 * TempRoot and then point TMPDIR at it through EnvVar; destruction in reverse order restores the
 * variable before the folder is removed. fake_capture takes the place of a screen capture, and
 * most focus tests record tool calls and answer them from a script. Environment variables belong
 * to the whole process, so these tests must not run in parallel threads.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "scrolling/commands.hpp"
#include "scrolling/linux/capture.hpp"
#include "scrolling/shared/debug.hpp"
#include "scrolling/shared/png.hpp"
#include "scrolling/shared/temp_dir.hpp"
#include "test_util.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using namespace vorn::scrolling;
using namespace scroll_test;
using vorn::Result;

namespace {

// Owns a fresh folder and deletes it with its contents on destruction. mkdtemp overwrites the six
// X characters in place, so the template has to be a writable array and not a string literal.
struct TempRoot {
  fs::path root;
  TempRoot() {
    char tmpl[] = "/tmp/vorn-scroll-test-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~TempRoot() { fs::remove_all(root); }
};

// Builds a runner that ignores the region and returns the given size with three fixed bytes. The
// bytes are no valid PNG, so a test can tell that they reach the file unaltered. The runner also
// checks that its caller passes 50 as max.
CaptureRunner fake_capture(uint32_t w, uint32_t h, bool stopped_early = false) {
  return [w, h, stopped_early](int32_t, int32_t, uint32_t, uint32_t, std::optional<uint32_t>,
                               uint32_t max) -> Result<shared::ScrollCaptureResult> {
    EXPECT_EQ(max, 50u);
    shared::ScrollCaptureResult r;
    r.png = {1, 2, 3};
    r.width = w;
    r.height = h;
    r.stopped_early = stopped_early;
    return r;
  };
}

}  // namespace

// The inner scopes end each override before the next one starts; a null value makes EnvVar unset
// the variable.
TEST(TempDir, EmptyTmpdirCountsAsUnset) {
  {
    EnvVar t("TMPDIR", "");
    EXPECT_EQ(vorn::temp_dir(), "/tmp");
  }
  {
    EnvVar t("TMPDIR", nullptr);
    EXPECT_EQ(vorn::temp_dir(), "/tmp");
  }
  EnvVar t("TMPDIR", "/var/x");
  EXPECT_EQ(vorn::temp_dir(), "/var/x");
}

TEST(Command, WritesPrivateResultFiles) {
  TempRoot tmp;
  EnvVar t("TMPDIR", tmp.root.c_str());
  auto a = scrolling_capture(0, 0, 10, 10, std::nullopt, fake_capture(10, 1234));
  auto b = scrolling_capture(0, 0, 10, 10, 5u, fake_capture(10, 99, true));
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_NE(a->path, b->path);
  // The name must be a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
  // or b. The folder goes into the pattern unescaped, which works because its path holds no regex
  // metacharacters.
  const std::regex name(tmp.root.string() +
                        "/vorn-screenshot-captures/scroll-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png");
  EXPECT_TRUE(std::regex_match(a->path, name)) << a->path;
  EXPECT_EQ(fakes::read_bytes(a->path), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(a->height, 1234u);
  // stoppedEarly is left out when false, so the exact text matters here and not just the parsed
  // values.
  EXPECT_EQ(file_capture_result_json(*a), "{\"path\":\"" + a->path + "\",\"width\":10,\"height\":1234}");
  EXPECT_EQ(file_capture_result_json(*b), "{\"path\":\"" + b->path + "\",\"width\":10,\"height\":99,\"stoppedEarly\":true}");
  EXPECT_EQ(file_capture_result_json(FileCaptureResult{"/p", 3, 4, false, "frames"}),
            "{\"path\":\"/p\",\"width\":3,\"height\":4,\"stoppedAtLimit\":\"frames\"}");
  struct stat st {};
  ASSERT_EQ(::stat((tmp.root / "vorn-screenshot-captures").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries. The folder must be open to its
  // owner alone, and the file below must be readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(a->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two captures leave exactly two entries, so no temporary file may stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.root / "vorn-screenshot-captures"), fs::directory_iterator{}), 2);
}

// A failed capture must pass its error text through unchanged and leave no empty folder.
TEST(Command, FailedCaptureCreatesNoFolder) {
  TempRoot tmp;
  EnvVar t("TMPDIR", tmp.root.c_str());
  auto r = scrolling_capture(0, 0, 10, 10, std::nullopt,
                             [](int32_t, int32_t, uint32_t, uint32_t, std::optional<uint32_t>, uint32_t)
                                 -> Result<shared::ScrollCaptureResult> { return vorn::err("Region doesn't overlap with any monitor"); });
  EXPECT_EQ(r.error(), "Region doesn't overlap with any monitor");
  EXPECT_FALSE(fs::exists(tmp.root / "vorn-screenshot-captures"));
}

TEST(Command, RefusesFoldersThatAreNotOursAlone) {
  TempRoot tmp;
  EnvVar t("TMPDIR", tmp.root.c_str());
  fs::create_directory(tmp.root / "elsewhere");
  // The link leads to a folder of the same user, yet it must be refused: what counts is that the
  // name itself is a link.
  fs::create_directory_symlink(tmp.root / "elsewhere", tmp.root / "vorn-screenshot-captures");
  auto link = scrolling_capture(0, 0, 10, 10, std::nullopt, fake_capture(1, 1));
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().rfind("Failed to create capture temp dir: ", 0), 0u) << link.error();
  // Nothing may have been written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(tmp.root / "elsewhere"));
  // Removes the link itself, not the folder it leads to, so that a real folder can take the name.
  fs::remove(tmp.root / "vorn-screenshot-captures");
  // The mode is set in a separate step because the umask would strip bits from the one given at
  // creation.
  fs::create_directory(tmp.root / "vorn-screenshot-captures");
  ::chmod((tmp.root / "vorn-screenshot-captures").c_str(), 0777);
  EXPECT_FALSE(scrolling_capture(0, 0, 10, 10, std::nullopt, fake_capture(1, 1)).ok());
  // TMPDIR naming a file.
  std::ofstream(tmp.root / "file") << "x";
  // Shadows the earlier override; no folder can be created below a regular file.
  EnvVar f("TMPDIR", (tmp.root / "file").c_str());
  auto r = scrolling_capture(0, 0, 10, 10, std::nullopt, fake_capture(1, 1));
  EXPECT_EQ(r.error().rfind("Failed to create capture temp dir: ", 0), 0u) << r.error();
}

TEST(Command, LossyPathText) {
  // A byte that cannot occur in UTF-8 becomes one U+FFFD (EF BF BD), while the valid C3 A9
  // survives. The literals are split because b is a hex digit and would be read as part of the
  // escape.
  EXPECT_EQ(lossy_utf8("/tmp/a\xff" "b/\xc3\xa9"), "/tmp/a\xEF\xBF\xBD" "b/\xc3\xa9");
  // A sequence cut short gives one replacement for both of its bytes.
  EXPECT_EQ(lossy_utf8("x\xe2\x82"), "x\xEF\xBF\xBD");
  // An encoded surrogate is different: A0 may not follow ED, so each of the three bytes is
  // replaced on its own.
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Png, OnePixelRoundTripWithFilterNone) {
  const std::vector<uint8_t> px{10, 20, 30, 40};
  auto png = shared::encode_png(px.data(), 1, 1);
  ASSERT_TRUE(png.ok());
  const auto& b = *png;
  // Signature 8, chunk length 4, type 4, IHDR data 13 and CRC 4 add up to 33 bytes, so the fixed
  // offsets below stay in range.
  ASSERT_GT(b.size(), 33u);
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
  // Width 1 and height 1 in big-endian order, then bit depth 8, colour type 6 (RGBA), and zero for
  // compression, filter method and interlace.
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + 16, b.begin() + 29)),
            (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}));
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&img, b.data(), b.size()));
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(4);
  // A row stride of 0 tells libpng that the rows are packed without padding.
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, out.data(), 0, nullptr));
  EXPECT_EQ(out, px);
}

TEST(Png, EveryRowHasFilterByteZero) {
  // Level-1 deflate of a stored-friendly image: inflate the IDAT stream and read the filter bytes.
  Frame f = noise(7, 9, 3);
  auto png = shared::encode_png(f.pixels.data(), 7, 9);
  ASSERT_TRUE(png.ok());
  png_structp rd = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(rd);
  struct Src { const std::vector<uint8_t>* b; std::size_t off; } src{&*png, 0};
  // libpng takes a plain function pointer, so the lambda captures nothing and finds its read
  // position through the io pointer.
  png_set_read_fn(rd, &src, [](png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<Src*>(png_get_io_ptr(p));
    std::memcpy(out, s->b->data() + s->off, n);
    s->off += n;
  });
  png_read_info(rd, info);
  EXPECT_EQ(png_get_interlace_type(rd, info), PNG_INTERLACE_NONE);
  png_destroy_read_struct(&rd, &info, nullptr);
  // Inflate IDAT directly.
  std::vector<uint8_t> idat;
  // Skips the 8-byte PNG signature.
  std::size_t pos = 8;
  while (pos + 8 <= png->size()) {
    // The first byte is widened before the shift, since a promoted int could overflow when shifted
    // by 24.
    const uint32_t len = (uint32_t{(*png)[pos]} << 24) | ((*png)[pos + 1] << 16) | ((*png)[pos + 2] << 8) | (*png)[pos + 3];
    const std::string type(png->begin() + pos + 4, png->begin() + pos + 8);
    // The IDAT chunks together form one zlib stream, so their data is joined before inflating.
    if (type == "IDAT") idat.insert(idat.end(), png->begin() + pos + 8, png->begin() + pos + 8 + len);
    EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND") << type;
    // Length, type and CRC take 12 bytes besides the data: IHDR starts at 8 with 13 data bytes, so
    // the next chunk starts at 33.
    pos += 12 + len;
  }
  // A row is one filter byte plus 7 pixels of 4 bytes, 29 in all; nine rows make 261. Row y
  // therefore has its filter byte at y * 29.
  std::vector<uint8_t> raw(9 * (1 + 7 * 4));
  // Holds the buffer's capacity on entry to uncompress and the inflated size afterwards.
  uLongf raw_len = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_len, idat.data(), idat.size()), Z_OK);
  ASSERT_EQ(raw_len, raw.size());
  for (uint32_t y = 0; y < 9; ++y) EXPECT_EQ(raw[y * 29], 0) << y;
}

TEST(Debug, SwitchFolderAndFiles) {
  TempRoot tmp;
  EnvVar t("TMPDIR", tmp.root.c_str());
  std::vector<std::string> lines;
  shared::LineSink sink = [&](std::string_view l) { lines.emplace_back(l); };
  Frame f = noise(3, 2, 1);
  {
    EnvVar off("VORN_SCROLL_DEBUG", nullptr);
    shared::append_debug_log("x", sink);
    shared::save_debug_frame("scroll_frame_00", f.view(), sink);
    EXPECT_FALSE(fs::exists(tmp.root / "vorn-scroll-debug"));
    EXPECT_TRUE(lines.empty());
  }
  // Stays set until the test ends, whereas the block above ran with the variable unset.
  EnvVar on("VORN_SCROLL_DEBUG", "");
  shared::append_debug_log("first", sink);
  shared::append_debug_log("", sink);
  shared::append_debug_log("second", sink);
  // Calls append to the log and add one newline each, so the empty message shows up as a blank
  // line.
  EXPECT_EQ(fakes::read_bytes(tmp.root / "vorn-scroll-debug" / "scroll-debug.log"),
            (std::vector<uint8_t>{'f', 'i', 'r', 's', 't', '\n', '\n', 's', 'e', 'c', 'o', 'n', 'd', '\n'}));
  shared::save_debug_frame("scroll_frame_07", f.view(), sink);
  shared::save_debug_frame("scroll_frame_07", f.view(), sink);
  const fs::path frame = tmp.root / "vorn-scroll-debug" / "scroll_frame_07.png";
  // Both messages come from the two saves; writing to the log reports nothing to the sink.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Saved scroll debug frame to " + frame.string());
  // The log and one frame: saving under the same name again replaces the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.root / "vorn-scroll-debug"), fs::directory_iterator{}), 2);
  struct stat st {};
  ASSERT_EQ(::stat(frame.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An unusable folder only warns.
  lines.clear();
  std::ofstream(tmp.root / "file") << "x";
  // The folder is worked out anew on each call, so changing TMPDIR takes effect even after earlier
  // successful writes.
  EnvVar bad("TMPDIR", (tmp.root / "file").c_str());
  shared::append_debug_log("x", sink);
  shared::save_debug_frame("s", f.view(), sink);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Warning: couldn't create scroll debug dir: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("Warning: couldn't create scroll debug dir: ", 0), 0u);
}

TEST(Focus, ToolOrderAndArguments) {
  std::vector<std::string> calls;
  // Records each command as one line and answers from the table. at() throws for a tool that is
  // not listed, so an unexpected call fails the test. The table is copied into the inner lambda
  // because the parameter is gone by the time it runs.
  auto runner = [&](std::map<std::string, Result<bool>> answers) {
    return linux::ToolRunner([&calls, answers](const std::string& p, const std::vector<std::string>& args) -> Result<bool> {
      std::string c = p;
      for (auto& a : args) c += " " + a;
      calls.push_back(c);
      return answers.at(p);
    });
  };
  EXPECT_FALSE(*linux::focus_target(std::nullopt, runner({})));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(*linux::focus_target(10u, runner({{"xdotool", true}})));
  EXPECT_EQ(calls, (std::vector<std::string>{"xdotool windowactivate --sync 10"}));
  calls.clear();
  // A false answer leads on to wmctrl, which gets the same window in hexadecimal: 10 becomes 0xa.
  EXPECT_FALSE(*linux::focus_target(10u, runner({{"xdotool", false}, {"wmctrl", false}})));
  EXPECT_EQ(calls, (std::vector<std::string>{"xdotool windowactivate --sync 10", "wmctrl -ia 0xa"}));
  calls.clear();
  // An error, unlike false, ends the attempt at once, so wmctrl is not tried.
  auto e = linux::focus_target(0x3c00007u, runner({{"xdotool", vorn::err("Failed to run xdotool: boom")}}));
  EXPECT_EQ(e.error(), "Failed to run xdotool: boom");
  EXPECT_EQ(calls.size(), 1u);
}

TEST(Focus, SystemRunnerMissingAndUnrunnableTools) {
  TempRoot tmp;
  // Hides any tools installed on the machine, so the outcome depends on this folder alone.
  EnvVar path("PATH", tmp.root.c_str());
  auto run = linux::system_tool_runner();
  auto missing = run("xdotool", {"windowactivate"});
  ASSERT_TRUE(missing.ok()) << missing.error();
  // A missing tool answers false and not an error, which is what lets focus_target try the next
  // one.
  EXPECT_FALSE(*missing);
  std::ofstream(tmp.root / "xdotool") << "#!/bin/sh\nexit 0\n";
  ::chmod((tmp.root / "xdotool").c_str(), 0644);
  auto denied = run("xdotool", {"windowactivate"});
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().rfind("Failed to run xdotool: ", 0), 0u) << denied.error();
  // The temporary stream closes at the end of the statement; Linux refuses to execute a file that
  // is still open for writing.
  std::ofstream(tmp.root / "wmctrl") << "#!/bin/sh\nexit 3\n";
  ::chmod((tmp.root / "wmctrl").c_str(), 0755);
  auto failed = run(tmp.root.string() + "/wmctrl", {"-ia", "0x1"});
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_FALSE(*failed);
}

TEST(Focus, KeysGoOnlyToTheWindowUnderThePointer) {
  std::vector<std::string> calls;
  // The probe reads these by reference, so changing them later moves the pointer or the active
  // window between calls.
  std::optional<uint32_t> under = 20, active = 20;
  linux::ToolRunner run = [&](const std::string& p, const std::vector<std::string>& args) -> Result<bool> {
    // Keeps just the last argument, which is the window id in the xdotool calls.
    calls.push_back(p + " " + args.back());
    return true;
  };
  linux::WindowProbe probe{[&] { return under; }, [&] { return active; }};
  // The page names window 10 (a terminal, say); the rectangle lies over window 20. Window 10 is
  // raised, as the picker may name a window under this program's own, but takes no keys.
  linux::KeyTarget keys(run, probe);
  EXPECT_TRUE(*keys.focus(10u));
  EXPECT_EQ(keys.target(), 20u);
  EXPECT_EQ(calls, (std::vector<std::string>{"xdotool 10", "xdotool 20"}));
  EXPECT_TRUE(keys.keys_reach_target());
  // The answer is probed afresh each time: the active window and the one under the pointer must
  // both still be the target, 20.
  active = 10;
  EXPECT_FALSE(keys.keys_reach_target());
  active = 20;
  under = 31;
  EXPECT_FALSE(keys.keys_reach_target());
  // The window the page names is the one under the pointer once raised: activated once.
  calls.clear();
  under = active = 10;
  linux::KeyTarget named(run, probe);
  EXPECT_TRUE(*named.focus(10u));
  EXPECT_EQ(calls, (std::vector<std::string>{"xdotool 10"}));
  EXPECT_TRUE(named.keys_reach_target());
  // No window to be found under the pointer: no key may go anywhere.
  calls.clear();
  under = std::nullopt;
  linux::KeyTarget none(run, probe);
  EXPECT_FALSE(*none.focus(std::nullopt));
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(none.keys_reach_target());
}
