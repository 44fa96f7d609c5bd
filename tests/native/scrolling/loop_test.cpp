#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "scrolling/linux/capture.hpp"
#include "scrolling/linux/detectors.hpp"
#include "scrolling/shared/capture_loop.hpp"
#include "test_util.hpp"

using namespace vorn::scrolling;
using namespace vorn::scrolling::shared;
using namespace scroll_test;
using vorn::Result;

namespace {

// A window on a single monitor at (0, 0) that shows a document: a static header (the document's
// first rows), below it the content at the scroll offset, and at the bottom `footer` fixed rows
// (a status line); every wheel notch, or Down press where keys move it, scrolls a step.
struct World : ScreenSource {
  Frame doc;
  uint32_t w = 0, h = 0, header = 0, step = 0, offset = 0, footer = 0;
  bool wheel_moves = true, keys_move = false;
  // An overlay scroll bar's thumb 9-16 columns in from the right edge that moves with the offset,
  // and a hover highlight on the rows under the parked pointer (row h/3) in every grab.
  bool thumb = false, hover = false;
  std::function<ContentBand(const FrameView&, const FrameView&, uint32_t, uint32_t)> band;
  KeyTargetCheck keys_reach_target;
  // Wheel notch number (from 1) at which the view jumps to the document's end.
  uint32_t jump_at = 0, notches = 0;
  std::vector<std::string> events;
  std::vector<uint32_t> sleeps;
  std::vector<std::string> lines;
  std::vector<uint32_t> grab_offsets;
  std::string fail_on;

  Result<std::vector<MonitorInfo>> monitors() override { return std::vector<MonitorInfo>{{0, 0, w, h, 1.0f}}; }
  Result<Frame> capture_monitor(const MonitorInfo&, std::size_t) override {
    grab_offsets.push_back(offset);
    Frame f(w, h);
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* src = y >= h - footer ? footer_row(y - (h - footer)).data() : doc.px(0, y < header ? y : y + offset);
      std::copy(src, src + std::size_t{w} * 4, f.px(0, y));
    }
    if (thumb) {
      const uint32_t top = header + static_cast<uint32_t>(uint64_t{offset} * (h - header - footer - 60) / std::max(1u, max_offset()));
      for (uint32_t y = top; y < top + 60; ++y)
        for (uint32_t x = w - 16; x < w - 9; ++x) set_px(f, x, y, 120, 120, 120);
    }
    if (hover)
      for (uint32_t y = h / 3 - 10; y < h / 3 + 10; ++y)
        for (uint32_t x = 0; x < w; ++x) f.px(x, y)[0] = static_cast<uint8_t>(f.px(x, y)[0] * 3 / 4);
    return f;
  }
  std::vector<std::vector<uint8_t>> footer_rows;
  const std::vector<uint8_t>& footer_row(uint32_t i) {
    while (footer_rows.size() <= i) {
      std::vector<uint8_t> r(std::size_t{w} * 4, 255);
      for (uint32_t x = 0; x < w; x += 7) r[std::size_t{x} * 4] = r[std::size_t{x} * 4 + 1] = 0;
      footer_rows.push_back(std::move(r));
    }
    return footer_rows[i];
  }
  void scroll_by(uint32_t rows) { offset = std::min(offset + rows, max_offset()); }
  uint32_t max_offset() const { return doc.height - (h - footer); }

  struct Input : InputSession {
    World* world;
    explicit Input(World* wd) : world(wd) {}
    vorn::Status move_pointer(int32_t x, int32_t y) override {
      world->events.push_back("move " + std::to_string(x) + "," + std::to_string(y));
      return {};
    }
    vorn::Status press_down_arrow() override {
      world->events.push_back("press");
      if (world->fail_on == "press") return vorn::err("no keyboard");
      if (world->keys_move) world->scroll_by(world->step);
      return {};
    }
    vorn::Status press_wheel_down() override {
      world->events.push_back("wheel");
      if (world->fail_on == "wheel") return vorn::err("no pointer");
      if (++world->notches == world->jump_at) world->offset = world->max_offset();
      else if (world->wheel_moves) world->scroll_by(world->step);
      return {};
    }
    vorn::Status release_wheel_down() override { return {}; }
    vorn::Status release_down_arrow() override {
      world->events.push_back("release");
      return {};
    }
  };

  LoopEnv env() {
    LoopEnv e;
    e.capture.screen = this;
    e.capture.sleep_ms = [this](uint32_t ms) { sleeps.push_back(ms); };
    e.capture.err = [this](std::string_view l) { lines.emplace_back(l); };
    e.open_input = [this]() -> Result<std::unique_ptr<InputSession>> {
      if (fail_on == "open") return vorn::err("can't open display");
      return std::unique_ptr<InputSession>(std::make_unique<Input>(this));
    };
    return e;
  }

  Result<ScrollCaptureResult> run(uint32_t max_frames = 50, std::optional<uint32_t> id = std::nullopt,
                                  FocusFn focus = nullptr) {
    if (!focus) focus = [](std::optional<uint32_t>) -> Result<bool> { return false; };
    LoopEnv e = env();
    e.keys_reach_target = keys_reach_target;
    ScrollTuning tuning = linux::linux_tuning();
    if (band) tuning.content_band_fn = band;
    return start_scroll_capture_impl(0, 0, w, h, id, max_frames, tuning, focus, e);
  }

  std::vector<std::string> lines_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
};

}  // namespace

#include <png.h>

namespace {
Frame decode(const std::vector<uint8_t>& bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()));
  img.format = PNG_FORMAT_RGBA;
  Frame f(img.width, img.height);
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, f.pixels.data(), 0, nullptr));
  return f;
}

World text_world(uint32_t doc_height, uint32_t step, uint32_t seed = 5) {
  World wd;
  wd.w = 400;
  wd.h = 300;
  wd.header = 40;
  wd.step = step;
  wd.doc = text_document(400, doc_height, seed);
  for (uint32_t y = 0; y < 40; ++y) fill_row(wd.doc, y, 40, 60, static_cast<uint8_t>(90 + y));  // toolbar
  return wd;
}
}  // namespace

TEST(Loop, RefusesBadSizesFirst) {
  EnvVar on("VORN_SCROLL_DEBUG", "");
  struct Case { uint32_t w, h; const char* want; };
  for (const Case& c : {Case{0, 20000, "Invalid window dimensions: width and height must be greater than 0"},
                        Case{20000, 0, "Invalid window dimensions: width and height must be greater than 0"},
                        Case{10001, 10, "Invalid window dimensions: too large"},
                        Case{10, 10001, "Invalid window dimensions: too large"}}) {
    World wd;
    LoopEnv e = wd.env();
    auto r = start_scroll_capture_impl(-3, 4, c.w, c.h, std::nullopt, 50, linux::linux_tuning(),
                                       [](std::optional<uint32_t>) -> Result<bool> { return false; }, e);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
    ASSERT_EQ(wd.lines.size(), 1u);
    EXPECT_EQ(wd.lines[0], "start_scroll_capture: x=-3, y=4, width=" + std::to_string(c.w) +
                               ", height=" + std::to_string(c.h));
    EXPECT_TRUE(wd.events.empty());
  }
}

TEST(Loop, FailuresEndTheCaptureWithTheirText) {
  {
    World wd = text_world(1000, 29);
    wd.fail_on = "open";
    EXPECT_EQ(wd.run().error(), "Failed to initialize input simulation: can't open display");
  }
  {
    World wd = text_world(1000, 29);
    wd.fail_on = "wheel";
    EXPECT_EQ(wd.run().error(), "Failed to turn the wheel: no pointer");
  }
  {
    World wd = text_world(1000, 29);
    wd.wheel_moves = false;
    wd.fail_on = "press";
    EXPECT_EQ(wd.run(50, 7u, [](std::optional<uint32_t>) -> Result<bool> { return true; }).error(),
              "Failed to press arrow down: no keyboard");
  }
  {
    World wd = text_world(1000, 29);
    auto r = wd.run(50, 7u, [](std::optional<uint32_t>) -> Result<bool> { return vorn::err("Failed to run xdotool: x"); });
    EXPECT_EQ(r.error(), "Failed to run xdotool: x");
    EXPECT_EQ(wd.grab_offsets.size(), 0u);
  }
}

TEST(Loop, MaxFramesBelowTwoAnswersTheFirstFrame) {
  for (uint32_t max : {0u, 1u}) {
    World wd = text_world(1000, 29);
    auto r = wd.run(max);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->frames, 1u);
    EXPECT_EQ(r->height, 300u);
    EXPECT_EQ(wd.lines_starting("[capture/scrolling/config]").size(), 1u);
    EXPECT_EQ(wd.sleeps, (std::vector<uint32_t>{60, 180}));
    EXPECT_EQ(wd.events, (std::vector<std::string>{"move 200,100"}));
  }
}

TEST(Loop, OneNotchMeasuresTheStepThenEachPassScrollsTheTargetInNotches) {
  struct Case { uint32_t h, step; const char* config; const char* measured; };
  for (const Case& c : {Case{1000, 40, "target_scroll=520px", "step_moves=40px input_steps=13"},
                        Case{900, 61, "target_scroll=467px", "step_moves=61px input_steps=7"},
                        Case{300, 200, "target_scroll=156px", "step_moves=200px input_steps=1"}}) {
    World wd;
    wd.w = 120;
    wd.h = c.h;
    wd.step = c.step;
    wd.doc = noise(120, c.h * 3, 1);
    (void)wd.run(3);
    EXPECT_EQ(wd.lines_starting("[capture/scrolling/config] viewport=")[0],
              "[capture/scrolling/config] viewport=120x" + std::to_string(c.h) + " " + c.config +
                  " input_mode=Wheel input_steps=1 right_trim=0 max_frames=3 max_height=30000px");
    EXPECT_EQ(wd.lines_starting("[capture/scrolling/config] input_mode=")[0],
              std::string("[capture/scrolling/config] input_mode=Wheel ") + c.measured);
    const std::string steps = std::string(c.measured).substr(std::string(c.measured).find("input_steps=") + 12);
    // At the frame limit the same turn once more tells whether the window could still scroll.
    EXPECT_EQ(std::count(wd.events.begin(), wd.events.end(), "wheel"), 1 + 2 * std::stoi(steps));
    EXPECT_EQ(std::count(wd.events.begin(), wd.events.end(), "press"), 0);
  }
}

TEST(Loop, ExactSleepsAndStopAfterTwoIdenticalFrames) {
  // Content that cannot move: pass 1 and pass 2 see the first frame again.
  World wd = text_world(300, 29);
  EnvVar off("VORN_SCROLL_DEBUG", nullptr);
  auto r = wd.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->frames, 1u);
  EXPECT_EQ(r->height, 300u);
  EXPECT_FALSE(r->stopped_early);
  // Per pass 40, a notch and 8, 240, the 260 ms retry grab and one 60 ms look that it holds still.
  EXPECT_EQ(wd.sleeps, (std::vector<uint32_t>{60, 180, 40, 8, 240, 260, 60, 40, 8, 240, 260, 60}));
  EXPECT_EQ(wd.events, (std::vector<std::string>{"move 200,100", "move 200,100", "wheel", "move 200,100", "wheel"}));
  EXPECT_EQ(wd.grab_offsets.size(), 7u);
  EXPECT_EQ(wd.lines, (std::vector<std::string>{std::string(
                          "[capture/scrolling/config] viewport=400x300 target_scroll=156px input_mode=Wheel "
                          "input_steps=1 right_trim=0 max_frames=50 max_height=30000px"),
                          "[capture/scrolling/frame 1] target_scroll=156px input_mode=Wheel input_steps=1 trim=0",
                          "[capture/scrolling/frame 2] target_scroll=156px input_mode=Wheel input_steps=1 trim=0",
                          "[capture/scrolling] frames=1 size=400x300 png_bytes=" + std::to_string(r->png.size())}));
}

TEST(Loop, DownArrowOnlyWhereTheWheelMovesNothingAndTheWindowHasFocus) {
  for (bool focused : {true, false}) {
    World wd = text_world(1500, 29);
    wd.wheel_moves = false;
    wd.keys_move = true;
    auto r = wd.run(50, 7u, [&](std::optional<uint32_t>) -> Result<bool> { return focused; });
    ASSERT_TRUE(r.ok()) << r.error();
    const auto presses = std::count(wd.events.begin(), wd.events.end(), "press");
    if (focused) {
      EXPECT_FALSE(wd.lines_starting("[capture/scrolling/frame 1] the wheel moved nothing; input_mode=DownArrow").empty());
      EXPECT_FALSE(wd.lines_starting("[capture/scrolling/config] input_mode=DownArrow step_moves=29px input_steps=5").empty());
      EXPECT_GT(presses, 0);
      Frame got = decode(r->png);
      ASSERT_EQ(got.height, 1500u);
      EXPECT_EQ(got.pixels, wd.doc.pixels);
    } else {
      EXPECT_EQ(presses, 0);
      EXPECT_EQ(r->height, 300u);
    }
  }
}

TEST(Loop, FocusWarningOnlyInDebug) {
  for (const char* dbg : {static_cast<const char*>(nullptr), ""}) {
    World wd = text_world(300, 29);
    EnvVar sw("VORN_SCROLL_DEBUG", dbg);
    std::optional<uint32_t> seen = 99;
    (void)wd.run(1, std::nullopt, [&](std::optional<uint32_t> id) -> Result<bool> {
      seen = id;
      return false;
    });
    EXPECT_FALSE(seen.has_value());
    const auto warn = wd.lines_starting("Warning: couldn't activate the window under the captured rectangle");
    EXPECT_EQ(warn.size(), dbg ? 1u : 0u);
  }
}

TEST(Harness, EveryRowOnceAtAnyStep) {
  // Steps that put the overlap under and over 3h/5, and one notch a fifth of the frame.
  for (uint32_t step : {29u, 40u, 61u}) {
    World wd = text_world(1500, step, step);
    auto r = wd.run();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->stopped_early);
    EXPECT_TRUE(r->limit.empty());
    for (auto& l : wd.lines)
      EXPECT_TRUE(l.find("safety") == std::string::npos && l.find("fallback") == std::string::npos) << l;
    EXPECT_TRUE(wd.lines_starting("Fallback overlap").empty());
    Frame got = decode(r->png);
    ASSERT_EQ(got.height, 1500u) << "step " << step;
    ASSERT_EQ(got.width, 400u);
    for (uint32_t y = 0; y < 1500; ++y) ASSERT_TRUE(rows_equal(got.view(), y, wd.doc.view(), y, 400)) << "row " << y;
  }
}

TEST(Harness, FixedBottomRowsAreTakenBackBeforeTheNextRows) {
  // A pager's status line: the content moves behind it, and the image ends with it once.
  World wd = text_world(1400, 33, 4);
  wd.footer = 15;
  auto r = wd.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->stopped_early);
  Frame got = decode(r->png);
  ASSERT_EQ(got.height, 1400u + 15u);
  for (uint32_t y = 0; y < 1400; ++y) ASSERT_TRUE(rows_equal(got.view(), y, wd.doc.view(), y, 400)) << "row " << y;
  for (uint32_t y = 0; y < 15; ++y)
    ASSERT_TRUE(std::equal(wd.footer_rows[y].begin(), wd.footer_rows[y].end(), got.px(0, 1400 + y))) << "footer " << y;
}

TEST(Harness, ContentThatCannotBeFollowedStopsAtTheLastCertainFrame) {
  struct Case { const char* name; std::function<void(World&)> shape; uint32_t certain_rows; };
  const std::vector<Case> cases{
      // The terminal that jumps to its end on input: the first notch of pass 3 lands past the band.
      {"jump", [](World& wd) { wd.jump_at = 7; }, 300 + 29 + 5 * 29},
      // Rows that repeat every 50: two overlaps fit; either guess could double or drop rows.
      {"periodic",
       [](World& wd) {
         for (uint32_t y = 90; y < wd.doc.height; ++y)
           std::copy(wd.doc.px(0, 40 + (y - 40) % 50), wd.doc.px(0, 40 + (y - 40) % 50) + 1600, wd.doc.px(0, y));
       },
       300},
      // Rows of one colour each: no two frames alike, yet nothing to join by.
      {"flat",
       [](World& wd) {
         for (uint32_t y = 40; y < wd.doc.height; ++y) fill_row(wd.doc, y, static_cast<uint8_t>(y * 3), 100, 100);
       },
       300},
  };
  for (const Case& c : cases) {
    World wd = text_world(2000, 29, 3);
    c.shape(wd);
    auto r = wd.run();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->stopped_early) << c.name;
    EXPECT_EQ(wd.lines_starting("[capture/scrolling] stopped early at frame ").size(), 1u) << c.name;
    EXPECT_TRUE(wd.lines_starting("Fallback overlap").empty()) << c.name;
    Frame got = decode(r->png);
    ASSERT_EQ(got.height, c.certain_rows) << c.name;
    for (uint32_t y = 0; y < got.height; ++y)
      ASSERT_TRUE(rows_equal(got.view(), y, wd.doc.view(), y, 400)) << c.name << " row " << y;
  }
}

TEST(Harness, StopsAboveThirtyThousandRows) {
  // Full-frame fallback appends (h <= 2 gives a used overlap of 0) grow the composite by 300
  // rows a pass only with a tiny analysis height, so drive it with a 1-row band instead:
  // 100 passes of 300 new rows would pass 30000; max frames keeps the test short.
  World wd = text_world(60000, 100, 2);
  wd.h = 1000;
  wd.w = 40;
  wd.doc = noise(40, 80000, 4);
  for (uint32_t y = 0; y < 40; ++y) fill_row(wd.doc, y, 1, 2, 3);
  auto r = wd.run(1000);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->height, 30000u);
  EXPECT_EQ(r->limit, "height");
  // A wide capture stops where its PNG would pass the page's 256 MiB read cap.
  EXPECT_EQ(max_composite_rows(1000), 30000u);
  EXPECT_LT(uint64_t{max_composite_rows(3840)} * (3840 * 4 + 1), uint64_t{255} << 20);
  EXPECT_GT(max_composite_rows(3840), 16000u);
}


// Lines that differ only in their number at the left edge ("line N of the scrollback", log lines
// with a timestamp): a band without the numbers agrees at every multiple of the line height.
World numbered_world(uint32_t lines, uint32_t pitch, uint32_t step) {
  World wd;
  wd.w = 400;
  wd.h = 300;
  wd.header = 0;
  wd.step = step;
  wd.doc = solid(400, lines * pitch, 255, 255, 255);
  const Frame suffix = text_document(400, pitch + 20, 9);
  for (uint32_t k = 0; k < lines; ++k) {
    for (uint32_t y = 0; y + 2 < pitch; ++y)
      for (uint32_t x = 60; x < 400; ++x) std::copy(suffix.px(x, 6 + y), suffix.px(x, 6 + y) + 4, wd.doc.px(x, k * pitch + y));
    // The number as three blocks of eight shades: neighbours differ, the rest of the line does not.
    for (uint32_t d = 0; d < 3; ++d) {
      const uint32_t digit = ((k + 1) >> (3 * (2 - d))) & 7;
      for (uint32_t y = 2; y + 4 < pitch; ++y)
        for (uint32_t x = 14 + d * 12; x < 22 + d * 12; ++x)
          set_px(wd.doc, x, k * pitch + y, static_cast<uint8_t>(digit * 30), 40, 40);
    }
  }
  return wd;
}

TEST(Harness, WhatChangesWithoutScrollingIsNotCompared) {
  struct Case { const char* name; std::function<void(World&)> shape; };
  const std::vector<Case> cases{
      // The band holds only the part of each line that repeats; the whole width has the numbers.
      {"numbers outside the band", [](World& wd) {
         wd.band = [](const FrameView&, const FrameView&, uint32_t w, uint32_t) { return ContentBand{60, w - 80}; };
       }},
      // An overlay bar over content that reaches the right edge: inside the band.
      {"moving scroll bar", [](World& wd) {
         wd.thumb = true;
         wd.band = [](const FrameView&, const FrameView&, uint32_t w, uint32_t) { return ContentBand{0, w}; };
       }},
      {"hover under the pointer", [](World& wd) { wd.hover = true; }},
  };
  for (const Case& c : cases) {
    World wd = numbered_world(120, 17, 23);
    c.shape(wd);
    auto r = wd.run();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->stopped_early) << c.name;
    Frame got = decode(r->png);
    EXPECT_EQ(got.height, wd.doc.height) << c.name;
    if (got.height != wd.doc.height) continue;
    // Every row is the document's, but for what the first frame showed of the bar and the hover.
    for (uint32_t y = 0; y < got.height; ++y) {
      if (wd.hover && y >= 90 && y < 110) continue;
      ASSERT_TRUE(rows_equal(got.view(), y, wd.doc.view(), y, wd.thumb ? 400 - 24 : 400)) << c.name << " row " << y;
    }
  }
}

TEST(Loop, AFrameLimitWhileTheWindowCouldStillScrollSaysSo) {
  struct Case { uint32_t doc, max_frames; const char* limit; };
  for (const Case& c : {Case{3000, 5, "frames"}, Case{300 + 29 + 5 * 29 * 3, 5, ""}, Case{600, 50, ""}}) {
    World wd = text_world(c.doc, 29, 6);
    auto r = wd.run(c.max_frames);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->limit, c.limit) << c.doc;
    EXPECT_FALSE(r->stopped_early);
    EXPECT_EQ(wd.lines_starting("[capture/scrolling] stopped at the 5-frame limit").size(), *c.limit ? 1u : 0u) << c.doc;
  }
}

TEST(Loop, KeysOnlyWhileTheWindowUnderTheRectangleHasTheFocus) {
  // The focus is taken (by the page's id, say) but the window under the rectangle is another.
  World wd = text_world(1500, 29);
  wd.wheel_moves = false;
  wd.keys_move = true;
  int asked = 0;
  wd.keys_reach_target = [&] { return ++asked > 100; };
  auto r = wd.run(50, 7u, [](std::optional<uint32_t>) -> Result<bool> { return true; });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::count(wd.events.begin(), wd.events.end(), "press"), 0);
  EXPECT_EQ(r->height, 300u);
  // Focus lost in the middle of a key capture: it stops before the next key.
  World moved = text_world(1500, 29);
  moved.wheel_moves = false;
  moved.keys_move = true;
  int checks = 0;
  moved.keys_reach_target = [&] { return ++checks <= 3; };
  auto m = moved.run(50, 7u, [](std::optional<uint32_t>) -> Result<bool> { return true; });
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(moved.lines_starting("[capture/scrolling/frame ").back().find("lost the keyboard focus") != std::string::npos, true);
  EXPECT_LT(m->height, 1500u);
}

#include <filesystem>
#include <fstream>

TEST(Loop, DebugRecordOfACapture) {
  char tmpl[] = "/tmp/vorn-scroll-loop-XXXXXX";
  const std::string tmp = ::mkdtemp(tmpl);
  EnvVar t("TMPDIR", tmp.c_str());
  EnvVar on("VORN_SCROLL_DEBUG", "");
  World wd = text_world(500, 29);
  auto r = wd.run(3);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::filesystem::path dir = std::filesystem::path(tmp) / "vorn-scroll-debug";
  for (const char* f : {"scroll_frame_00.png", "scroll_frame_01.png", "scroll_frame_02.png", "scroll_analysis_prev_01.png",
                        "scroll_analysis_curr_02.png"})
    EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
  std::ifstream in(dir / "scroll-debug.log");
  std::vector<std::string> log;
  for (std::string l; std::getline(in, l);) log.push_back(l);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "capture_start x=0 y=0 width=400 height=300 actual_width=400 actual_height=300");
  const std::regex entry(R"(frame=1 static_top_rows=(\d+) analysis_x=\d+ analysis_width=\d+ analysis_height=\d+ )"
                         R"(best_overlap=\d+ best_score=\d\.\d{3} candidates=\[\(\d+, \d\.\d+\)(, \(\d+, \d\.\d+\)){7}\])");
  EXPECT_TRUE(std::regex_match(log[1], entry)) << log[1];
  EXPECT_NE(log[2].find(" fixed_top_inset=0 analysis_x="), std::string::npos) << log[2];
  EXPECT_FALSE(wd.lines_starting("Captured first frame: 400x300 (requested 400x300)").empty());
  EXPECT_FALSE(wd.lines_starting("--- Frame 2 ---").empty());
  EXPECT_FALSE(wd.lines_starting("Frame 1: appending 29 unique rows").empty());
  std::filesystem::remove_all(tmp);
}

TEST(Loop, CandidateListText) {
  EXPECT_EQ(candidate_list_text({}), "[]");
  EXPECT_EQ(candidate_list_text({{120, 0.9125}, {130, 1.0}}), "[(120, 0.9125), (130, 1.0)]");
  std::vector<OverlapCandidate> ten(10, {5, 0.1});
  const std::string text = candidate_list_text(ten);
  EXPECT_EQ(std::count(text.begin(), text.end(), '('), 8);
}
