/*
 * Drives the capture backend against a fake library, so stacking, pasting, filtering and error
 * texts are checked pixel by pixel without a real screen. A test fills the fake's monitor or
 * window list, calls a backend function and reads the returned image; flat colours tell which
 * monitor a pixel came from. The backend reaches the fake through a process-wide setting that the
 * fixture installs before each test and clears after it. Failures are provoked by flags on the
 * fake, and the expected message shows which step reported them.
 */
#include "capture/backend.hpp"

#include <gtest/gtest.h>

#include <array>

#include "capture/support.hpp"

using namespace vorn::capture;
using testcap::FakeLibrary;
using testcap::FakeMonitor;

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = std::make_shared<FakeLibrary>();
    set_capture_library(lib_);
  }
  // Drops the fake from the process-wide setting, so a later test can't reach this one's monitors.
  void TearDown() override { set_capture_library(nullptr); }
  // The colour fills the monitor's picture. Image size is left at the fake's default here; a test
  // that needs a picture larger than the monitor's bounds sets image_w and image_h itself.
  static FakeMonitor mon(std::string name, int32_t x, int32_t y, uint32_t w, uint32_t h, bool primary,
                         std::array<uint8_t, 4> colour = {10, 20, 30, 255}) {
    FakeMonitor f;
    f.m = {std::move(name), x, y, w, h, primary};
    f.colour = colour;
    return f;
  }
  // Points at the four RGBA bytes of one pixel. Going through row(y) avoids assuming how rows are
  // laid out, but x and y aren't checked, so callers must stay inside the image.
  static const uint8_t* px(const vorn::platform::image::Image& im, uint32_t x, uint32_t y) { return im.row(y) + x * 4; }
  std::shared_ptr<FakeLibrary> lib_;
};

TEST_F(BackendTest, TwoEqualMonitorsStackPrimaryFirstWithWhiteGap) {
  // The primary is listed second and lies to the right, so neither list order nor position would
  // put it on top; being primary has to.
  lib_->monitors = {mon("L", 0, 0, 1920, 1080, false, {1, 1, 1, 255}), mon("R", 1920, 0, 1920, 1080, true, {2, 2, 2, 255})};
  auto r = backend::capture_all_monitors_raw();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 1920u);
  // 1080 + 48 + 1080: two screens with a 48 px gap between them, so the second page starts at 1080
  // + 48 = 1128.
  EXPECT_EQ(r->height, 2208u);
  ASSERT_TRUE(r->pages.has_value());
  ASSERT_EQ(r->pages->size(), 2u);
  EXPECT_EQ((*r->pages)[0].y, 0u);
  EXPECT_EQ((*r->pages)[1].y, 1128u);
  EXPECT_EQ(px(r->image, 5, 5)[0], 2);  // primary on top
  // First row, an inner row and last row of the gap, which covers rows 1080 to 1127.
  for (uint32_t y : {1080u, 1100u, 1127u}) EXPECT_EQ(px(r->image, 100, y)[0], 255) << y;
  EXPECT_EQ(px(r->image, 100, 1128)[0], 1);
}

TEST_F(BackendTest, NarrowerMonitorLeavesItsBandWhiteOnTheRight) {
  lib_->monitors = {mon("small", 0, 0, 1920, 1080, false, {1, 1, 1, 255}), mon("big", 1920, 0, 2560, 1440, true, {2, 2, 2, 255})};
  auto r = backend::capture_all_monitors_raw();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 2560u);
  // 1440 for the primary, 48 of gap and 1080 for the small screen, which therefore begins at row
  // 1488.
  EXPECT_EQ(r->height, 2568u);
  // Column 1919 is the small screen's last and 1920 the first of the band beside it, so an error
  // of one pixel in the paste shows here.
  EXPECT_EQ(px(r->image, 1919, 1488)[0], 1);
  EXPECT_EQ(px(r->image, 1920, 1488)[0], 255);
  // The band must be opaque white too: alpha is checked in the bottom right corner, the pixel
  // farthest from the pasted screens.
  EXPECT_EQ(px(r->image, 2559, 2567)[3], 255);
  // A page records the monitor's own width, not the 2560 of the canvas.
  EXPECT_EQ((*r->pages)[1].width, 1920u);
}

TEST_F(BackendTest, StackingOrderWithoutPrimary) {
  std::vector<vorn::platform::screen::Monitor> ms = {
      {"b", 0, 0, 10, 10, false}, {"a", 0, 0, 10, 10, false}, {"ab", 0, 0, 10, 10, false},
      {"left", -5, 0, 10, 10, false}, {"low", -100, 50, 10, 10, false}, {"p", 900, 900, 10, 10, true}};
  // The expected order fixes the sort keys: primary first even at 900,900, then the top edge (low
  // at y 50 comes last despite x -100), then the left edge (left at -5), then the name, where "a"
  // sorts before "ab" and "ab" before "b".
  backend::sort_for_stacking(ms);
  std::vector<std::string> names;
  for (auto& m : ms) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"p", "left", "a", "ab", "b", "low"}));
}

TEST_F(BackendTest, SingleMonitorHasNoPagesAndFailuresNameTheirStep) {
  lib_->monitors = {mon("only", 0, 0, 30, 20, false)};
  auto r = backend::capture_all_monitors_raw();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->pages.has_value());
  EXPECT_EQ(r->width, 30u);
  // With one monitor the failure says "screen"; once a second is added below, the same failing
  // monitor is reported as "monitor", which shows that the two paths are separate.
  lib_->monitors[0].fail = true;
  EXPECT_EQ(backend::capture_all_monitors_raw().error(), "Failed to capture screen: boom");
  lib_->monitors.push_back(mon("two", 30, 0, 30, 20, false));
  EXPECT_EQ(backend::capture_all_monitors_raw().error(), "Failed to capture monitor: boom");
  lib_->monitors.clear();
  EXPECT_EQ(backend::capture_all_monitors_raw().error(), "No monitors found");
  EXPECT_EQ(backend::capture_primary_monitor_raw().error(), "No monitors found");
  // One listing failure is worded differently by each caller, so the prefix tells which of them
  // failed.
  lib_->list_error = "no display";
  EXPECT_EQ(backend::capture_all_monitors_raw().error(), "Failed to enumerate monitors: no display");
  EXPECT_EQ(backend::capture_primary_monitor_raw().error(), "Failed to get monitors: no display");
  EXPECT_EQ(backend::get_windows().error(), "Failed to enumerate windows: no display");
}

TEST_F(BackendTest, PrimaryFallsBackToFirstAndIndexBounds) {
  // Widths 11 and 22 identify the chosen monitor. With no primary flagged the first in the list is
  // taken.
  lib_->monitors = {mon("first", 0, 0, 11, 11, false), mon("second", 11, 0, 22, 22, false)};
  EXPECT_EQ(backend::capture_primary_monitor_raw()->width, 11u);
  lib_->monitors[1].m.is_primary = true;
  EXPECT_EQ(backend::capture_primary_monitor_raw()->width, 22u);
  EXPECT_EQ(backend::capture_monitor_raw(1)->width, 22u);
  // Ids are list positions, so with two monitors 2 is the first one out of range.
  EXPECT_EQ(backend::capture_monitor_raw(2).error(), "Monitor 2 not found");
  auto infos = backend::get_monitors().value();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].id, 0u);
  EXPECT_EQ(infos[1].id, 1u);
  EXPECT_TRUE(infos[1].is_primary);
}

TEST_F(BackendTest, RegionAcrossMonitorsWithTransparentGap) {
  // Two monitors with a 100 px hole between them and a region reaching above both.
  lib_->monitors = {mon("A", 0, 0, 400, 300, true, {255, 0, 0, 255}), mon("B", 500, 0, 400, 300, false, {0, 0, 255, 255})};
  // The region covers x 300 to 699 and y -50 to 149. In the image, rows 0 to 49 lie above the
  // screens, columns 0 to 99 come from A, 100 to 199 are the hole and 200 to 399 come from B.
  auto r = backend::capture_region_raw({300, -50, 400, 200});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 400u);
  EXPECT_EQ(r->height, 200u);
  EXPECT_FALSE(r->pages.has_value());
  EXPECT_EQ(px(r->image, 10, 10)[3], 0);   // above the monitors
  EXPECT_EQ(px(r->image, 10, 60)[0], 255); // A
  EXPECT_EQ(px(r->image, 150, 60)[3], 0);  // the hole
  EXPECT_EQ(px(r->image, 250, 60)[2], 255);// B
  EXPECT_EQ(px(r->image, 250, 60)[3], 255);
}

// A region that is exactly one monitor keeps the monitor's own image as the canvas: the result
// must still be what pasting over transparent black gives, also for see-through pixels and for a
// mirrored monitor drawn after it.
TEST_F(BackendTest, RegionThatIsOneMonitorMatchesThePaste) {
  // In the second case the monitor's pixels have colour but zero alpha; pasted over transparent
  // black they must become all zeros, so returning the monitor's image untouched would fail.
  struct Case {
    std::vector<FakeMonitor> monitors;
    std::array<uint8_t, 4> want;
  } cases[] = {
      {{mon("A", 0, 0, 64, 32, true, {40, 80, 120, 255})}, {40, 80, 120, 255}},
      {{mon("A", 0, 0, 64, 32, true, {40, 80, 120, 0})}, {0, 0, 0, 0}},
      {{mon("A", 0, 0, 64, 32, true, {255, 0, 0, 255}), mon("B", 0, 0, 64, 32, false, {0, 0, 255, 255})}, {0, 0, 255, 255}},
  };
  for (auto& c : cases) {
    lib_->monitors = c.monitors;
    auto r = backend::capture_region_raw({0, 0, 64, 32});
    ASSERT_TRUE(r.ok()) << r.error();
    // The bottom right pixel, so a paste that stops short of the edge is noticed.
    const uint8_t* p = px(r->image, 63, 31);
    EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.want);
  }
}

TEST_F(BackendTest, RegionOnScaleTwoMonitorIsResampledToRegionSize) {
  auto f = mon("hidpi", 0, 0, 1280, 720, true, {40, 80, 120, 255});
  // The picture has twice the monitor's 1280x720 in each direction, so this 100x100 region covers
  // 200x200 picture pixels and has to be scaled down. The flat colour keeps the expected value
  // independent of the scaling filter.
  f.image_w = 2560;
  f.image_h = 1440;
  lib_->monitors = {f};
  auto r = backend::capture_region_raw({100, 100, 100, 100});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 100u);
  EXPECT_EQ(r->height, 100u);
  EXPECT_EQ(px(r->image, 50, 50)[1], 80);
  EXPECT_EQ(px(r->image, 99, 99)[3], 255);
}

TEST_F(BackendTest, RegionOutsideEveryMonitorAndSaturatingEdges) {
  lib_->monitors = {mon("A", 0, 0, 100, 100, true)};
  EXPECT_EQ(backend::capture_region_raw({200, 200, 10, 10}).error(), "Region lies outside all monitor bounds");
  // An empty region gets the same message as one that misses the monitors; "Invalid region size"
  // comes from the command layer above.
  EXPECT_EQ(backend::capture_region_raw({10, 10, 0, 10}).error(), "Region lies outside all monitor bounds");
  // x + width beyond 2^31 saturates instead of wrapping negative.
  lib_->monitors = {mon("far", 2147483000, 0, 1000, 100, true)};
  // The region starts 100 short of 2147483647 and is 200 wide, so its right edge is clamped to
  // that maximum: columns 0 to 99 are drawn and 100 to 199 stay transparent.
  auto r = backend::capture_region_raw({2147483547, 0, 200, 10});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(px(r->image, 0, 0)[3], 255);
  EXPECT_EQ(px(r->image, 199, 0)[3], 0);  // beyond the largest coordinate nothing is drawn
  lib_->monitors = {mon("A", 0, 0, 100, 100, true)};
  lib_->monitors[0].fail = true;
  EXPECT_EQ(backend::capture_region_raw({0, 0, 10, 10}).error(), "Failed to capture monitor A: boom");
}

TEST_F(BackendTest, WindowListFilterAndLookup) {
  // Left out are minimised windows, empty titles and windows with a side of 50 or less; 51x51 is
  // the smallest that passes. A title of one space counts as a title.
  lib_->windows = {{1, "ok", 0, 0, 51, 51, false},   {2, "min", 0, 0, 400, 400, true}, {3, "", 0, 0, 400, 400, false},
                   {4, "tiny", 0, 0, 50, 400, false}, {5, " ", 0, 0, 60, 60, false},    {6, "flat", 0, 0, 400, 50, false}};
  auto ws = backend::get_windows().value();
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_EQ(ws[0].id, 1u);
  EXPECT_EQ(ws[1].id, 5u);
  // A window the list leaves out can still be captured by id.
  auto r = backend::capture_window_raw(2);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 400u);
  EXPECT_EQ(backend::capture_window_raw(99).error(), "Window 99 not found");
}

namespace {
// Whole pictures while `whole`, else the visible part only (drawn in another shade).
class CoveringLibrary final : public FakeLibrary {
 public:
  bool whole = true;
  // The second member of the shot tells the backend whether the picture is complete, which decides
  // if it is remembered or replaced by a remembered one.
  vorn::Result<vorn::platform::screen::WindowShot> preview_window(const vorn::platform::screen::Window& w) override {
    auto im = vorn::platform::image::make_image(w.width, w.height, whole ? 200 : 7).value();
    return vorn::platform::screen::WindowShot{std::move(im), whole};
  }
};
}  // namespace

// A window covered since its last whole preview shows that picture until the picker session
// ends; a capture outside a session keeps nothing.
TEST_F(BackendTest, PreviewPicturesLastOnlyForThePickerSession) {
  auto lib = std::make_shared<CoveringLibrary>();
  lib->windows = {{1, "one", 0, 0, 60, 60, false}};
  set_capture_library(lib);
  // Each call asks for a new preview and returns its first byte: 200 from a whole picture, 7 from
  // a partial one.
  auto shade = [] { return backend::capture_window_preview_raw(1).value().image.pixels[0]; };
  EXPECT_EQ(shade(), 200);
  lib->whole = false;
  // The library now delivers shade 7, yet the remembered whole picture is returned. Once the
  // pictures are forgotten, nothing is left to replace the partial one.
  EXPECT_EQ(shade(), 200);
  backend::forget_window_pictures();
  EXPECT_EQ(shade(), 7);
  ASSERT_TRUE(backend::capture_window_raw(1).ok());
  EXPECT_EQ(shade(), 7);
}
