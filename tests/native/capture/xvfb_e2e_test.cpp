// Against a real X server: two RandR monitors (the output given to one so no automatic monitor stays), openbox with an xterm, and the real xclip.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <thread>

#include "capture/backend.hpp"
#include "capture/clipboard.hpp"
#include "capture/commands.hpp"
#include "capture/support.hpp"
#include "platform/process/process.hpp"
#include "platform/xserver.hpp"

using namespace vorn::capture;
namespace img = vorn::platform::image;
namespace scr = vorn::platform::screen;
namespace proc = vorn::platform::process;

namespace {
void no_pause(std::chrono::milliseconds) {}

// Packs a pixel as 0xRRGGBB and ignores its alpha: bytes 0x20, 0x40, 0x80 give 0x204080.
uint32_t rgb_at(const img::Image& im, uint32_t x, uint32_t y) {
  const uint8_t* p = im.row(y) + x * 4;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
}  // namespace

class XvfbCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // x_ is a fixture member, so its server was started before this runs. Dropping a connection
    // left by an earlier test keeps the captures from talking to that test's server.
    scr::close_connection();
    set_capture_library(nullptr);
    set_pause_for_tests(no_pause);
    if (!x_.ok()) GTEST_SKIP() << "Xvfb not available";
    // The geometry is pixels/millimetres for each side, then the offset. Together the two monitors
    // tile the 1600 x 600 screen, and the asterisk below makes RIGHT the primary one, so
    // primary-first order differs from left-to-right order.
    ASSERT_EQ(testx::run_on(x_, {"xrandr", "--setmonitor", "LEFT", "800/200x600/150+0+0", "none"}), 0);
    ASSERT_EQ(testx::run_on(x_, {"xrandr", "--setmonitor", "*RIGHT", "800/200x600/150+800+0", "screen"}), 0);
    // The pattern depends on desktop coordinates, so a test can work out the colour expected at a
    // pixel and notice one taken from the wrong place.
    ASSERT_TRUE(testx::paint_root(0, 0, 1600, 600, testx::pattern_rgb));
  }
  void TearDown() override {
    testx::stop(wm_);
    scr::close_connection();
    set_pause_for_tests(nullptr);
  }
  testx::Xvfb x_{{.size = "1600x600x24", .noreset = true, .export_display = true}};
  testcap::FakeApp app_;
  pid_t wm_ = -1;
};

// The two pages are 600 rows each with a 48-row gap between them: 600 + 48 + 600 = 1248 rows, and
// the second page starts at row 648.
TEST_F(XvfbCapture, AllScreensStackTheDrawnPixelsPrimaryFirst) {
  auto r = capture_screen(app_, "fullscreen", false, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 800u);
  EXPECT_EQ(r->height, 600u * 2 + 48);
  ASSERT_TRUE(r->pages.has_value());
  EXPECT_EQ((*r->pages)[1].y, 648u);
  auto im = img::decode_rgba(r->data).value();
  for (uint32_t y = 0; y < 600; y += 13)
    for (uint32_t x = 0; x < 800; x += 17) {
      // The top page is RIGHT, whose desktop x starts at 800; the page below it is LEFT, starting
      // at 0. Steps of 17 and 13 sample the pages instead of comparing each pixel.
      ASSERT_EQ(rgb_at(im, x, y), testx::pattern_rgb(800 + int(x), int(y))) << x << "," << y;
      ASSERT_EQ(rgb_at(im, x, 648 + y), testx::pattern_rgb(int(x), int(y)));
    }
  // Row 620 lies in the gap, rows 600 to 647, which is filled with white.
  EXPECT_EQ(rgb_at(im, 10, 620), 0xFFFFFFu);
  auto m = capture_screen(app_, "monitor", false, false);
  ASSERT_TRUE(m.ok());
  auto mi = img::decode_rgba(m->data).value();
  EXPECT_EQ(mi.width, 800u);
  // Single-monitor mode picks the primary, so image point (3, 4) is desktop point (803, 4).
  EXPECT_EQ(rgb_at(mi, 3, 4), testx::pattern_rgb(803, 4));
  // A region across both monitors equals the desktop there.
  auto reg = capture_region(app_, {700, 100, 200, 50}, false);
  ASSERT_TRUE(reg.ok()) << reg.error();
  auto ri = img::decode_rgba(reg->data).value();
  // The region starts at (700, 100). Image x 50 is desktop 750 on LEFT, and x 150 is desktop 850
  // on RIGHT, so the two checks fall on either side of the seam at 800.
  EXPECT_EQ(rgb_at(ri, 50, 10), testx::pattern_rgb(750, 110));
  EXPECT_EQ(rgb_at(ri, 150, 10), testx::pattern_rgb(850, 110));
}

TEST_F(XvfbCapture, WindowsUnderOpenbox) {
  wm_ = testx::spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + x_.display()});
  ASSERT_GT(wm_, 0);
  ASSERT_TRUE(testx::wait_until([] {
    auto ws = scr::list_windows();
    return ws.ok();  // openbox sets _NET_SUPPORTING_WM_CHECK; an empty list is fine
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // xterm's geometry counts character cells, so its pixel size depends on the font. The checks
  // below take the size from the window list for that reason.
  pid_t xterm = testx::spawn({"xterm", "-T", "vorn-term", "-geometry", "60x20+50+60", "-bg", "#204080"},
                             {"DISPLAY=" + x_.display()});
  pid_t minimised = testx::spawn({"xterm", "-T", "vorn-min", "-geometry", "40x10+300+300", "-iconic"},
                                 {"DISPLAY=" + x_.display()});
  // A titled 50 x 50 window is too small to be listed.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t tiny = xcb_generate_id(c);
  uint32_t bg = 0xFF0000;
  xcb_create_window(c, 24, tiny, s->root, 500, 100, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL, &bg);
  // Format 8 means byte-sized items, and 9 is the length of the title without its terminator.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, tiny, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 9, "vorn-tiny");
  xcb_map_window(c, tiny);
  // xcb only buffers requests; without the flush the window might never be created. The connection
  // then has to stay open, since the server destroys a client's windows when it disconnects.
  xcb_flush(c);

  auto titles = [] {
    std::vector<std::string> t;
    auto ws = scr::list_windows();
    if (ws.ok())
      for (auto& w : *ws) t.push_back(w.title);
    return t;
  };
  auto has = [&](const std::string& n) {
    auto t = titles();
    return std::find(t.begin(), t.end(), n) != t.end();
  };
  // All three windows must be in the unfiltered list first. Otherwise the minimised and tiny ones
  // could be missing below merely because they had not appeared yet, and the filter would not be
  // tested.
  ASSERT_TRUE(testx::wait_until([&] { return has("vorn-term") && has("vorn-min") && has("vorn-tiny"); },
                                std::chrono::milliseconds(8000)))
      << testing::PrintToString(titles());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto listed = get_windows_json().value();
  std::vector<std::string> names;
  // Zero is no valid X window id, so it can stand for "not found".
  uint32_t term_id = 0;
  for (auto& w : listed) {
    names.push_back(w["title"]);
    if (w["title"] == "vorn-term") term_id = w["id"];
  }
  EXPECT_EQ(names, std::vector<std::string>{"vorn-term"});
  ASSERT_NE(term_id, 0u);
  auto shot = capture_window(term_id);
  ASSERT_TRUE(shot.ok()) << shot.error();
  auto wi = img::decode_rgba(shot->data).value();
  auto info = std::find_if(listed.begin(), listed.end(), [](auto& w) { return w["title"] == "vorn-term"; });
  EXPECT_EQ(wi.width, (*info)["width"].get<uint32_t>());
  // The window capture must match the same rectangle read straight from the screen, pixel for
  // pixel. The lookup above cannot miss, because term_id was found in the same list.
  auto direct = scr::grab_rect((*info)["x"], (*info)["y"], wi.width, wi.height).value();
  EXPECT_EQ(wi.pixels, direct.pixels);
  EXPECT_EQ(rgb_at(wi, wi.width - 3, wi.height - 3), 0x204080u);  // the terminal's background

  xcb_disconnect(c);
  testx::stop(xterm);
  testx::stop(minimised);
}

TEST_F(XvfbCapture, XclipHoldsThePngThatReadsBackIdentical) {
  auto im = scr::grab_rect(100, 100, 320, 200).value();
  auto st = copy_to_clipboard(app_, im);
  ASSERT_TRUE(st.ok()) << st.error();
  proc::RunOptions o;
  // The limit turns a clipboard owner that never answers into a failed test instead of a hang.
  o.time_limit = std::chrono::milliseconds(5000);
  auto out = proc::run({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, o);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_TRUE(out->success()) << out->stderr_text;
  // Whole PNG files are compared, not decoded pixels, so the level and filter here must match
  // those copy_to_clipboard encodes with.
  auto expected = img::encode_png(im, {img::kPngFastLevel, img::PngFilter::Adaptive}).value();
  EXPECT_EQ(std::vector<uint8_t>(out->stdout_text.begin(), out->stdout_text.end()), expected);
}

TEST_F(XvfbCapture, GtkClipboardServiceServesTheImage) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto svc = std::make_unique<shell::clipboard::ClipboardService>();
  auto im = img::make_image(7, 5).value();
  for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = uint8_t(i * 3);
  // Bytes 3, 7, 11 and so on are alpha. With every pixel opaque, the exact comparison at the end
  // does not depend on how translucent colours are stored.
  for (size_t i = 3; i < im.pixels.size(); i += 4) im.pixels[i] = 255;
  ASSERT_TRUE(svc->write_image_rgba(im.pixels.data(), 7, 5).ok());
  vorn::Result<proc::RunResult> out = vorn::err("not run");
  std::atomic<bool> done{false};
  // A clipboard owner in GTK answers requests from its main loop. xclip therefore runs on a second
  // thread while this one keeps iterating the loop; running it here would block the very code that
  // has to reply.
  std::thread reader([&] {
    proc::RunOptions o;
    o.time_limit = std::chrono::milliseconds(5000);
    out = proc::run({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, o);
    // Set only after out has been written. The main thread leaves its loop on this flag and joins
    // before it reads out.
    done = true;
  });
  while (!done) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(2));
  reader.join();
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_TRUE(out->success()) << out->stderr_text;
  auto back = img::decode_rgba(std::span(reinterpret_cast<const uint8_t*>(out->stdout_text.data()),
                                         out->stdout_text.size()));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->pixels, im.pixels);
  ASSERT_TRUE(svc->write_text("hello").ok());
}
