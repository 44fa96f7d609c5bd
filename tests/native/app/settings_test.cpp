// The settings file: written form, reading and its errors, the readers' fall-backs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "fake.hpp"
#include "app/launch.hpp"
#include "settings/settings.hpp"
#include "shell/services/autostart/autostart.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class SettingsFile : public ::testing::Test {
 protected:
  // The counter is shared by the whole fixture class, so each test gets a folder of its own and
  // sees no files from the one before.
  void SetUp() override {
    dir = testlib::sandbox() / ("settings-" + std::to_string(++n));
    fs::create_directories(dir);
    path = dir / "settings.json";
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next read. Binary mode keeps the bytes as given, invalid UTF-8 included.
  void put(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static inline int n = 0;
  fs::path dir, path;
};

TEST_F(SettingsFile, WrittenFormMatchesTheGoldenFile) {
  // Keys arrive unsorted, as the page may send them; one key the program does not know.
  json doc = json::parse(R"({
    "windowsElementDetectionEnabled": false, "savePath": "/home/u/Pictures/Vorn \"shots\"",
    "minimizeToTray": true, "launchAtStartup": true, "imageQuality": 90, "imageFormat": "png",
    "captureHotkeys": {"window": ["ctrl+shift+4"], "scrolling": [], "region": ["ctrl+shift+2", "print"],
                       "monitor": ["ctrl+shift+1"], "fullscreen": ["ctrl+shift+3"]},
    "captureDelay": 0.5, "autoSave": false, "zExtra": {"tab\there": "é\u0001", "empty": {}}
  })");
  // Neither "a" nor "b" exists, so the write has to create the folders above the file too.
  fs::path nested = dir / "a" / "b" / "settings.json";
  ASSERT_TRUE(vorn::write_settings_file(nested, doc).ok());
  // Compared as text, not as parsed JSON, so key order, indentation and escapes all count.
  EXPECT_EQ(fakes::read_text(nested), fakes::read_text(fs::path(VORN_TEST_DATA) / "settings_golden.json"));
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), fs::directory_iterator{}), 1);
  auto back = vorn::read_settings_file(nested);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), doc);
}

TEST_F(SettingsFile, NonObjectDocumentsAndReplacement) {
  // A document need not be an object. Empty containers stay on one line, filled ones are indented
  // by two spaces, and each write replaces the whole file.
  ASSERT_TRUE(vorn::write_settings_file(path, json::array()).ok());
  EXPECT_EQ(fakes::read_text(path), "[]");
  ASSERT_TRUE(vorn::write_settings_file(path, json::object()).ok());
  EXPECT_EQ(fakes::read_text(path), "{}");
  ASSERT_TRUE(vorn::write_settings_file(path, json{{"b", 1}, {"a", json::array({1, 2.25})}}).ok());
  EXPECT_EQ(fakes::read_text(path), "{\n  \"a\": [\n    1,\n    2.25\n  ],\n  \"b\": 1\n}");
}

TEST_F(SettingsFile, ReadingAndItsErrors) {
  // A missing file reads as an empty object, and reading must not create it.
  EXPECT_EQ(vorn::read_settings_file(dir / "missing.json").value(), json::object());
  EXPECT_FALSE(fs::exists(dir / "missing.json"));
  struct Case {
    std::string text;
    bool ok;
    std::string expect;  // the answer's JSON, or the start of the error
  };
  // White space around the document is accepted, but more text after it is not. An empty file is a
  // parse error, unlike a missing one. Bytes that are not UTF-8 fail earlier, as a read error.
  const Case cases[] = {
      {"[]", true, "[]"},
      {" {\"mine\": 1}\n", true, R"({"mine":1})"},
      {"7", true, "7"},
      {"{} {}", false, "Failed to parse settings: "},
      {"{} x", false, "Failed to parse settings: "},
      {"", false, "Failed to parse settings: "},
      {"{\"a\": \"\xff\"}", false, "Failed to read settings: "},
  };
  for (const auto& c : cases) {
    put(c.text);
    auto r = vorn::read_settings_file(path);
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(r->dump(), c.expect);
    else
      EXPECT_EQ(r.error().rfind(c.expect, 0), 0u) << r.error();
  }
  // The stray comma is on the second line, and the message has to say so for someone who edits the
  // file by hand.
  put("{\n  \"a\": ,\n}");
  EXPECT_NE(vorn::read_settings_file(path).error().find("line 2"), std::string::npos);
  fs::remove(path);
  // A folder in the file's place is a read error, not a missing file that would give an empty
  // object.
  fs::create_directories(path);
  EXPECT_EQ(vorn::read_settings_file(path).error().rfind("Failed to read settings: ", 0), 0u);
}

TEST_F(SettingsFile, OnlyASmallRegularFileWithinTheDepthBoundIsRead) {
  // Gives depth opening brackets and as many closing ones: nested(2) is [[]].
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  fs::path big = dir / "big.json";
  {
    std::ofstream out(big, std::ios::binary);
    // Valid JSON two bytes over the cap, so only its size can be the reason for refusal.
    out << "[" << std::string(vorn::kMaxSettingsBytes, ' ') << "]";
  }
  // A fifo without a writer would block a plain open for reading, so a reader that did not guard
  // against it would hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::function<void()> make;
    std::string error;  // empty: read
  };
  // Depth 128 is the last one accepted. Depths 129 and 100000 give the same error at byte 129, the
  // first bracket too many, so the check stops there instead of going through the rest. Brackets
  // inside a string do not count. Links are followed, and the type and size of their target
  // decide.
  const Case cases[] = {
      {[&] { put(nested(128)); }, ""},
      {[&] { put(nested(129)); }, "Failed to parse settings: nesting deeper than 128 levels at byte 129"},
      {[&] { put(nested(100000)); }, "Failed to parse settings: nesting deeper than 128 levels at byte 129"},
      {[&] { put("[\"[[[[\"]"); }, ""},
      {[&] { fs::create_symlink(dir / "fifo", path); }, "Failed to read settings: not a regular file"},
      {[&] { fs::create_symlink("/dev/zero", path); }, "Failed to read settings: not a regular file"},
      {[&] { fs::create_symlink(big, path); }, "Failed to read settings: larger than 1024 KiB"},
  };
  for (const auto& c : cases) {
    // Removes the link and not its target, so the fifo and the big file survive. It has to come
    // first, since create_symlink fails when the path exists.
    fs::remove(path);
    c.make();
    auto r = vorn::read_settings_file(path);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
    // The readers of single keys and the hotkey loader take their defaults, and nothing waits.
    EXPECT_TRUE(vorn::read_bool_setting(path, "minimizeToTray"));
  }
}

TEST_F(SettingsFile, WritesOnlyWhatCanBeReadBack) {
  json deep = json::array();
  // 5000 wraps around the first empty array make 5001 levels, far past the limit.
  for (int i = 0; i < 5000; ++i) deep = json::array({std::move(deep)});
  auto st = vorn::write_settings_file(path, json{{"x", std::move(deep)}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to serialize settings: nesting deeper than 128 levels");
  EXPECT_FALSE(fs::exists(path));
  // Flat but past the size cap: refused before the whole text is made.
  json wide = json::array();
  // The digits alone come to about 1.69 million bytes, over the cap of 1048576 before a single
  // comma or indent is counted.
  for (int i = 0; i < 300000; ++i) wide.push_back(i);
  st = vorn::write_settings_file(path, json{{"x", wide}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to serialize settings: the document takes more than 1024 KiB");
  EXPECT_FALSE(fs::exists(path));
  json within = json::array();
  // Exactly at the limit: 126 wraps and the innermost array make 127 levels, and the object around
  // them is the 128th.
  for (int i = 0; i < 126; ++i) within = json::array({std::move(within)});
  ASSERT_TRUE(vorn::write_settings_file(path, json{{"x", within}}).ok());
  EXPECT_EQ(vorn::read_settings_file(path).value()["x"], within);
}

TEST_F(SettingsFile, WriteFailuresKeepTheFolderClean) {
  // A plain file stands where the parent folder should be, so creating the folder fails before
  // anything is written.
  std::ofstream(dir / "plain") << "x";
  auto st = vorn::write_settings_file(dir / "plain" / "settings.json", json::object());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Failed to create config directory: ", 0), 0u);
  // A file cannot replace a folder that has entries, so this failure comes at the write and not at
  // the creation of the folder.
  fs::create_directories(path / "occupied");  // a non-empty folder in the file's place
  st = vorn::write_settings_file(path, json::object());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Failed to write settings: ", 0), 0u);
  // The two entries are "plain" and the folder named settings.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);  // no temporary left
  // A bare file name has no folder part, and the write is refused.
  EXPECT_FALSE(vorn::write_settings_file("settings.json", json::object()).ok());
}

TEST_F(SettingsFile, ReadersFallBackToTrue) {
  struct Case {
    const char* text;  // nullptr: no file
    bool expect;
  };
  // Only a JSON false turns a setting off. The string "false", the number 0, a missing key, an
  // array, broken text and a missing file all give true.
  const Case cases[] = {
      {R"({"minimizeToTray": false, "launchAtStartup": false})", false},
      {R"({"minimizeToTray": true, "launchAtStartup": true})", true},
      {R"({"minimizeToTray": "false", "launchAtStartup": 0})", true},
      {"{}", true},
      {"[false]", true},
      {"", true},
      {"{not json", true},
      {nullptr, true},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    if (c.text) put(c.text);
    EXPECT_EQ(vorn::read_bool_setting(path, "minimizeToTray"), c.expect) << (c.text ? c.text : "<none>");
    EXPECT_EQ(vorn::read_bool_setting(path, "launchAtStartup"), c.expect) << (c.text ? c.text : "<none>");
  }
  // The same rule, applied to a document in memory; save_settings has one before any file is read.
  for (auto [doc, expect] : std::vector<std::pair<json, bool>>{{json{{"launchAtStartup", false}}, false},
                                                               {json{{"launchAtStartup", "false"}}, true},
                                                               {json::object(), true},
                                                               {json::array({false}), true}})
    EXPECT_EQ(vorn::launch_preference_of(doc), expect) << doc;
}

// The commands' path through the user's configuration folder and launch at login.
TEST(SaveSettings, CreatesFoldersAndAppliesLaunchAtLogin) {
  testlib::FakeApp app;
  fs::path autostart = testlib::sandbox() / "save-autostart";
  app.manage(std::make_shared<shell::autostart::AutoLaunch>(autostart, "Vorn Screenshot", "/usr/bin/vorn-screenshot",
                                                            std::vector<std::string>{"--startup"}));
  auto path = vorn::settings_file_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path.value(), testlib::sandbox() / "config" / "Vorn Screenshot" / "settings.json");
  EXPECT_EQ(vorn::get_settings().value(), json::object());

  ASSERT_TRUE(vorn::save_settings(app, json{{"savePath", "/x"}, {"autoSave", true}}).ok());
  EXPECT_TRUE(fs::exists(autostart / "Vorn Screenshot.desktop"));  // left out: counts as on
  EXPECT_EQ(fakes::read_text(path.value()), "{\n  \"autoSave\": true,\n  \"savePath\": \"/x\"\n}");
  EXPECT_EQ(vorn::get_settings().value(), json::parse(R"({"autoSave":true,"savePath":"/x"})"));

  // An explicit false removes the entry made by the previous save, and both readers of the stored
  // file follow it.
  ASSERT_TRUE(vorn::save_settings(app, json{{"launchAtStartup", false}, {"minimizeToTray", false}}).ok());
  EXPECT_FALSE(fs::exists(autostart / "Vorn Screenshot.desktop"));
  EXPECT_FALSE(vorn::should_minimize_to_tray());
  EXPECT_FALSE(vorn::should_launch_at_startup());

  // When launch at login cannot be changed the error is answered, yet the file is written.
  fs::remove_all(autostart);
  // Opening the stream creates a plain file at the folder's path, so the entry cannot be written
  // below it.
  std::ofstream(autostart) << "a file where the folder belongs";
  auto st = vorn::save_settings(app, json{{"launchAtStartup", true}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Failed to enable launch at login: ", 0), 0u) << st.error();
  EXPECT_EQ(vorn::get_settings().value(), json::parse(R"({"launchAtStartup":true})"));
  fs::remove(autostart);
  // The configuration folder is shared by the whole test program, so it is removed to let other
  // tests start without a settings file.
  fs::remove_all(path.value().parent_path());
}

// The document is stored as the page sends it, whatever its save folder: HOME (which earlier builds
// stored), a folder not made yet or not mounted, even the root. Auto-save judges the folder itself.
TEST(SaveSettings, KeepsAnySaveFolderAsSent) {
  testlib::FakeApp app;
  app.manage(std::make_shared<shell::autostart::AutoLaunch>(testlib::sandbox() / "keep-autostart", "Vorn Screenshot",
                                                            "/usr/bin/vorn-screenshot", std::vector<std::string>{"--startup"}));
  auto path = vorn::settings_file_path().value();
  std::string home = shell::home_dir();
  // The list mixes existing, missing, relative and empty folders, with and without a final slash,
  // and includes the settings folder itself.
  for (const std::string& folder : {std::string("/"), home, home + "/", home + "/Pictures/not-yet", std::string("/media/usb/shots"),
                                   path.parent_path().string(), std::string("relative/shots"), std::string("")}) {
    // Removed in each round, so a save that wrote nothing could not pass on the document of the
    // round before.
    fs::remove(path);
    // Launch at login is off, so these saves do not create an autostart entry.
    json doc = {{"autoSave", true}, {"savePath", folder}, {"launchAtStartup", false}};
    auto st = vorn::save_settings(app, doc);
    ASSERT_TRUE(st.ok()) << folder << ": " << st.error();
    EXPECT_EQ(vorn::get_settings().value(), doc) << folder;
  }
  fs::remove_all(path.parent_path());
}

}  // namespace

TEST_F(SettingsFile, StaleTemporariesOfKilledSavesAreRemovedAtStart) {
  pid_t dead = fork();
  // _exit skips the static destructors. A normal exit in the child would run the sandbox cleanup
  // and delete the folder the parent is still using.
  if (dead == 0) _exit(0);
  // Once the child is reaped its process id belongs to no running process, which is what a killed
  // save leaves behind.
  waitpid(dead, nullptr, 0);
  put("{}");
  // The parent of the test program serves as another process that is still running.
  const std::string live = std::to_string(getppid());
  // Only the first two may go: one names a dead process, the other this process, which has no save
  // under way. The third belongs to a live process, the fourth has no valid number, the fifth
  // lacks the last part, and the final two do not begin with the settings file's name.
  const std::string names[] = {"settings.json.tmp-" + std::to_string(dead) + "-0",
                               "settings.json.tmp-" + std::to_string(getpid()) + "-3",
                               "settings.json.tmp-" + live + "-1",
                               "settings.json.tmp-12x-1",
                               "settings.json.tmp-" + std::to_string(dead),
                               "other.json.tmp-" + std::to_string(dead) + "-0",
                               ".settings.json.tmp-" + std::to_string(dead) + "-0"};
  for (auto& n : names) std::ofstream(dir / n) << "x";
  vorn::remove_stale_settings_temporaries(path);
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename());
  // A set, because a directory is listed in no fixed order. The settings file itself must survive
  // as well.
  EXPECT_EQ(left, (std::set<std::string>{"settings.json", names[2], names[3], names[4], names[5], names[6]}));
}
