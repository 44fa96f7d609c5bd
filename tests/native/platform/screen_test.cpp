/*
 * Paints known colours on a private Xvfb server, captures them through the screen functions and
 * compares the pixels, sizes, stacking order and error texts. The fixture drops the module's
 * connection before and after a test, so the next call connects to the server now running. Window
 * tests put two overlapping windows on a connection of their own and read their order before and
 * after a capture. The failure cases add a thread with one more connection, which hides or
 * destroys the window while it is being captured.
 */
#include "platform/screen/screen.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/xserver.hpp"

namespace scr = vorn::platform::screen;

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module's connection may still belong to the server of an earlier test, so it goes before
    // anything here can use it.
    scr::close_connection();
    if (!x_.ok()) GTEST_SKIP() << "Xvfb not available";
  }
  // Runs before the fixture's members are destroyed, so the connection closes while the server in
  // x_ is still up.
  void TearDown() override { scr::close_connection(); }
  // The size is what the tests count on for edges and clipping. paint_root disconnects once it has
  // painted, and a server that resets when its last client leaves would lose the picture, hence
  // noreset.
  testx::Xvfb x_{{.size = "1600x1000x24", .noreset = true, .export_display = true}};
};

TEST_F(ScreenTest, GrabMatchesPaintedPixelsWithOpaqueAlpha) {
  ASSERT_TRUE(testx::paint_root(0, 0, 1600, 1000, testx::pattern_rgb));
  auto rs = scr::root_size();
  ASSERT_TRUE(rs.ok()) << rs.error();
  EXPECT_EQ(rs->first, 1600u);
  // Two grabs of different sizes reuse / grow the shared segment.
  for (auto [x, y, w, h] : {std::tuple{0, 0, 1600u, 1000u}, std::tuple{37, 411, 300u, 17u}}) {
    auto g = scr::grab_rect(x, y, w, h);
    ASSERT_TRUE(g.ok()) << g.error();
    ASSERT_EQ(g->width, w);
    ASSERT_EQ(g->height, h);
    for (uint32_t yy = 0; yy < h; yy += 7)
      for (uint32_t xx = 0; xx < w; xx += 5) {
        const uint8_t* p = g->row(yy) + xx * 4;
        // The pattern is a function of root coordinates, so the grab's origin is added. Pixel
        // (0,0) of the second grab is root (37,411), which gives red 212, green 18 and blue 190.
        uint32_t rgb = testx::pattern_rgb(x + int(xx), y + int(yy));
        ASSERT_EQ(p[0], (rgb >> 16) & 0xFF) << xx << "," << yy;
        ASSERT_EQ(p[1], (rgb >> 8) & 0xFF);
        ASSERT_EQ(p[2], rgb & 0xFF);
        // paint_root writes 0 in the fourth byte, so 255 has to come from the grab itself.
        ASSERT_EQ(p[3], 255);
      }
  }
}

TEST_F(ScreenTest, RecycledBufferIsReusedAndRefilledWithTheNewScreen) {
  ASSERT_TRUE(testx::paint_root(0, 0, 1600, 1000, [](int, int) { return 0x102030u; }));
  auto first = scr::grab_rect(0, 0, 1600, 1000);
  ASSERT_TRUE(first.ok()) << first.error();
  // Kept for comparing addresses only. It is taken before the move, after which first->pixels no
  // longer stands for this buffer.
  const uint8_t* buffer = first->pixels.data();
  scr::recycle_pixels(std::move(first->pixels));
  ASSERT_TRUE(testx::paint_root(0, 0, 1600, 1000, testx::pattern_rgb));
  // Another size does not take the spare; the same size does, with nothing of the old screen left.
  auto other = scr::grab_rect(0, 0, 800, 1000);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_NE(other->pixels.data(), buffer);
  auto again = scr::grab_rect(0, 0, 1600, 1000);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->pixels.data(), buffer);
  for (uint32_t yy = 0; yy < 1000; yy += 9)
    for (uint32_t xx = 0; xx < 1600; xx += 11) {
      const uint8_t* p = again->row(yy) + xx * 4;
      uint32_t rgb = testx::pattern_rgb(int(xx), int(yy));
      ASSERT_EQ(p[0], (rgb >> 16) & 0xFF) << xx << "," << yy;
      ASSERT_EQ(p[2], rgb & 0xFF) << xx << "," << yy;
    }
}

// Prepared at start, the first grab is the screen of its own moment, not of the preparation.
TEST_F(ScreenTest, PreparedGrabShowsTheScreenOfTheGrab) {
  ASSERT_TRUE(testx::paint_root(0, 0, 1600, 1000, [](int, int) { return 0x405060u; }));
  scr::prepare_grab();
  // The repeat checks that preparing twice still leaves the next grab correct.
  scr::prepare_grab();
  ASSERT_TRUE(testx::paint_root(0, 0, 1600, 1000, testx::pattern_rgb));
  auto g = scr::grab_rect(0, 0, 1600, 1000);
  ASSERT_TRUE(g.ok()) << g.error();
  for (uint32_t yy = 0; yy < 1000; yy += 13)
    for (uint32_t xx = 0; xx < 1600; xx += 7) {
      const uint8_t* p = g->row(yy) + xx * 4;
      uint32_t rgb = testx::pattern_rgb(int(xx), int(yy));
      ASSERT_EQ(p[0], (rgb >> 16) & 0xFF) << xx << "," << yy;
      ASSERT_EQ(p[1], (rgb >> 8) & 0xFF) << xx << "," << yy;
      ASSERT_EQ(p[2], rgb & 0xFF) << xx << "," << yy;
    }
}

TEST_F(ScreenTest, GrabOutsideTheRootIsRefusedWithoutWrapping) {
  EXPECT_FALSE(scr::grab_rect(-1, 0, 10, 10).ok());
  // One column too many: 1590 + 11 = 1601, while the root ends at 1600.
  EXPECT_FALSE(scr::grab_rect(1590, 0, 11, 10).ok());
  // In 32 bits this sum loses its carry and becomes 0x7FFFFFE0, less than its own start; the true
  // end is 0x17FFFFFE0.
  EXPECT_FALSE(scr::grab_rect(0x7FFFFFF0, 0, 0xFFFFFFF0u, 10).ok());
  EXPECT_FALSE(scr::grab_rect(0, 0, 0, 10).ok());
  // A monitor reaching past the root is clipped, not refused.
  auto m = scr::capture_monitor({"m", 1500, 900, 400, 400, false});
  ASSERT_TRUE(m.ok()) << m.error();
  // What is left inside the root: 1600 - 1500 columns and 1000 - 900 rows.
  EXPECT_EQ(m->width, 100u);
  EXPECT_EQ(m->height, 100u);
}

TEST_F(ScreenTest, RandrMonitorsWithPrimary) {
  // The geometry is pixels/millimetres for width and height, then the offset; "none" ties the
  // monitor to no output.
  ASSERT_EQ(testx::run_on(x_, {"xrandr", "--setmonitor", "LEFT", "800/200x1000/250+0+0", "none"}), 0);
  // The leading star makes this monitor the primary one and is not part of its name, so the lookup
  // below is for plain RIGHT.
  ASSERT_EQ(testx::run_on(x_, {"xrandr", "--setmonitor", "*RIGHT", "800/200x600/150+800+0", "none"}), 0);
  auto ms = scr::list_monitors();
  ASSERT_TRUE(ms.ok()) << ms.error();
  std::vector<std::string> names;
  // Points into the list held by ms, so that list must stay unchanged while it is used.
  const scr::Monitor* right = nullptr;
  for (auto& m : *ms) {
    names.push_back(m.name);
    if (m.name == "RIGHT") right = &m;
  }
  ASSERT_NE(right, nullptr) << testing::PrintToString(names);
  EXPECT_TRUE(right->is_primary);
  EXPECT_EQ(right->x, 800);
  EXPECT_EQ(right->width, 800u);
  EXPECT_EQ(right->height, 600u);
  for (auto& m : *ms)
    if (m.name == "LEFT") {
      EXPECT_FALSE(m.is_primary);
    }
}

TEST_F(ScreenTest, NoWindowManagerMeansNoClientWindows) {
  // With nobody managing windows the call still succeeds; an empty list is not an error.
  auto ws = scr::list_windows();
  ASSERT_TRUE(ws.ok()) << ws.error();
  EXPECT_TRUE(ws->empty());
}

namespace {

// Two plain windows without a window manager, each filled by the server with its own background;
// the second covers the right half of the first.
// With `drawn_once`, the first has no background the server paints and is filled once, like an
// application that never redraws.
struct CoveredPair {
  // Separate from the module's connection, so requests made here have no fixed order against a
  // capture unless a round trip is made first.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_window_t first = 0, second = 0, root = 0;
  static constexpr uint32_t kFirst = 0x2040a0, kSecond = 0xc03020;
  explicit CoveredPair(bool drawn_once = false) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    root = s->root;
    auto make = [&](int x, int y, uint32_t bg, bool none) {
      xcb_window_t w = xcb_generate_id(c);
      // The value must match the mask bit chosen in the create call below. With no background
      // pixmap the server leaves newly exposed pixels as they were.
      uint32_t values[] = {none ? uint32_t(XCB_BACK_PIXMAP_NONE) : bg};
      xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, int16_t(x), int16_t(y), 400, 300, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, none ? XCB_CW_BACK_PIXMAP : XCB_CW_BACK_PIXEL,
                        values);
      xcb_map_window(c, w);
      if (none) {
        xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, w, XCB_GC_FOREGROUND, &bg);
        xcb_rectangle_t all{0, 0, 400, 300};
        // Requests of one connection run in order, so this fill reaches a window that is already
        // mapped and not yet covered. Drawing into an unmapped window would be lost.
        xcb_poly_fill_rectangle(c, w, gc, 1, &all);
        xcb_free_gc(c, gc);
      }
      return w;
    };
    first = make(100, 100, kFirst, drawn_once);
    // Created later, so it lies on top. It spans columns 300..699 and the first 100..499, which
    // share 300..499: 200 of the first window's 400 columns.
    second = make(300, 100, kSecond, false);
    // Waiting for any reply proves that the server has handled the requests before it, so both
    // windows are up when the constructor returns.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  // Disconnecting also makes the server destroy both windows, so the next pair starts on an empty
  // root.
  ~CoveredPair() { xcb_disconnect(c); }
  // The pair's order among the root's children (the compositor's own window comes and goes).
  std::vector<xcb_window_t> stacking() const {
    // Children come bottom to top, so a fresh pair gives {first, second}. A destroyed window is
    // simply absent from the result.
    auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    std::vector<xcb_window_t> out;
    for (int i = 0; i < xcb_query_tree_children_length(t); ++i)
      if (xcb_query_tree_children(t)[i] == first || xcb_query_tree_children(t)[i] == second)
        out.push_back(xcb_query_tree_children(t)[i]);
    free(t);
    return out;
  }
  // Filled in by hand with the geometry used in the constructor, since the window list is empty
  // without a window manager.
  scr::Window window() const { return scr::Window{first, "first", 100, 100, 400, 300, false}; }
};

// Pixels of the image equal to 0xRRGGBB.
int count_rgb(const vorn::platform::image::Image& im, uint32_t rgb) {
  int n = 0;
  // Four bytes per pixel; alpha is left out of the comparison.
  for (size_t i = 0; i < im.pixels.size(); i += 4)
    n += im.pixels[i] == ((rgb >> 16) & 0xFF) && im.pixels[i + 1] == ((rgb >> 8) & 0xFF) && im.pixels[i + 2] == (rgb & 0xFF);
  return n;
}

}  // namespace

TEST_F(ScreenTest, ACoveredWindowIsCapturedAsItselfAndPutBack) {
  CoveredPair pair;
  const auto before = pair.stacking();
  auto shot = scr::capture_window(pair.window());
  ASSERT_TRUE(shot.ok()) << shot.error();
  ASSERT_EQ(shot->width, 400u);
  // All 120000 pixels, the covered 60000 included, must be the window's own colour.
  EXPECT_EQ(count_rgb(*shot, CoveredPair::kFirst), 400 * 300);
  EXPECT_EQ(pair.stacking(), before);

  // The picker's picture raises nothing: the covered half is neutral, never the other window.
  auto preview = scr::preview_window(pair.window());
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_FALSE(preview->whole);
  EXPECT_EQ(count_rgb(preview->image, CoveredPair::kSecond), 0);
  EXPECT_EQ(count_rgb(preview->image, CoveredPair::kFirst), 200 * 300);
  EXPECT_EQ(pair.stacking(), before);

  xcb_unmap_window(pair.c, pair.first);
  // The capture asks over another connection. Without this round trip it could reach the server
  // before the unmap and still find the window shown.
  free(xcb_get_input_focus_reply(pair.c, xcb_get_input_focus(pair.c), nullptr));
  auto hidden = scr::capture_window(pair.window());
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error(), "The window is minimised or not shown");
}

TEST_F(ScreenTest, UnderACompositorTheWindowsOwnPixmapIsRead) {
  pid_t cm = testx::spawn({"xcompmgr"});
  ASSERT_GT(cm, 0);
  CoveredPair pair;
  // Redirected once the compositor has started: the pixmap then holds the covered half too.
  bool whole = false;
  // The compositor starts in its own time, so the preview is tried up to 200 times with 20 ms
  // between tries, about 4 seconds of waiting.
  for (int i = 0; i < 200 && !whole; ++i) {
    auto p = scr::preview_window(pair.window());
    // The flag alone does not end the wait: the covered half must already hold the window's colour
    // too.
    whole = p.ok() && p->whole && count_rgb(p->image, CoveredPair::kFirst) == 400 * 300;
    if (!whole) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto before = pair.stacking();
  auto shot = scr::capture_window(pair.window());
  // Stopped before the checks, because a failed ASSERT leaves the test at once and the compositor
  // would stay running.
  testx::stop(cm);
  EXPECT_TRUE(whole) << "no whole preview from the compositor's pixmap";
  ASSERT_TRUE(shot.ok()) << shot.error();
  EXPECT_EQ(count_rgb(*shot, CoveredPair::kFirst), 400 * 300);
  EXPECT_EQ(pair.stacking(), before);
}

namespace {
// Does `act` to the first window once it is restacked (raised), from a connection of its own.
struct OnRaise {
  std::atomic<bool> ready{false};
  // Declared after ready, so the flag is initialised before the thread that sets it starts.
  std::thread t;
  OnRaise(xcb_window_t w, std::function<void(xcb_connection_t*, xcb_window_t)> act)
      : t([this, w, act] {
          xcb_connection_t* c = xcb_connect(nullptr, nullptr);
          uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
          xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
          // Once this reply is in, the event mask is in force. Only then is ready set, so the
          // constructor cannot return before a raise would be noticed.
          free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
          ready = true;
          // Bounds the thread's life: if no raise ever comes, the join in the destructor still
          // ends after about 5 seconds.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          bool done = false;
          while (!done && std::chrono::steady_clock::now() < until) {
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&p, 1, 20);
            // Drains the queue fully, since one read from the socket can bring in several events
            // and poll would not report those already read.
            while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
              // The top bit only marks events sent by another client, so it is masked off.
              // Checking done keeps the action to one run even if more configure events are
              // queued.
              if (!done && (ev->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                act(c, w);
                xcb_flush(c);
                done = true;
              }
              free(ev);
            }
          }
          // Makes sure the server has carried out the action before the connection goes.
          free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
          xcb_disconnect(c);
        }) {
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The thread uses this object's members, so it must end before they do.
  ~OnRaise() { t.join(); }
};
}  // namespace

// A raised window that shows no pixels of its own in the uncovered part gives an error, never the
// pixels that lay there, and the stacking order is put back all the same.
TEST_F(ScreenTest, ARaisedWindowThatDoesNotDrawOrLeavesIsRefused) {
  struct Case {
    const char* name;
    bool drawn_once;
    // Null means that nobody interferes and no OnRaise is started.
    std::function<void(xcb_connection_t*, xcb_window_t)> act;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"never redraws", true, nullptr, "The window did not redraw in time"},
      {"unmaps when raised", false, [](xcb_connection_t* c, xcb_window_t w) { xcb_unmap_window(c, w); },
       "The window was hidden while it was captured"},
      {"closes when raised", false, [](xcb_connection_t* c, xcb_window_t w) { xcb_destroy_window(c, w); },
       "The window was closed while it was captured"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // With drawn_once the server paints no background, so after a raise the right half still shows
    // the cover's colour. That is the picture the capture must refuse.
    CoveredPair pair(k.drawn_once);
    const auto before = pair.stacking();
    std::optional<OnRaise> actor;
    if (k.act) actor.emplace(pair.first, k.act);
    auto shot = scr::capture_window(pair.window());
    // Joins the thread, so the action is finished before the result and the stacking are looked
    // at.
    actor.reset();
    if (shot.ok()) {
      ADD_FAILURE() << "captured " << count_rgb(*shot, CoveredPair::kSecond) << " pixels of the cover";
      // Goes on to the next case, as there is no error text to compare.
      continue;
    }
    EXPECT_EQ(shot.error(), k.error);
    // Compared only where nothing acted on the window; a destroyed one has left the root's
    // children and could not match the earlier order.
    if (!k.act) {
      EXPECT_EQ(pair.stacking(), before);
    }
  }
}
