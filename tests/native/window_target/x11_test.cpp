// Against a real X server with openbox and xterms: the direct route reads what the tools read,
// and the three lookups answer over real windows.
#include <xcb/xcb.h>

#include <csignal>
#include <cstring>
#include <future>

#include "platform/xserver.hpp"
#include "support.hpp"

namespace wt {
namespace {

struct Desk {
  testx::Xvfb x{testx::Xvfb::Options{"1280x800x24", false, true}};
  std::vector<pid_t> pids;
  ~Desk() {
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) testx::stop(*it);
  }
};

std::vector<uint32_t> stacking(lx::X11Tools& tools) {
  auto out = tools.run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
  return out ? lx::parse_stacking_ids(*out) : std::vector<uint32_t>{};
}

std::string describe(const std::vector<WindowInfo>& ws) {
  std::string s;
  for (auto& w : ws)
    s += lx::window_id_text(w.id) + " '" + w.title + "' " + std::to_string(w.x) + "," + std::to_string(w.y) + " " +
         std::to_string(w.width) + "x" + std::to_string(w.height) + "\n";
  return s;
}

// A bordered window with a WM_NAME only, holding three children of one size (one nested, one
// named differently in _NET_WM_NAME and WM_NAME), mapped without the window manager.
void make_own_tree(xcb_connection_t* c) {
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto atom = [&](const char* n) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(n)), n), nullptr);
    xcb_atom_t a = r->atom;
    free(r);
    return a;
  };
  const xcb_atom_t net_name = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING");
  auto make = [&](xcb_window_t parent, int x, int y, int w, int h, int border) {
    xcb_window_t id = xcb_generate_id(c);
    uint32_t values[] = {s->white_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h),
                      uint16_t(border), XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    return id;
  };
  const xcb_window_t top = make(s->root, 700, 100, 400, 300, 3);
  const std::string top_name = "own \"tree\"";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, top, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32_t(top_name.size()),
                      top_name.data());
  const xcb_window_t a = make(top, 10, 10, 100, 100, 0), b = make(top, 120, 10, 100, 100, 2),
                     inner = make(a, 5, 5, 60, 60, 0);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, b, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5, "plain");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, b, net_name, utf8, 8, 6, "wide-b");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, b, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 12, "res\0Class b\0");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, inner, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 9, "x 30x30+1");
  const xcb_window_t d = make(top, 230, 10, 100, 100, 0);
  (void)d;
  xcb_map_subwindows(c, a);
  xcb_map_subwindows(c, top);
  xcb_map_window(c, top);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

class RealX : public ::testing::Test {
 protected:
  // No assertion here: a failed suite set-up has gtest report every case as skipped. What went
  // wrong is kept, and each case fails with it.
  static void SetUpTestSuite() {
    desk = new Desk;
    if (!desk->x.ok()) return void(trouble = "no X server");
    desk->pids.push_back(testx::spawn({"openbox"}));
    auto tools = lx::process_tools();
    // xprop answers, and succeeds, before the property exists too: wait for the window manager's
    // window itself, or the terminals below may map before it manages anything.
    if (!testx::wait_until(
            [&] {
              auto out = tools->run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
              return out && out->find("window id #") != std::string::npos;
            },
            std::chrono::seconds(15)))
      return void(trouble = "openbox did not come up");
    for (auto [title, geometry] : {std::pair{"say \"hi\" there", "80x24+40+30"}, {"Region Selection", "60x10+40+30"},
                                   {"Vorn Screenshot", "60x10+40+200"}, {"second", "60x10+600+500"}})
      desk->pids.push_back(testx::spawn({"xterm", "-sb", "-T", title, "-geometry", geometry}, {}, -1, false));
    if (!testx::wait_until([&] { return stacking(*tools).size() == 4; }, std::chrono::seconds(15)))
      return void(trouble = "the terminals were not all managed: " +
                            tools->run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}).value_or("no xprop"));
    own = xcb_connect(nullptr, nullptr);
    make_own_tree(own);
    trouble.clear();
  }
  static void TearDownTestSuite() {
    if (own) xcb_disconnect(own);
    delete desk;
  }
  void SetUp() override {
    ASSERT_TRUE(trouble.empty()) << trouble;
    lx::set_x11_tools(nullptr);
    lx::reset_caches();
  }
  static inline Desk* desk = nullptr;
  static inline xcb_connection_t* own = nullptr;
  static inline std::string trouble = "not set up";
};

TEST_F(RealX, DirectRouteReadsWhatTheToolsRead) {
  auto tools = lx::process_tools();
  auto direct = lx::direct_tools();
  const std::vector<uint32_t> ids = stacking(*tools);
  ASSERT_EQ(stacking(*direct), ids);
  // The override-redirect window is not in the stacking list; ask for it by its parent-less tree.
  std::vector<uint32_t> all = ids;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(own)).data;
  auto* tree = xcb_query_tree_reply(own, xcb_query_tree(own, s->root), nullptr);
  ASSERT_TRUE(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) all.push_back(xcb_query_tree_children(tree)[i]);
  free(tree);
  int compared_children = 0;
  for (uint32_t id : all) {
    const std::string hex = lx::window_id_text(id);
    auto a = tools->run("xwininfo", {"-id", hex});
    auto b = direct->run("xwininfo", {"-id", hex});
    ASSERT_EQ(a.has_value(), b.has_value()) << hex;
    if (!a) continue;
    auto ia = lx::parse_window_info(id, *a), ib = lx::parse_window_info(id, *b);
    ASSERT_EQ(ia.has_value(), ib.has_value()) << hex;
    if (ia) {
      EXPECT_EQ(describe({*ia}), describe({*ib})) << *a << *b;
    }
    auto ta = tools->run("xwininfo", {"-id", hex, "-tree"});
    auto tb = direct->run("xwininfo", {"-id", hex, "-tree"});
    ASSERT_TRUE(ta && tb) << hex;
    auto ca = lx::parse_child_regions(*ta), cb = lx::parse_child_regions(*tb);
    EXPECT_EQ(describe(ca), describe(cb)) << *ta << *tb;
    compared_children += int(ca.size());
  }
  EXPECT_GE(compared_children, 7);
  EXPECT_EQ(direct->run("xwininfo", {"-id", "0x7ffffff"}), std::nullopt);
}

TEST_F(RealX, LookupsOverRealWindows) {
  auto tools = lx::process_tools();
  // The top xterm is "second"; the first one lies under the overlay and main-window stand-ins.
  auto w = lx::get_window_at_point(45, 100);
  ASSERT_TRUE(w) << w.error();
  auto elements = lx::get_elements_at_point(45, 100);
  ASSERT_TRUE(elements);
  ASSERT_EQ(elements->size(), 2u) << elements->dump();
  const auto& window = (*elements)[1];
  EXPECT_EQ(window["title"], "say \"hi\" there");
  // The xterm's own child fills it: it comes first, and get_window_at_point answers it.
  EXPECT_EQ((*elements)[0]["width"], window["width"]);
  EXPECT_EQ((*elements)[0]["title"], "Window " + lx::window_id_text(uint32_t((*elements)[0]["id"])));
  EXPECT_EQ(*w, (*elements)[0]);
  auto info = tools->run("xwininfo", {"-id", lx::window_id_text(uint32_t(window["id"]))});
  ASSERT_TRUE(info);
  EXPECT_EQ(window["x"], *lx::parse_xwininfo_i32(*info, "Absolute upper-left X"));
  EXPECT_EQ(window["height"], *lx::parse_xwininfo_u32(*info, "Height"));

  auto scroll = lx::get_scroll_window_at_point(45, 100);
  ASSERT_TRUE(scroll);
  EXPECT_EQ((*scroll)["id"], window["id"]);
  EXPECT_EQ((*scroll)["width"], window["width"]);

  auto second = lx::get_window_at_point(650, 520);
  ASSERT_TRUE(second);
  EXPECT_NE((*second)["id"], window["id"]);
  EXPECT_EQ(lx::get_window_at_point(300, 700).error(), "No window found at this position");
  EXPECT_EQ(lx::get_elements_at_point(300, 700)->dump(), "[]");
}

TEST_F(RealX, ADeepTreeIsReadOnlyNearItsTop) {
  // A chain of windows 10,000 levels deep under one top-level window.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint32_t override_redirect = 1;
  xcb_window_t parent = s->root, top = 0;
  for (int level = 0; level < 10000; ++level) {
    xcb_window_t w = xcb_generate_id(c);
    const int side = level == 0 ? 300 : 200;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, parent, level == 0 ? 900 : 0, level == 0 ? 400 : 0, uint16_t(side),
                      uint16_t(side), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      &override_redirect);
    if (level == 0) top = w;
    parent = w;
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  auto out = lx::direct_tools()->run("xwininfo", {"-id", lx::window_id_text(top), "-tree"});
  xcb_disconnect(c);
  ASSERT_TRUE(out);
  EXPECT_LT(std::count(out->begin(), out->end(), '\n'), 64) << out->size() << " bytes";
  EXPECT_GE(lx::parse_child_regions(*out).size(), 8u);
}

TEST(StoppedServer, TheDirectRouteGivesUpAsTheToolsWould) {
  testx::Xvfb x{testx::Xvfb::Options{"640x480x24", false, true}};
  ASSERT_TRUE(x.ok());
  auto direct = lx::direct_tools();
  ASSERT_TRUE(direct->run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}));
  ASSERT_EQ(kill(x.pid(), SIGSTOP), 0);
  auto asked = std::async(std::launch::async, [&] { return direct->run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}); });
  const bool answered = asked.wait_for(std::chrono::seconds(4)) == std::future_status::ready;
  kill(x.pid(), SIGCONT);
  ASSERT_TRUE(answered) << "no answer within 4 s from a server that stopped answering";
  EXPECT_EQ(asked.get(), std::nullopt);
  // A later call reconnects to the running server (which, resumed on a busy machine, may take
  // longer than one call's second to catch up).
  bool reconnected = false;
  for (int i = 0; i < 5 && !reconnected; ++i) reconnected = direct->run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}).has_value();
  EXPECT_TRUE(reconnected);
}

}  // namespace
}  // namespace wt
