/*
 * Runs the capture and clipboard commands end to end with a fake screen library, app and clipboard
 * service, plus a scripted xclip found through a temporary PATH. A screen capture checks its mode,
 * hides the main window, pauses if that window was on screen, captures, encodes a PNG and may copy
 * it. Copying tries xclip first and turns to the clipboard service when that fails. The counters
 * for hides, shows, captures and clipboard calls let the tests prove that a step did not happen.
 * The library, the pause hook and the window log live outside the fixture, so they are reset for
 * each test.
 */
#include "capture/commands.hpp"

#include <gtest/gtest.h>

#include "capture/clipboard.hpp"
#include "capture/support.hpp"
#include "platform/png_inspect.hpp"

using namespace vorn::capture;
using testcap::FakeLibrary;
using testcap::main_window_log;
namespace img = vorn::platform::image;

namespace {
// Stands in for the real wait, so the tests don't sleep.
void no_pause(std::chrono::milliseconds) {}
std::vector<long long> g_pauses;
// Notes the requested wait in g_pauses instead of sleeping; the list keeps growing until a test
// clears it.
void record_pause(std::chrono::milliseconds d) { g_pauses.push_back(d.count()); }
}  // namespace

class CommandsTest : public ::testing::Test {
 protected:
  // Monitor B, second in the list, is the primary. The widths 64 and 32 tell which one a command
  // captured.
  void SetUp() override {
    lib_ = std::make_shared<FakeLibrary>();
    testcap::FakeMonitor a, b;
    a.m = {"A", 0, 0, 64, 48, false};
    b.m = {"B", 64, 0, 32, 48, true};
    lib_->monitors = {a, b};
    set_capture_library(lib_);
    set_pause_for_tests(no_pause);
    // The log outlives a single test, so counts left by the one before would spoil the exact
    // comparisons.
    main_window_log() = {};
    clip_ = app_.add(std::make_unique<testcap::FakeClipboard>());
    path_.tool("xclip", "#!/bin/sh\nexit 1\n");  // every test sees a failing xclip unless it says otherwise
  }
  void TearDown() override {
    set_capture_library(nullptr);
    set_pause_for_tests(nullptr);
  }
  std::shared_ptr<FakeLibrary> lib_;
  testcap::FakeApp app_;
  // Points into the service handed over to app_, so it must not be used once app_ is gone.
  testcap::FakeClipboard* clip_ = nullptr;
  testcap::FakePath path_;
};

TEST_F(CommandsTest, RefusedModesTouchNeitherWindowNorScreen) {
  // Modes are matched with their case, so "Fullscreen" is unknown. Region and window are known
  // words but have commands of their own, and the message says which.
  struct Case {
    std::string mode, error;
  } cases[] = {{"Fullscreen", "Unknown capture mode: Fullscreen"},
               {"region", "Use capture_region for region mode"},
               {"window", "Use capture_window for window mode"},
               {"scrolling", "Scrolling capture coming soon! The engine is being built."},
               {"", "Unknown capture mode: "}};
  for (auto& c : cases) {
    // Copying and restoring are both asked for, so a mode check placed after the window handling
    // would show up in the counters below.
    auto r = capture_screen(app_, c.mode, true, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(main_window_log().hides, 0);
  EXPECT_EQ(main_window_log().shows, 0);
  EXPECT_EQ(lib_->captures, 0);
}

TEST_F(CommandsTest, CaptureScreenHidesAndRestoresOnlyWhenAsked) {
  testing::internal::CaptureStdout();
  // Both options are left unset: nothing is copied and the window isn't brought back. The log line
  // prints them as None.
  auto r = capture_screen(app_, "monitor", std::nullopt, std::nullopt);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(out.find("📸 [DEBUG/capture] capture_screen: mode=monitor, copy_to_cb=None, restore=None"), std::string::npos);
  EXPECT_EQ(r->width, 32u);  // the primary
  EXPECT_EQ(main_window_log().hides, 1);
  EXPECT_EQ(main_window_log().reasons, std::vector<std::string>{"capture"});
  EXPECT_EQ(main_window_log().shows, 0);  // stays hidden
  EXPECT_EQ(clip_->calls, 0);

  auto all = capture_screen(app_, "fullscreen", false, true);
  ASSERT_TRUE(all.ok());
  // Two screens of 48 rows and the 48 px gap make 144. The shows count then rises to 1 because
  // restoring was asked for this time.
  EXPECT_EQ(all->height, 48u * 2 + 48);
  ASSERT_TRUE(all->pages.has_value());
  EXPECT_EQ(main_window_log().shows, 1);
  // The all-screens path uses the adaptive filter: the white gap rows compress with a non-zero filter.
  auto f = testpng::row_filters(all->data, all->width, all->height, 4);
  // One filter byte precedes each row in a PNG, so there must be as many as rows.
  ASSERT_EQ(f.size(), all->height);
  EXPECT_TRUE(std::any_of(f.begin(), f.end(), [](uint8_t b) { return b != 0; }));
}

TEST_F(CommandsTest, PausesOnlyForAMainWindowThatWasOnScreen) {
  set_pause_for_tests(record_pause);
  fakes::FakeWindow main{"main"};
  struct Case {
    bool exists, visible, minimized;
    std::vector<long long> pauses;
  } cases[] = {{true, true, false, {160}}, {true, false, false, {}}, {true, true, true, {}}, {false, false, false, {}}};
  // A pause of 160 ms is expected just for a window that exists, is visible and isn't minimised;
  // in the other cases nothing has to vanish from the screen before the capture.
  for (auto& c : cases) {
    g_pauses.clear();
    main.visible = c.visible;
    main.minimized = c.minimized;
    app_.main = c.exists ? &main : nullptr;
    ASSERT_TRUE(capture_screen(app_, "monitor", false, false).ok());
    EXPECT_EQ(g_pauses, c.pauses) << c.exists << c.visible << c.minimized;
  }
  EXPECT_EQ(main_window_log().hides, 4);  // hidden every time all the same
  // The window is a local of this test, while app_ lives on through TearDown, so the pointer must
  // not be left behind.
  app_.main = nullptr;
}

TEST_F(CommandsTest, OnePngServesTheClipboardAndTheAnswer) {
  // xclip that keeps what it read: the answer's bytes are what went to the clipboard.
  std::string kept = path_.dir() + "/kept.png";
  // The script calls cat by its full path, so it works even when the PATH in force holds nothing
  // but the fake tool.
  path_.tool("xclip", "#!/bin/sh\n/bin/cat > '" + kept + "'\n");
  auto r = capture_screen(app_, "fullscreen", true, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->copied);
  EXPECT_EQ(testcap::read_bytes(kept), r->data);
  // xclip took the picture, so the clipboard service must not be asked as well.
  EXPECT_EQ(clip_->calls, 0);
  // The same bytes are the library's file of the capture, named by its id.
  EXPECT_EQ(r->library_path, shell::app_local_data_dir("com.vorn.screenshot") + "/library/images/" + r->library_id + ".png");
  EXPECT_EQ(testcap::read_bytes(r->library_path), r->data);

  // Now both routes fail. The capture still succeeds, and copied stays false so that the page
  // knows the clipboard was not filled.
  path_.tool("xclip", "#!/bin/sh\nexit 1\n");
  clip_->fail_with = "no clipboard";
  testing::internal::CaptureStderr();
  auto failed = capture_screen(app_, "fullscreen", true, false);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed.ok());
  EXPECT_FALSE(failed->copied);  // the page then makes its own copy
}

TEST_F(CommandsTest, FailedCaptureShowsTheWindowAgain) {
  // Fullscreen mode captures each monitor, so one failing monitor fails the whole command.
  lib_->monitors[0].fail = true;
  auto r = capture_screen(app_, "fullscreen", false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to capture monitor: boom");
  // Shown although restoring was refused: without a picture there is nothing to follow up, and the
  // window would otherwise stay hidden.
  EXPECT_EQ(main_window_log().shows, 1);
}

TEST_F(CommandsTest, ClipboardFailureStillAnswersTheCapture) {
  clip_->fail_with = "no clipboard";
  testing::internal::CaptureStderr();
  auto r = capture_screen(app_, "monitor", true, false);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  // The xclip scripted in SetUp fails first, then the service; its error is logged with both
  // prefixes while the capture is answered normally.
  EXPECT_NE(err.find("Backend clipboard copy failed: Failed to copy to clipboard: no clipboard"), std::string::npos) << err;
  EXPECT_EQ(clip_->calls, 1);
}

TEST_F(CommandsTest, RegionCommands) {
  // An empty side is refused before the library is touched, as the captures count of 0 below
  // confirms.
  EXPECT_EQ(capture_region(app_, {0, 0, 0, 10}, true).error(), "Invalid region size");
  EXPECT_EQ(capture_region_to_app(app_, {0, 0, 10, 0}, true).error(), "Invalid region size");
  EXPECT_EQ(lib_->captures, 0);
  // Columns 60 to 63 come from A and 64 to 67 from B. A region across two monitors is still one
  // picture, hence no pages.
  auto r = capture_region(app_, {60, 10, 8, 8}, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 8u);
  EXPECT_FALSE(r->pages.has_value());
  // Region captures are written without row filters, unlike the all-screens path, which filters
  // adaptively.
  for (uint8_t b : testpng::row_filters(r->data, 8, 8, 4)) EXPECT_EQ(b, 0);
  EXPECT_EQ(clip_->calls, 0);
  ASSERT_TRUE(capture_region(app_, {60, 10, 8, 8}, true).ok());
  EXPECT_EQ(clip_->calls, 1);
  EXPECT_EQ(clip_->width, 8u);
  // No selector session: nothing is captured, shown or sent.
  int before = lib_->captures;
  auto st = capture_region_to_app(app_, {0, 0, 10, 10}, true);
  EXPECT_TRUE(st.ok());
  EXPECT_EQ(lib_->captures, before);
  EXPECT_TRUE(app_.emitted.empty());
  EXPECT_EQ(main_window_log().shows, 0);
  EXPECT_EQ(main_window_log().hides, 0);
}

TEST_F(CommandsTest, WindowMonitorAndListsAsJson) {
  // Window 8 is too small at 30x20 and must be missing from the list below.
  lib_->windows = {{7, "Editor", 1, 2, 300, 200, false}, {8, "gone", 1, 2, 30, 20, false}};
  auto w = capture_window(7);
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->width, 300u);
  // ASSERT stops at the first bad row instead of reporting up to 200 of them.
  for (uint8_t b : testpng::row_filters(w->data, 300, 200, 4)) ASSERT_EQ(b, 0);
  EXPECT_EQ(capture_window(9).error(), "Window 9 not found");
  EXPECT_EQ(capture_monitor(5).error(), "Monitor 5 not found");
  EXPECT_EQ(capture_monitor(0)->width, 64u);
  EXPECT_EQ(get_windows_json()->dump(), R"([{"height":200,"id":7,"title":"Editor","width":300,"x":1,"y":2}])");
  auto ms = get_monitors_json().value();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[1]["is_primary"], true);
  lib_->windows = {{1, "", 0, 0, 100, 100, false}};
  // A list with nothing to show is an empty array, not null, so the page can loop over it.
  EXPECT_EQ(get_windows_json()->dump(), "[]");
}

// ---- clipboard writer ----

TEST_F(CommandsTest, XclipSuccessSkipsTheService) {
  std::string out_file = path_.dir() + "/got.png";
  // The script exits with 9 unless its arguments, joined by spaces, are exactly these. A changed
  // command line therefore ends up at the service and fails the test.
  path_.tool("xclip", "#!/bin/sh\n[ \"$*\" = \"-selection clipboard -t image/png -i\" ] || exit 9\n/bin/cat > '" + out_file + "'\n");
  auto im = img::make_image(5, 4, 128).value();
  testing::internal::CaptureStdout();
  auto st = copy_to_clipboard(app_, im);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(out, "✓ [clipboard/linux] xclip copy successful\n");
  EXPECT_EQ(clip_->calls, 0);
  // Compares decoded pixels, so the test doesn't depend on how the PNG was compressed.
  EXPECT_EQ(img::decode_rgba(testcap::read_bytes(out_file))->pixels, im.pixels);
}

TEST_F(CommandsTest, XclipFailuresFallBackToTheService) {
  // The middle scripts read their whole input first, so the exit status or the signal is reported
  // rather than a broken pipe. The last one exits with 0, which must still count as a failure
  // because the picture was never read.
  struct Case {
    std::string script;  // empty: no xclip at all
    std::string expect;
  } cases[] = {{"", "Failed to spawn xclip: No such file or directory (os error 2)"},
               {"#!/bin/sh\n/bin/cat >/dev/null\nexit 1\n", "xclip exited with status: exit status: 1"},
               {"#!/bin/sh\n/bin/cat >/dev/null\nkill -9 $$\n", "xclip exited with status: signal: 9 (SIGKILL)"},
               // Exits at once without reading a 10 MB image: we must survive the broken pipe.
               {"#!/bin/sh\nexit 0\n", "Failed to write to xclip stdin: Broken pipe (os error 32)"}};
  // With the default action a write to a closed pipe kills the process, so the copy has to guard
  // against the signal by itself.
  signal(SIGPIPE, SIG_DFL);
  auto big = img::make_image(1800, 1400).value();
  // Scrambled bytes hardly compress. A flat image would shrink to a PNG small enough for the
  // pipe's buffer, and the write could succeed without a reader.
  for (size_t i = 0; i < big.pixels.size(); ++i) big.pixels[i] = uint8_t((i * 2654435761u) >> 13);
  for (auto& c : cases) {
    // A new tool folder for each case, so the first one finds no xclip, not even the fixture's.
    testcap::FakePath p;
    if (!c.script.empty()) p.tool("xclip", c.script);
    clip_->calls = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto st = copy_to_clipboard(app_, big);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st.ok()) << st.error();
    // rfind with position 0 matches at the start or not at all, so this is a prefix check.
    EXPECT_EQ(err.rfind("✗ [clipboard/linux] xclip failed: " + c.expect, 0), 0u) << err;
    EXPECT_NE(out.find("✓ [clipboard] copy successful"), std::string::npos);
    EXPECT_EQ(clip_->calls, 1);
    EXPECT_EQ(clip_->width, 1800u);
  }
}

TEST_F(CommandsTest, BothRoutesFailingIsAnError) {
  clip_->fail_with = "no display";
  testing::internal::CaptureStderr();
  // SetUp's xclip fails too, so no route is left and the service's error becomes the answer.
  auto st = copy_to_clipboard(app_, img::make_image(2, 2).value());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to copy to clipboard: no display");
  EXPECT_NE(err.find("✗ Failed to copy to clipboard: no display"), std::string::npos);
}

TEST_F(CommandsTest, WriteImageToClipboardDecodesAnyFormat) {
  std::vector<uint8_t> rgb(8 * 8 * 3, 90);
  auto jpg = img::encode_jpeg(rgb.data(), 8, 8, 90).value();
  ASSERT_TRUE(write_image_to_clipboard(app_, jpg).ok());
  EXPECT_EQ(clip_->width, 8u);
  // JPEG has no alpha, so the decoded picture must come out opaque.
  EXPECT_EQ(clip_->pixels[3], 255);
  // Clears the count of the JPEG copy, so the zero at the end speaks for the two refused inputs
  // alone: empty data and plain text are turned down before the clipboard is touched.
  clip_->calls = 0;
  auto empty = write_image_to_clipboard(app_, {});
  EXPECT_EQ(empty.error().rfind("Failed to load image from memory: ", 0), 0u) << empty.error();
  std::string text = "just text";
  auto t = write_image_to_clipboard(app_, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(t.error().rfind("Failed to load image from memory: ", 0), 0u);
  EXPECT_EQ(clip_->calls, 0);
}
