#include <gtest/gtest.h>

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
// first rows) and below it the content at the scroll offset; every Down press scrolls a step.
struct World : ScreenSource {
  Frame doc;
  uint32_t w = 0, h = 0, header = 0, step = 0, offset = 0;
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
      const uint32_t src = y < header ? y : y + offset;
      std::copy(doc.px(0, src), doc.px(0, src) + std::size_t{w} * 4, f.px(0, y));
    }
    return f;
  }
  uint32_t max_offset() const { return doc.height - h; }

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
      world->offset = std::min(world->offset + world->step, world->max_offset());
      return {};
    }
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
    return start_scroll_capture_impl(0, 0, w, h, id, max_frames, linux::linux_tuning(), focus, e);
  }

  std::vector<std::string> lines_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
};

Frame decode(const std::vector<uint8_t>& png);

// Independent model of what the composite must hold: the document rows each frame showed, joined
// at the overlaps the loop reported, with the padding skip and the halved seam rows.
Frame expected_composite(const World& wd, const std::vector<uint32_t>& offsets, const std::vector<std::string>& lines) {
  std::vector<std::vector<uint8_t>> rows;
  auto frame_row = [&](uint32_t off, uint32_t y) {
    const uint32_t src = y < wd.header ? y : y + off;
    return std::vector<uint8_t>(wd.doc.px(0, src), wd.doc.px(0, src) + std::size_t{wd.w} * 4);
  };
  for (uint32_t y = 0; y < wd.h; ++y) rows.push_back(frame_row(0, y));
  std::regex re(R"(\[capture/scrolling/frame \d+\] static_top_rows=(\d+) fixed_top_inset=0px overlap=(\d+)px .* effective_step=(\d+)px)");
  std::size_t grab = 1;
  uint32_t last_off = offsets[0];
  for (auto& l : lines) {
    if (l.rfind("[capture/scrolling/frame ", 0) != 0) continue;
    std::smatch m;
    if (!std::regex_search(l, m, re)) continue;
    // The frame this pass analysed: skip grabs that were identical retries or no-op frames.
    while (grab < offsets.size() && offsets[grab] == last_off) ++grab;
    const uint32_t off = offsets.at(grab);
    last_off = off;
    const uint32_t S = std::stoul(m[1]), used = std::stoul(m[2]), fresh = std::stoul(m[3]);
    if (fresh == 0) continue;
    const uint32_t start = S + used;
    const uint32_t k = std::min<uint32_t>({4, used, static_cast<uint32_t>(rows.size()), wd.h});
    for (uint32_t t = 0; t < k; ++t) {
      auto& r = rows[rows.size() - k + t];
      auto f = frame_row(off, start - k + t);
      for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>((r[i] + f[i]) / 2);
    }
    for (uint32_t y = start; y < wd.h; ++y) rows.push_back(frame_row(off, y));
  }
  Frame out(wd.w, static_cast<uint32_t>(rows.size()));
  for (uint32_t y = 0; y < out.height; ++y) std::copy(rows[y].begin(), rows[y].end(), out.px(0, y));
  return out;
}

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
    wd.fail_on = "press";
    EXPECT_EQ(wd.run().error(), "Failed to press arrow down: no keyboard");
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

TEST(Loop, ScrollTargetAndSteps) {
  struct Case { uint32_t h; const char* want; };
  for (const Case& c : {Case{1000, "target_scroll=520px input_mode=DownArrow input_steps=13"},
                        Case{900, "target_scroll=467px input_mode=DownArrow input_steps=11"},
                        Case{60, "target_scroll=31px input_mode=DownArrow input_steps=1"},
                        Case{225, "target_scroll=116px input_mode=DownArrow input_steps=2"}}) {
    World wd;
    wd.w = 50;
    wd.h = c.h;
    wd.doc = noise(50, c.h, 1);
    (void)wd.run(1);
    ASSERT_EQ(wd.lines.size(), 2u);
    EXPECT_EQ(wd.lines[0], "[capture/scrolling/config] viewport=50x" + std::to_string(c.h) + " " + c.want +
                               " right_trim=0 fallback_overlap=48%");
  }
}

TEST(Loop, ExactSleepsKeysAndStopAfterTwoIdenticalFrames) {
  // Content that cannot move: pass 1 and pass 2 see the first frame again.
  World wd = text_world(300, 29);
  EnvVar off("VORN_SCROLL_DEBUG", nullptr);
  auto r = wd.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->frames, 1u);
  EXPECT_EQ(r->height, 300u);
  // 240 ms before the first frame; per pass 40, three steps of 8, 240, and the 260 ms retry grab.
  EXPECT_EQ(wd.sleeps, (std::vector<uint32_t>{60, 180, 40, 8, 8, 8, 240, 260, 40, 8, 8, 8, 240, 260}));
  std::vector<std::string> pass{"move 200,100", "press", "release", "press", "release", "press", "release"};
  std::vector<std::string> want{"move 200,100"};
  want.insert(want.end(), pass.begin(), pass.end());
  want.insert(want.end(), pass.begin(), pass.end());
  EXPECT_EQ(wd.events, want);
  EXPECT_EQ(wd.grab_offsets.size(), 5u);
  EXPECT_EQ(wd.lines, (std::vector<std::string>{std::string(
                          "[capture/scrolling/config] viewport=400x300 target_scroll=156px input_mode=DownArrow "
                          "input_steps=3 right_trim=0 fallback_overlap=48%"),
                          "[capture/scrolling/frame 1] target_scroll=156px input_mode=DownArrow input_steps=3 trim=0",
                          "[capture/scrolling/frame 2] target_scroll=156px input_mode=DownArrow input_steps=3 trim=0",
                          "[capture/scrolling] frames=1 size=400x300 png_bytes=" + std::to_string(r->png.size())}));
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
    const auto warn = wd.lines_starting("Warning: couldn't activate Linux target window by id");
    EXPECT_EQ(warn.size(), dbg ? 1u : 0u);
  }
}

TEST(Harness, TextDocumentWithHeaderOffGrid) {
  // 87 rows per pass: overlap 173 of h = 260, above 3h/5, so no padding; the composite is the
  // document itself (the seam averages equal rows).
  World wd = text_world(1500, 29);
  auto r = wd.run();
  ASSERT_TRUE(r.ok()) << r.error();
  for (auto& l : wd.lines_starting("Detected overlap: "))
    EXPECT_TRUE(l.find("(+0px safety)") != std::string::npos) << l;
  EXPECT_TRUE(wd.lines_starting("Fallback overlap").empty());
  Frame got = decode(r->png);
  ASSERT_EQ(got.height, 1500u);
  ASSERT_EQ(got.width, 400u);
  for (uint32_t y = 0; y < 1500; ++y) ASSERT_TRUE(rows_equal(got.view(), y, wd.doc.view(), y, 400)) << "row " << y;
  EXPECT_EQ(r->frames, 1 + (1200 + 86) / 87);
}

TEST(Harness, PaddedOverlapsFollowTheModel) {
  // 120 rows per pass: overlap 140 <= 156, padded by 4 rows.
  World wd = text_world(1400, 40, 8);
  auto r = wd.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(wd.lines_starting("Detected overlap: 140 pixels, using 144 pixels (+4px safety)").empty());
  Frame got = decode(r->png);
  Frame want = expected_composite(wd, wd.grab_offsets, wd.lines);
  ASSERT_EQ(got.height, want.height);
  EXPECT_EQ(got.pixels, want.pixels);
}

TEST(Harness, PeriodicContentStaysInPhase) {
  World wd = text_world(1500, 29, 3);
  for (uint32_t y = 90; y < 1500; ++y)
    std::copy(wd.doc.px(0, 40 + (y - 40) % 50), wd.doc.px(0, 40 + (y - 40) % 50) + 1600, wd.doc.px(0, y));
  auto r = wd.run();
  ASSERT_TRUE(r.ok()) << r.error();
  Frame got = decode(r->png);
  Frame want = expected_composite(wd, wd.grab_offsets, wd.lines);
  EXPECT_EQ(got.pixels, want.pixels);
}

TEST(Harness, FlatContentUsesTheFallback) {
  // Rows of one colour each, changing slowly downwards: no texture, yet no two frames alike.
  World wd = text_world(1000, 29);
  for (uint32_t y = 40; y < 1000; ++y) fill_row(wd.doc, y, static_cast<uint8_t>(y / 4), 100, 100);
  auto r = wd.run();
  ASSERT_TRUE(r.ok()) << r.error();
  const auto fb = wd.lines_starting("Fallback overlap (48%): ");
  ASSERT_FALSE(fb.empty());
  for (auto& l : wd.lines_starting("[capture/scrolling/frame "))
    if (l.find("effective_step") != std::string::npos) {
      EXPECT_TRUE(l.ends_with("fallback=true")) << l;
    }
  Frame got = decode(r->png);
  Frame want = expected_composite(wd, wd.grab_offsets, wd.lines);
  EXPECT_EQ(got.pixels, want.pixels);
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
  EXPECT_GT(r->height, 30000u);
  EXPECT_LT(r->height, 30000u + 1000u);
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
  EXPECT_FALSE(wd.lines_starting("Frame 1: appending 87 unique rows").empty());
  std::filesystem::remove_all(tmp);
}

TEST(Loop, CandidateListText) {
  EXPECT_EQ(candidate_list_text({}), "[]");
  EXPECT_EQ(candidate_list_text({{120, 0.9125}, {130, 1.0}}), "[(120, 0.9125), (130, 1.0)]");
  std::vector<OverlapCandidate> ten(10, {5, 0.1});
  const std::string text = candidate_list_text(ten);
  EXPECT_EQ(std::count(text.begin(), text.end(), '('), 8);
}
