// Loading the per-mode bindings from the settings file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "shortcuts/capture_hotkeys.hpp"

using namespace vorn::capture_hotkeys;

namespace {

// mkstemp creates the file under a unique name; its descriptor is closed and the text is written
// by name, in binary so the bytes stay as given. The caller removes the file.
std::string write_temp(const std::string& text) {
  char path[] = "/tmp/vorn-hotkeys-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

using List = std::vector<std::string>;

TEST(LoadCaptureHotkeys, FallsBackPerModeOrWhole) {
  const auto d = default_capture_hotkeys();
  // A mode falls back on its own when its value is not a list or has no usable entry. Entries are
  // trimmed, including spaces outside ASCII, and lower-cased, while numbers, null and blanks are
  // dropped. Duplicates stay, and an unfinished ctrl+ is kept as it is.
  struct Case {
    const char* text;
    List region;
    List fullscreen;
  } cases[] = {
      {"not json", d.region, d.fullscreen},
      {"[1,2]", d.region, d.fullscreen},
      {R"({"hotkeyRegion":"ctrl+q"})", d.region, d.fullscreen},
      {R"({"captureHotkeys":"ctrl+q"})", d.region, d.fullscreen},
      {R"({"captureHotkeys":["ctrl+q"]})", d.region, d.fullscreen},
      {R"({"captureHotkeys":{"region":[]}})", d.region, d.fullscreen},
      {R"({"captureHotkeys":{"region":"ctrl+q"}})", d.region, d.fullscreen},
      {R"({"captureHotkeys":{"region":["  Ctrl+Shift+Ä  ", 5, "", "   "]}})", {"ctrl+shift+ä"}, d.fullscreen},
      {R"({"captureHotkeys":{"region":["ctrl+shift+a","ctrl+shift+a"],"fullscreen":["ctrl+", null]}})",
       {"ctrl+shift+a", "ctrl+shift+a"}, {"ctrl+"}},
      {"{\"captureHotkeys\":{\"region\":[\"\xe2\x80\x83x\xc2\xa0\"]}}", {"x"}, d.fullscreen},
  };
  for (const auto& c : cases) {
    auto path = write_temp(c.text);
    auto cfg = load_capture_hotkeys_from(path);
    std::remove(path.c_str());
    EXPECT_EQ(cfg.region, c.region) << c.text;
    EXPECT_EQ(cfg.fullscreen, c.fullscreen) << c.text;
    EXPECT_EQ(cfg.monitor, d.monitor) << c.text;
    EXPECT_EQ(cfg.window, d.window) << c.text;
    EXPECT_EQ(cfg.scrolling, d.scrolling) << c.text;
  }
}

TEST(LoadCaptureHotkeys, MissingNonUtf8OrFifoFileGivesDefaults) {
  const auto d = default_capture_hotkeys();
  EXPECT_EQ(load_capture_hotkeys_from("/nonexistent/settings.json").region, d.region);
  // The byte 0xff cannot occur in UTF-8, so this file is not valid text although its JSON
  // structure is complete.
  auto path = write_temp("{\"captureHotkeys\":{\"region\":[\"ctrl+\xff\"]}}");
  EXPECT_EQ(load_capture_hotkeys_from(path).region, d.region);
  std::remove(path.c_str());
  // A FIFO in the file's place gives the defaults at once instead of holding the worker for good.
  std::string fifo = write_temp("");
  // mkfifo fails if the name is taken, so write_temp only supplies a unique name here and its file
  // goes first.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_capture_hotkeys_from(fifo).region, d.region);
  std::remove(fifo.c_str());
  // The checks above compare with the defaults themselves, so two lists are pinned to literal
  // values here.
  EXPECT_EQ(d.region, (List{"ctrl+shift+a", "ctrl+alt+a"}));
  EXPECT_EQ(d.window, (List{"alt+printscreen"}));
}

}  // namespace
