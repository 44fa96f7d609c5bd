/*
 * Lists the monitors and windows of an X11 display and grabs rectangles, monitors or single
 * windows as RGBA images. Calls share one connection, g_conn, under g_mu; functions taking a Conn&
 * expect that lock to be held. A root grab goes through shared memory where the server allows it,
 * else through GetImage bands, and convert_rows makes the final pixels. A window is read from its
 * Composite pixmap if it has one, else from the root, where raised_grab first lifts a covered
 * window. Locks are taken in the order g_raise_mu, g_mu, g_spare_mu.
 */
#include "platform/screen/screen.hpp"

#include <unistd.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace vorn::platform::screen {

namespace {

// xcb allocates replies with malloc, so they must go back through free, not delete.
template <typename T>
struct FreeDel {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDel<T>>;

// Takes ownership of the error and frees it, so the caller must not use e afterwards. A null e
// gives the text without a code; code 8 gives "GetImage failed (X error 8)".
std::string x_error_text(const char* what, xcb_generic_error_t* e) {
  std::string s = std::string(what) + " failed";
  if (e) {
    s += " (X error " + std::to_string(int(e->error_code)) + ")";
    std::free(e);
  }
  return s;
}

// One server connection with what was learned over it: the root's pixel format, the shared segment
// and the atoms. They are kept together because segment ids and cached atoms must not outlive the
// connection they came from.
struct Conn {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  uint8_t depth = 0;
  uint8_t bpp = 0;
  bool lsb_first = true;
  // One segment for the life of the connection; grown when a larger grab needs it.
  bool shm_ok = false;
  // Tells "not asked yet" from "refused": tried without shm_ok means shared memory stays off for
  // this connection.
  bool shm_tried = false;
  xcb_shm_seg_t seg = 0;
  int shmid = -1;
  uint8_t* shmaddr = nullptr;
  size_t shmsize = 0;
  bool randr_ok = false;
  std::map<std::string, xcb_atom_t> atoms;

  ~Conn() {
    release_shm();
    if (c) xcb_disconnect(c);
  }
  // The server is told to detach only while shm_ok is set, so code that gives up on shared memory
  // must call this before it clears the flag.
  void release_shm() {
    if (shmaddr) {
      if (c && shm_ok) xcb_shm_detach(c, seg);
      shmdt(shmaddr);
      shmaddr = nullptr;
      shmsize = 0;
    }
  }
  // Asks the server once per name and keeps the answer, a failed lookup (XCB_ATOM_NONE) included.
  // The 0 argument lets the server create a name it does not know yet.
  xcb_atom_t atom(const std::string& name) {
    auto it = atoms.find(name);
    if (it != atoms.end()) return it->second;
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr));
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    atoms[name] = a;
    return a;
  }
};

// Guards g_conn and the object behind it. It is not recursive: functions that lock it themselves,
// such as root_size and grab_clipped, must not be called with it held.
std::mutex g_mu;
std::unique_ptr<Conn> g_conn;

// One spare buffer: a capture road holds one grab at a time.
std::mutex g_spare_mu;
std::vector<uint8_t> g_spare;

// Hands out the spare buffer when its byte count matches exactly, else a new image; a spare of
// another size stays for later. Reused pixels still hold an earlier picture, so the caller must
// overwrite all of them. 100x50 and 50x100 both need 20000 bytes and can share one buffer.
Result<image::Image> grab_image(uint32_t width, uint32_t height) {
  const size_t bytes = size_t(width) * height * 4;
  {
    std::lock_guard lock(g_spare_mu);
    if (g_spare.size() == bytes) {
      image::Image img;
      img.width = width;
      img.height = height;
      img.pixels = std::move(g_spare);
      g_spare = {};
      return img;
    }
  }
  return image::make_image(width, height);
}

// Reopens the connection when there is none or the old one has failed. The caller must hold g_mu
// and may use the pointer only that long, since a later call can destroy the object.
Result<Conn*> connection() {
  if (g_conn && !xcb_connection_has_error(g_conn->c)) return g_conn.get();
  g_conn.reset();
  int screen_num = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_num);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return err("Failed to connect to the X server");
  }
  // From here conn owns c, so the early return below also disconnects it.
  auto conn = std::make_unique<Conn>();
  conn->c = c;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return err("X screen not found");
  conn->root = it.data->root;
  conn->depth = it.data->root_depth;
  conn->lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == conn->depth) conn->bpp = f.data->bits_per_pixel;
  Reply<xcb_randr_query_version_reply_t> rv(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  // GetMonitors came with RandR 1.5. With an older server list_monitors falls back to the whole
  // root.
  conn->randr_ok = rv && (rv->major_version > 1 || (rv->major_version == 1 && rv->minor_version >= 5));
  g_conn = std::move(conn);
  return g_conn.get();
}

Result<std::pair<uint32_t, uint32_t>> root_size_locked(Conn& k) {
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(k.c, xcb_get_geometry(k.c, k.root), nullptr));
  if (!g) return err("Failed to read the root window geometry");
  return std::pair<uint32_t, uint32_t>{g->width, g->height};
}

// Makes sure a segment of at least `need` bytes is attached on both sides; false sends the caller
// to plain requests. A segment that is too small is replaced. A failure clears shm_ok, so later
// grabs on this connection do not repeat the attempt.
bool ensure_shm(Conn& k, size_t need) {
  if (k.shm_tried && !k.shm_ok) return false;
  if (!k.shm_tried) {
    k.shm_tried = true;
    Reply<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(k.c, xcb_shm_query_version(k.c), nullptr));
    if (!v) return false;
    k.shm_ok = true;
  }
  if (k.shmaddr && k.shmsize >= need) return true;
  k.release_shm();
  int id = shmget(IPC_PRIVATE, need, IPC_CREAT | 0600);
  if (id < 0) {
    k.shm_ok = false;
    return false;
  }
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    k.shm_ok = false;
    return false;
  }
  xcb_shm_seg_t seg = xcb_generate_id(k.c);
  // Checked, so that a refusal shows here, for example from a server on another machine that
  // cannot reach local memory. The final 0 asks for write access, which the server needs to put
  // pixels in.
  xcb_generic_error_t* e = xcb_request_check(k.c, xcb_shm_attach_checked(k.c, seg, uint32_t(id), 0));
  // Marked for removal now: the kernel frees it when both sides detach, also after a crash.
  shmctl(id, IPC_RMID, nullptr);
  if (e) {
    std::free(e);
    shmdt(addr);
    k.shm_ok = false;
    return false;
  }
  k.seg = seg;
  k.shmid = id;
  k.shmaddr = static_cast<uint8_t*>(addr);
  k.shmsize = need;
  return true;
}

// Z-pixmap 32 bpp (depth 24: BGRX in LSB order) to RGBA with alpha 255.
void convert_rows(const Conn& k, const uint8_t* src, uint8_t* dst, size_t pixels) {
  // In LSB order the bytes 10 20 30 0 are blue, green, red and padding, and become 30 20 10 255.
  // In MSB order the padding comes first, so the colours start at src[1].
  if (k.lsb_first) {
    for (size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = 255;
    }
  } else {
    for (size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
      dst[0] = src[1];
      dst[1] = src[2];
      dst[2] = src[3];
      dst[3] = 255;
    }
  }
}

// Plain GetImage requests of the image's size from (x, y) of the drawable, in row bands that keep
// each reply well under the server's limits.
Result<void> get_image_bands(Conn& k, xcb_drawable_t d, int32_t x, int32_t y, image::Image& img) {
  const uint32_t width = img.width, height = img.height;
  // At most 8 MiB of rows per request. A width of 1920 takes 7680 bytes a row, so 1092 rows fit
  // and a height of 2160 is read as 1092 and 1068. The lower bound of 1 keeps the loop moving for
  // a row larger than that.
  const uint32_t rows_per = std::max<uint32_t>(1, uint32_t((8u << 20) / (size_t(width) * 4)));
  for (uint32_t row = 0; row < height; row += rows_per) {
    uint32_t h = std::min(rows_per, height - row);
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
        k.c,
        xcb_get_image(k.c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, int16_t(x), int16_t(y + int32_t(row)), uint16_t(width),
                      uint16_t(h), ~0u),
        &e));
    if (!r) return err(x_error_text("GetImage", e));
    size_t len = size_t(xcb_get_image_data_length(r.get()));
    // Checked before converting, because convert_rows trusts the pixel count and would read past
    // the end of a shorter reply.
    if (len < size_t(width) * h * 4) return err("GetImage returned a short image");
    convert_rows(k, xcb_get_image_data(r.get()), img.row(row), size_t(width) * h);
  }
  return {};
}

// Refuses an area that reaches outside the screen instead of cutting it; grab_clipped is the
// variant that cuts first.
Result<image::Image> grab_locked(Conn& k, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return err("Empty capture area");
  if ((k.depth != 24 && k.depth != 32) || k.bpp != 32)
    return err("Unsupported screen format (depth " + std::to_string(k.depth) + ")");
  auto rs = root_size_locked(k);
  if (!rs) return err(rs.error());
  // 64-bit so that x + width cannot wrap.
  if (x < 0 || y < 0 || int64_t(x) + width > int64_t(rs->first) || int64_t(y) + height > int64_t(rs->second))
    return err("Capture area (" + std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(width) + "x" +
               std::to_string(height) + " lies outside the screen " + std::to_string(rs->first) + "x" +
               std::to_string(rs->second));
  auto img = grab_image(width, height);
  if (!img) return err(img.error());
  const size_t bytes = img->pixels.size();
  size_t root_bytes = size_t(rs->first) * rs->second * 4;
  // Sized for the whole root even for a small grab, so a larger one later needs no new segment:
  // 1920x1080 takes 8294400 bytes. If the root has grown, the next grab replaces the segment.
  if (ensure_shm(k, std::max(bytes, root_bytes))) {
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
        k.c,
        xcb_shm_get_image(k.c, k.root, int16_t(x), int16_t(y), uint16_t(width), uint16_t(height), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, k.seg, 0),
        &e));
    if (r) {
      // The server has finished writing once its reply is here, and g_mu, still held, keeps
      // another grab from overwriting the segment before it is converted.
      convert_rows(k, k.shmaddr, img->pixels.data(), size_t(width) * height);
      return img;
    }
    if (e) std::free(e);
    // A server that accepted the segment but cannot fill it: use plain requests from now on.
    k.release_shm();
    k.shm_ok = false;
  }
  auto read = get_image_bands(k, k.root, x, y, *img);
  if (!read) return err(read.error());
  return img;
}

// Text properties have 8-bit units. A missing property has format 0 and gives an empty string,
// which makes list_windows try the older name property.
std::string prop_text(xcb_get_property_reply_t* r) {
  if (!r || r->format != 8) return {};
  int len = xcb_get_property_value_length(r);
  return std::string(static_cast<const char*>(xcb_get_property_value(r)), size_t(std::max(0, len)));
}

// Clips a desktop rectangle to the root; false when nothing is left.
bool clip_to_root(int32_t& x, int32_t& y, uint32_t& w, uint32_t& h, uint32_t rw, uint32_t rh) {
  // Computed in 64 bits so that x + w cannot wrap. With x = -10 and w = 100 the left edge becomes
  // 0 and the right edge is 90, so w ends as 90. The arguments change only when something is left.
  int64_t l = std::max<int64_t>(0, x), t = std::max<int64_t>(0, y);
  int64_t r = std::min<int64_t>(rw, int64_t(x) + w), b = std::min<int64_t>(rh, int64_t(y) + h);
  if (l >= r || t >= b) return false;
  x = int32_t(l);
  y = int32_t(t);
  w = uint32_t(r - l);
  h = uint32_t(b - t);
  return true;
}

}  // namespace

// Asks for all the names first and reads the replies in a second loop, which avoids a round trip
// per monitor. If no monitor was reported, the whole root is returned as one primary monitor.
Result<std::vector<Monitor>> list_monitors() {
  std::lock_guard lock(g_mu);
  auto kc = connection();
  if (!kc) return err(kc.error());
  Conn& k = **kc;
  std::vector<Monitor> out;
  if (k.randr_ok) {
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_randr_get_monitors_reply_t> r(
        xcb_randr_get_monitors_reply(k.c, xcb_randr_get_monitors(k.c, k.root, 1), &e));
    if (!r) return err(x_error_text("RRGetMonitors", e));
    std::vector<std::pair<xcb_get_atom_name_cookie_t, Monitor>> pending;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
      Monitor m;
      m.x = it.data->x;
      m.y = it.data->y;
      m.width = it.data->width;
      m.height = it.data->height;
      m.is_primary = it.data->primary != 0;
      pending.push_back({xcb_get_atom_name(k.c, it.data->name), m});
    }
    for (auto& [cookie, m] : pending) {
      Reply<xcb_get_atom_name_reply_t> n(xcb_get_atom_name_reply(k.c, cookie, nullptr));
      if (n) m.name.assign(xcb_get_atom_name_name(n.get()), size_t(xcb_get_atom_name_name_length(n.get())));
      out.push_back(std::move(m));
    }
  }
  if (out.empty()) {
    auto rs = root_size_locked(k);
    if (!rs) return err(rs.error());
    out.push_back(Monitor{"screen", 0, 0, rs->first, rs->second, true});
  }
  return out;
}

// Follows the root's _NET_CLIENT_LIST, which the window manager keeps. Without that property the
// list is empty and no error is returned.
Result<std::vector<Window>> list_windows() {
  std::lock_guard lock(g_mu);
  auto kc = connection();
  if (!kc) return err(kc.error());
  Conn& k = **kc;
  xcb_atom_t client_list = k.atom("_NET_CLIENT_LIST"), net_name = k.atom("_NET_WM_NAME"),
             utf8 = k.atom("UTF8_STRING"), state = k.atom("_NET_WM_STATE"), hidden = k.atom("_NET_WM_STATE_HIDDEN");
  xcb_generic_error_t* e = nullptr;
  Reply<xcb_get_property_reply_t> cl(xcb_get_property_reply(
      k.c, xcb_get_property(k.c, 0, k.root, client_list, XCB_ATOM_WINDOW, 0, 1u << 16), &e));
  if (!cl) return err(x_error_text("GetProperty _NET_CLIENT_LIST", e));
  std::vector<xcb_window_t> ids;
  if (cl->format == 32) {
    auto* v = static_cast<const xcb_window_t*>(xcb_get_property_value(cl.get()));
    ids.assign(v, v + xcb_get_property_value_length(cl.get()) / 4);
  }
  struct Cookies {
    xcb_get_property_cookie_t net_name, name, state;
    xcb_get_geometry_cookie_t geo;
    xcb_translate_coordinates_cookie_t pos;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(ids.size());
  // All requests go out before the first reply is read: 50 windows make 250 requests but no 250
  // waits. Property lengths count 4-byte units, so a title is cut at 16384 bytes.
  for (xcb_window_t w : ids)
    cookies.push_back({xcb_get_property(k.c, 0, w, net_name, utf8, 0, 4096),
                       xcb_get_property(k.c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                       xcb_get_property(k.c, 0, w, state, XCB_ATOM_ATOM, 0, 1024), xcb_get_geometry(k.c, w),
                       xcb_translate_coordinates(k.c, w, k.root, 0, 0)});
  std::vector<Window> out;
  for (size_t i = 0; i < ids.size(); ++i) {
    // All five replies are taken before a window can be skipped, since replies left unread would
    // stay queued in the connection.
    Reply<xcb_get_property_reply_t> nn(xcb_get_property_reply(k.c, cookies[i].net_name, nullptr));
    Reply<xcb_get_property_reply_t> n(xcb_get_property_reply(k.c, cookies[i].name, nullptr));
    Reply<xcb_get_property_reply_t> st(xcb_get_property_reply(k.c, cookies[i].state, nullptr));
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(k.c, cookies[i].geo, nullptr));
    Reply<xcb_translate_coordinates_reply_t> p(xcb_translate_coordinates_reply(k.c, cookies[i].pos, nullptr));
    if (!g || !p) continue;  // closed while we listed
    Window w;
    w.id = ids[i];
    w.title = prop_text(nn.get());
    if (w.title.empty()) w.title = prop_text(n.get());
    // The geometry's own x and y are relative to the parent, often a frame, so the translated
    // origin supplies the root coordinates that the grabs work with.
    w.x = p->dst_x;
    w.y = p->dst_y;
    w.width = g->width;
    w.height = g->height;
    if (st && st->format == 32) {
      auto* a = static_cast<const xcb_atom_t*>(xcb_get_property_value(st.get()));
      int cnt = xcb_get_property_value_length(st.get()) / 4;
      w.is_minimized = std::find(a, a + cnt, hidden) != a + cnt;
    }
    out.push_back(std::move(w));
  }
  return out;
}

Result<image::Image> grab_rect(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  std::lock_guard lock(g_mu);
  auto kc = connection();
  if (!kc) return err(kc.error());
  return grab_locked(**kc, x, y, width, height);
}

namespace {
// The lock is held from reading the root size to the grab. The image can be smaller than asked
// for, so a caller that paints into it must clip its rectangle in the same way.
Result<image::Image> grab_clipped(int32_t x, int32_t y, uint32_t w, uint32_t h, const char* what) {
  std::lock_guard lock(g_mu);
  auto kc = connection();
  if (!kc) return err(kc.error());
  auto rs = root_size_locked(**kc);
  if (!rs) return err(rs.error());
  if (!clip_to_root(x, y, w, h, rs->first, rs->second)) return err(std::string(what) + " is not on the screen");
  return grab_locked(**kc, x, y, w, h);
}
}  // namespace

// The rectangle may come from an older listing; it is cut to the root as it is now, and is an
// error when nothing remains.
Result<image::Image> capture_monitor(const Monitor& m) { return grab_clipped(m.x, m.y, m.width, m.height, "Monitor"); }

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The right and bottom edges, x + w and y + h, lie just outside the rectangle. They are added in
// 64 bits where they are needed.
struct Rect {
  int32_t x, y;
  uint32_t w, h;
};

// Narrows a to what it shares with b and leaves it alone on false. Touching edges do not count: x
// from 0 to 10 and from 10 to 15 give l = r = 10.
bool intersect(Rect& a, const Rect& b) {
  const int64_t l = std::max<int64_t>(a.x, b.x), t = std::max<int64_t>(a.y, b.y);
  const int64_t r = std::min<int64_t>(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
  const int64_t bo = std::min<int64_t>(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
  if (l >= r || t >= bo) return false;
  a = {int32_t(l), int32_t(t), uint32_t(r - l), uint32_t(bo - t)};
  return true;
}

// The window's child of the root: the window manager's frame, or the window itself.
Result<xcb_window_t> top_level_of(xcb_connection_t* c, xcb_window_t root, xcb_window_t w) {
  // A window directly under the root returns itself in the first turn. The bound ends a climb that
  // does not reach the root within 64 steps.
  for (int hops = 0; hops < 64; ++hops) {
    Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!t) return err("The window is gone");
    if (t->parent == root || t->parent == XCB_WINDOW_NONE) return w;
    w = t->parent;
  }
  return err("The window lies too deep");
}

Result<void> check_on_screen(xcb_connection_t* c, xcb_window_t w) {
  Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  if (!a) return err("The window is gone");
  // Viewable means the window and all its ancestors are mapped, so a window inside an unmapped
  // frame is refused too.
  if (a->map_state != XCB_MAP_STATE_VIEWABLE) return err("The window is minimised or not shown");
  return {};
}

// The parts of `area` (root coordinates) that windows stacked above `top` draw over.
std::vector<Rect> covered_parts(xcb_connection_t* c, xcb_window_t root, xcb_window_t top, const Rect& area) {
  std::vector<Rect> out;
  Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!t) return out;
  const xcb_window_t* kids = xcb_query_tree_children(t.get());
  const int n = xcb_query_tree_children_length(t.get());
  // The server lists children from bottom to top, so those after `top` lie above it. If `top` is
  // not found, `at` ends at n and nothing counts as covering.
  int at = 0;
  while (at < n && kids[at] != top) ++at;
  struct Ask {
    xcb_get_window_attributes_cookie_t attr;
    xcb_get_geometry_cookie_t geo;
  };
  std::vector<Ask> asks;
  for (int i = at + 1; i < n; ++i) asks.push_back({xcb_get_window_attributes(c, kids[i]), xcb_get_geometry(c, kids[i])});
  for (auto& ask : asks) {
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, ask.attr, nullptr));
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, ask.geo, nullptr));
    // Unmapped and input-only windows hide no pixels, and a missing reply means the window has
    // gone since the tree was read.
    if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
    // The geometry's position is the outer corner of the border, while its size leaves the border
    // out. A width of 200 with a border of 2 therefore covers 204 pixels.
    Rect r{g->x, g->y, uint32_t(g->width) + 2u * g->border_width, uint32_t(g->height) + 2u * g->border_width};
    if (intersect(r, area)) out.push_back(r);
  }
  return out;
}

// The client area out of the top-level window's Composite pixmap; nothing when no compositing
// manager redirects it (the server then keeps no pixmap of its own for it).
std::optional<Result<image::Image>> composite_grab(Conn& k, xcb_window_t top, const Window& w) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(k.c, &xcb_composite_id);
  if (!ext || !ext->present) return std::nullopt;
  Reply<xcb_composite_query_version_reply_t> v(
      xcb_composite_query_version_reply(k.c, xcb_composite_query_version(k.c, 0, 4), nullptr));
  // NameWindowPixmap needs Composite 0.2, and the version exchange has to come before other
  // requests of the extension.
  if (!v || (v->major_version == 0 && v->minor_version < 2)) return std::nullopt;
  Reply<xcb_get_geometry_reply_t> tg(xcb_get_geometry_reply(k.c, xcb_get_geometry(k.c, top), nullptr));
  Reply<xcb_translate_coordinates_reply_t> off(
      xcb_translate_coordinates_reply(k.c, xcb_translate_coordinates(k.c, w.id, top, 0, 0), nullptr));
  if (!tg || !off) return std::nullopt;
  if ((tg->depth != 24 && tg->depth != 32) || k.bpp != 32) return std::nullopt;
  xcb_pixmap_t pm = xcb_generate_id(k.c);
  // The checked form brings the refusal for a window that is not redirected back here, where it
  // means "use another way" and not a failed capture.
  if (xcb_generic_error_t* e = xcb_request_check(k.c, xcb_composite_name_window_pixmap_checked(k.c, top, pm))) {
    std::free(e);
    return std::nullopt;
  }
  // The pixmap holds the border too; the client's origin is inside it.
  Rect part{int32_t(off->dst_x) + tg->border_width, int32_t(off->dst_y) + tg->border_width, w.width, w.height};
  const Rect whole{0, 0, uint32_t(tg->width) + 2u * tg->border_width, uint32_t(tg->height) + 2u * tg->border_width};
  Result<image::Image> out = err("The window has no pixels");
  // A client area that reaches beyond the pixmap is cut to it, as the server rejects a GetImage
  // outside the drawable.
  if (intersect(part, whole)) {
    auto img = grab_image(part.w, part.h);
    if (!img) {
      out = err(img.error());
    } else if (auto read = get_image_bands(k, pm, part.x, part.y, *img); !read) {
      recycle_pixels(std::move(img->pixels));
      out = err(read.error());
    } else {
      out = std::move(img);
    }
  }
  // The name keeps the pixmap alive in the server, so it is freed after a failed read as well.
  xcb_free_pixmap(k.c, pm);
  // A failed read is treated like a missing pixmap, so the caller goes on to grab from the root.
  if (!out) return std::nullopt;
  return out;
}

// Root coordinates of the window's client area, as the list gave them.
Rect client_rect(const Window& w) { return {w.x, w.y, w.width, w.height}; }

// `grabbed` must be the root rectangle the image holds, because the parts are in root coordinates
// and are shifted by its corner. With `grabbed` at (100, 50), a part at (130, 60) starts in row
// 10, column 30. Cutting each part to `grabbed` first keeps the writes inside the image.
void paint_neutral(image::Image& img, const Rect& grabbed, const std::vector<Rect>& parts) {
  for (Rect r : parts) {
    if (!intersect(r, grabbed)) continue;
    for (uint32_t y = 0; y < r.h; ++y) {
      uint8_t* p = img.row(uint32_t(r.y - grabbed.y) + y) + size_t(r.x - grabbed.x) * 4;
      for (uint32_t x = 0; x < r.w; ++x, p += 4) {
        p[0] = kNeutral[0];
        p[1] = kNeutral[1];
        p[2] = kNeutral[2];
        p[3] = 255;
      }
    }
  }
}

// What a capture from the root needs to know. An empty `covered` means the window can be read
// where it stands.
struct Probe {
  xcb_window_t top = 0;
  std::vector<Rect> covered;
};

// Under the lock: the window's top-level and what covers it, or its own pixels outright.
Result<std::variant<Probe, image::Image>> probe_window(const Window& w) {
  // Released on return, so the callers can go on to functions that lock it themselves. The
  // stacking can change in between, which is why raised_grab works out the covered parts again.
  std::lock_guard lock(g_mu);
  auto kc = connection();
  if (!kc) return err(kc.error());
  Conn& k = **kc;
  auto shown = check_on_screen(k.c, w.id);
  if (!shown) return err(shown.error());
  auto top = top_level_of(k.c, k.root, w.id);
  if (!top) return err(top.error());
  if (auto own = composite_grab(k, *top, w)) {
    if (!*own) return err(own->error());
    return std::variant<Probe, image::Image>(std::move(own->value()));
  }
  return std::variant<Probe, image::Image>(Probe{*top, covered_parts(k.c, k.root, *top, client_rect(w))});
}

// Takes a bare connection and keeps no cache, as raised_grab uses it on its private connection;
// Conn::atom belongs to the shared one.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<xcb_window_t> window_list(xcb_connection_t* c, xcb_window_t root, xcb_atom_t prop) {
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, prop, XCB_ATOM_WINDOW, 0, 1u << 16), nullptr));
  if (!r || r->format != 32) return {};
  auto* v = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
  return {v, v + xcb_get_property_value_length(r.get()) / 4};
}

std::vector<xcb_window_t> root_children(xcb_connection_t* c, xcb_window_t root) {
  Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!t) return {};
  const xcb_window_t* kids = xcb_query_tree_children(t.get());
  return {kids, kids + xcb_query_tree_children_length(t.get())};
}

// Parts of `need` that `r` does not cover, appended to `out`.
void subtract(const Rect& need, const Rect& r, std::vector<Rect>& out) {
  Rect cut = r;
  if (!intersect(cut, need)) {
    out.push_back(need);
    return;
  }
  // Splits the rest into up to four pieces that do not overlap: full-width strips above and below
  // the cut, then left and right of it. A need of 100x100 at (0, 0) and a cut of 40x50 at (20, 30)
  // leave 100x30 at (0, 0), 100x20 at (0, 80), 20x50 at (0, 30) and 40x50 at (60, 30).
  const int64_t nr = int64_t(need.x) + need.w, nb = int64_t(need.y) + need.h;
  const int64_t cr = int64_t(cut.x) + cut.w, cb = int64_t(cut.y) + cut.h;
  if (cut.y > need.y) out.push_back({need.x, need.y, need.w, uint32_t(cut.y - need.y)});
  if (cb < nb) out.push_back({need.x, int32_t(cb), need.w, uint32_t(nb - cb)});
  if (cut.x > need.x) out.push_back({need.x, cut.y, uint32_t(cut.x - need.x), cut.h});
  if (cr < nr) out.push_back({int32_t(cr), cut.y, uint32_t(nr - cr), cut.h});
}

// The rectangles in `need` may overlap. Each is cut on its own, so an empty result still means
// that nothing is left.
std::vector<Rect> subtract_all(const std::vector<Rect>& need, const Rect& r) {
  std::vector<Rect> out;
  for (const Rect& n : need) subtract(n, r, out);
  return out;
}

std::vector<Rect> clipped_to(std::vector<Rect> parts, const Rect& area) {
  std::vector<Rect> out;
  for (Rect r : parts)
    if (intersect(r, area)) out.push_back(r);
  return out;
}

// Asks the window manager instead of moving the window directly; the event goes to the root under
// the masks a window manager selects there. Without a sibling, mode "below" asks for the bottom of
// the stack.
void send_restack(xcb_connection_t* c, xcb_window_t root, xcb_atom_t restack, xcb_window_t w, xcb_window_t sibling,
                  uint32_t mode) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = restack;
  ev.data.data32[0] = 2;  // as a pager asks, which window managers honour
  ev.data.data32[1] = sibling;
  ev.data.data32[2] = mode;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
}

// The ids of `now` that `before` holds too, in the order of `now`, and likewise for `before`:
// a window opened or closed meanwhile does not make the orders differ.
bool same_order(const std::vector<xcb_window_t>& before, const std::vector<xcb_window_t>& now) {
  auto common = [](const std::vector<xcb_window_t>& a, const std::vector<xcb_window_t>& b) {
    std::vector<xcb_window_t> out;
    for (auto w : a)
      if (std::find(b.begin(), b.end(), w) != b.end()) out.push_back(w);
    return out;
  };
  return common(before, now) == common(now, before);
}

// One raise at a time: two would undo each other's stacking.
std::mutex g_raise_mu;

// Raises the window above what covers it, waits until it has drawn every part that was covered,
// grabs it and puts the stacking order and the focus back. Under a window manager the window is
// raised by lowering each window above it and put back by lowering it and each window below it,
// so the whole stacking list ends as it was: window managers take a raise request as an
// activation (focus included) and a lower-below-sibling as a plain lower, but lower every window
// as asked. A private connection keeps the damage events off the shared one.
Result<image::Image> raised_grab(const Window& w, xcb_window_t top) {
  std::lock_guard raise_lock(g_raise_mu);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return err("Failed to connect to the X server");
  }
  struct Closer {
    xcb_connection_t* c;
    ~Closer() { xcb_disconnect(c); }
  } closer{c};
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t stacking_atom = intern(c, "_NET_CLIENT_LIST_STACKING"), restack = intern(c, "_NET_RESTACK_WINDOW");
  Reply<xcb_get_property_reply_t> wm(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, intern(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr));
  const std::vector<xcb_window_t> stacking = window_list(c, root, stacking_atom);
  // The managed way needs a window manager announced on the root, a window inside a frame and its
  // entry in the stacking list, because the put-back is checked against that list. Otherwise the
  // top-level window is restacked directly.
  const bool managed = wm && wm->format == 32 && xcb_get_property_value_length(wm.get()) == 4 && w.id != top &&
                       std::find(stacking.begin(), stacking.end(), w.id) != stacking.end();
  // Focus and order are read before anything moves, since these are the states put back at the
  // end.
  Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  const std::vector<xcb_window_t> children = root_children(c, root);

  // Told when it unmaps or goes away meanwhile.
  const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, w.id, XCB_CW_EVENT_MASK, &structure);
  const xcb_query_extension_reply_t* dext = xcb_get_extension_data(c, &xcb_damage_id);
  xcb_damage_damage_t damage = 0;
  if (dext && dext->present) {
    // The version exchange must precede other Damage requests; its answer is not needed. Without
    // the extension `damage` stays 0, which later steps test.
    free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    damage = xcb_generate_id(c);
    // Every rectangle drawn, the window's children included, in the window's own coordinates.
    xcb_damage_create(c, damage, w.id, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  }
  Reply<xcb_get_geometry_reply_t> rg(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
  Rect area = client_rect(w);
  if (rg) intersect(area, Rect{0, 0, rg->width, rg->height});
  // The parts it must draw anew once uncovered.
  std::vector<Rect> undrawn = clipped_to(covered_parts(c, root, top, area), area);

  std::string fault;
  bool drew = false;
  auto last_drawing = SteadyClock::now();
  // Empties the event queue without waiting. The message for a closed window replaces the one for
  // a hidden window, because closing unmaps it first.
  auto take_events = [&] {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      // The top bit marks an event sent by a client with SendEvent; without it the type can be
      // compared.
      const uint8_t type = ev->response_type & 0x7f;
      if (damage && type == dext->first_event + XCB_DAMAGE_NOTIFY) {
        auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(ev);
        if (d->drawable == w.id) {
          // Damage comes in window coordinates and undrawn is in root coordinates. For a window at
          // (100, 50), an area at (10, 20) is taken off at (110, 70).
          undrawn = subtract_all(undrawn, Rect{w.x + d->area.x, w.y + d->area.y, d->area.width, d->area.height});
          drew = true;
          last_drawing = SteadyClock::now();
        }
      } else if (type == XCB_UNMAP_NOTIFY && reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window == w.id) {
        if (fault.empty()) fault = "The window was hidden while it was captured";
      } else if (type == XCB_DESTROY_NOTIFY && reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window == w.id) {
        fault = "The window was closed while it was captured";
      }
      std::free(ev);
    }
  };
  // Flushes first, as requests still in the output buffer can bring no events. Events that xcb
  // already read together with a reply do not wake poll, so the wait needs its bound.
  auto wait_events = [&](std::chrono::milliseconds most) {
    xcb_flush(c);
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, int(most.count()));
    take_events();
  };

  // What lay above it, top first, and what lay below it, nearest first.
  std::vector<xcb_window_t> above, below;
  {
    // Both orders run from bottom to top. For A B W C D with W as the window, `above` becomes D, C
    // and `below` becomes B, A.
    const std::vector<xcb_window_t>& order = managed ? stacking : children;
    auto at = std::find(order.begin(), order.end(), managed ? w.id : top);
    if (at != order.end()) {
      above.assign(order.rbegin(), std::make_reverse_iterator(at + 1));
      below.assign(std::make_reverse_iterator(at), order.rend());
    }
  }
  // The last entry of `above` is the nearest one, C in that example; the unmanaged way puts the
  // window back just under it.
  const xcb_window_t sibling_above = above.empty() ? xcb_window_t(XCB_WINDOW_NONE) : above.back();
  if (managed) {
    // Each goes to the bottom, topmost first: A B W C D becomes D A B W C, then C D A B W, which
    // leaves W on top. From here no path may return before the put-back further down, or the
    // user's windows would stay rearranged.
    for (xcb_window_t o : above) send_restack(c, root, restack, o, XCB_WINDOW_NONE, XCB_STACK_MODE_BELOW);
  } else {
    const uint32_t mode = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, top, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
  }
  xcb_flush(c);

  const auto started = SteadyClock::now();
  // Bounded: a window kept under others (an always-on-top panel) shows what it can, and what
  // stays covered is drawn neutral, never the other window's pixels.
  std::vector<Rect> still_covered = clipped_to(covered_parts(c, root, top, area), area);
  while (fault.empty() && !still_covered.empty() && SteadyClock::now() - started < 500ms) {
    wait_events(5ms);
    still_covered = clipped_to(covered_parts(c, root, top, area), area);
  }
  // Parts that stay covered are painted over later, and waiting for them to be drawn could run
  // into the time limit.
  for (const Rect& r : still_covered) undrawn = subtract_all(undrawn, r);
  take_events();
  // Once every uncovered part is drawn, let the drawing pause; an application that does not
  // draw them within the bound would leave the covering window's pixels there.
  const auto shown_at = SteadyClock::now();
  while (damage && fault.empty()) {
    const auto now = SteadyClock::now();
    // A window with nothing left to draw passes at once if no drawing was seen. After a drawing,
    // 40 ms of quiet are required, so that a redraw made in several steps is less likely to be
    // caught halfway.
    if (undrawn.empty() && (!drew || now - last_drawing >= 40ms)) break;
    if (now - shown_at > 900ms) {
      fault = "The window did not redraw in time";
      break;
    }
    wait_events(10ms);
  }
  // Without damage events nothing tells when the window has drawn, so a fixed pause takes their
  // place.
  if (!damage) std::this_thread::sleep_for(160ms);

  // A window closed is unmapped first: tell the two apart by asking whether it still exists.
  auto still_there = [&] {
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w.id), nullptr));
    take_events();
    if (!a) fault = "The window was closed while it was captured";
    else if (a->map_state != XCB_MAP_STATE_VIEWABLE && fault.empty()) fault = "The window was hidden while it was captured";
  };
  if (!fault.empty()) still_there();
  // Carries the fault out when there is one; without a fault the grab below replaces it.
  Result<image::Image> img = err(fault);
  if (fault.empty()) {
    // This goes over the shared connection. The server has already handled the raise, because
    // replies to later requests on c have been read.
    img = grab_clipped(w.x, w.y, w.width, w.height, "Window");
    // A window that left the screen before the grab gave whatever lay there.
    still_there();
    if (!fault.empty()) {
      // The picture may show other windows, so it is dropped, but its buffer is kept for the next
      // grab.
      if (img) recycle_pixels(std::move(img->pixels));
      img = err(fault);
    } else if (img) {
      // Clipped to the root as grab_clipped does it, so that the rectangle matches the image when
      // the window hangs over the screen edge.
      Rect grabbed = client_rect(w);
      if (rg) intersect(grabbed, Rect{0, 0, rg->width, rg->height});
      paint_neutral(*img, grabbed, still_covered);
    }
  }

  if (managed) {
    // Undoes the raise, also after a fault. C D A B W becomes W C D A B, then B W C D A and
    // finally A B W C D.
    send_restack(c, root, restack, w.id, XCB_WINDOW_NONE, XCB_STACK_MODE_BELOW);
    for (xcb_window_t o : below) send_restack(c, root, restack, o, XCB_WINDOW_NONE, XCB_STACK_MODE_BELOW);
    xcb_flush(c);
    const auto back_at = SteadyClock::now();
    // The window manager handles the messages in its own time, so its stacking list is polled for
    // up to a second. Holding g_raise_mu meanwhile keeps the next raise from starting on a
    // half-restored order.
    while (SteadyClock::now() - back_at < 1000ms && !same_order(stacking, window_list(c, root, stacking_atom)))
      std::this_thread::sleep_for(5ms);
    if (!same_order(stacking, window_list(c, root, stacking_atom)))
      std::fprintf(stderr, "[capture/window] the window manager did not put the stacking order back\n");
  } else if (sibling_above != XCB_WINDOW_NONE) {
    // With a sibling, "below" means directly under it. The values must follow the order of the
    // mask bits, sibling before mode.
    uint32_t values[2] = {sibling_above, XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, top, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  }
  // Raising can have moved the focus. It is set again only when it differs, which spares the
  // focused application needless focus events.
  Reply<xcb_get_input_focus_reply_t> now_focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (focus && now_focus && now_focus->focus != focus->focus)
    xcb_set_input_focus(c, focus->revert_to, focus->focus, XCB_CURRENT_TIME);
  if (damage) xcb_damage_destroy(c, damage);
  // The reply shows that the server has handled the requests before it. It is awaited because
  // closing the connection does not flush what is still buffered.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return img;
}

}  // namespace

// Goes from the least to the most disturbing way: the window's own pixmap, then a direct grab when
// nothing covers it, and raising it last.
Result<image::Image> capture_window(const Window& w) {
  auto probe = probe_window(w);
  if (!probe) return err(probe.error());
  if (auto* own = std::get_if<image::Image>(&*probe)) return std::move(*own);
  const Probe& p = std::get<Probe>(*probe);
  if (p.covered.empty()) return grab_clipped(w.x, w.y, w.width, w.height, "Window");
  return raised_grab(w, p.top);
}

// Does not raise the window, so stacking and focus stay untouched; covered parts are painted
// neutral instead. The second value of the result is false when something covered the window and
// true otherwise.
Result<WindowShot> preview_window(const Window& w) {
  auto probe = probe_window(w);
  if (!probe) return err(probe.error());
  if (auto* own = std::get_if<image::Image>(&*probe)) return WindowShot{std::move(*own), true};
  const Probe& p = std::get<Probe>(*probe);
  Rect grabbed = client_rect(w);
  auto img = grab_clipped(grabbed.x, grabbed.y, grabbed.w, grabbed.h, "Window");
  if (!img) return err(img.error());
  if (p.covered.empty()) return WindowShot{std::move(img.value()), true};
  // root_size takes g_mu itself, which works here because grab_clipped has already released it.
  auto rs = root_size();
  if (rs) intersect(grabbed, Rect{0, 0, rs->first, rs->second});
  paint_neutral(*img, grabbed, p.covered);
  return WindowShot{std::move(img.value()), false};
}

Result<std::pair<uint32_t, uint32_t>> root_size() {
  std::lock_guard lock(g_mu);
  auto kc = connection();
  if (!kc) return err(kc.error());
  return root_size_locked(**kc);
}

// Does the slow first-time work ahead of a grab: it connects, attaches the segment and has the
// server fill it once. Failures are not reported, since a later grab makes the same attempts or
// uses plain requests.
void prepare_grab() {
  std::lock_guard lock(g_mu);
  auto kc = connection();
  if (!kc) return;
  Conn& k = **kc;
  auto rs = root_size_locked(k);
  if (!rs || (k.depth != 24 && k.depth != 32) || k.bpp != 32) return;
  if (!ensure_shm(k, size_t(rs->first) * rs->second * 4)) return;
  xcb_generic_error_t* e = nullptr;
  Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
      k.c,
      xcb_shm_get_image(k.c, k.root, 0, 0, uint16_t(rs->first), uint16_t(rs->second), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        k.seg, 0),
      &e));
  if (e) std::free(e);
  // This side maps the segment's pages on its first read of each, as slow again.
  const long page = sysconf(_SC_PAGESIZE);
  uint8_t sum = 0;
  // One read per page is enough: 8294400 bytes make 2025 pages of 4096. volatile keeps the
  // compiler from dropping reads whose result is not used.
  for (size_t at = 0; at < k.shmsize; at += size_t(page)) sum ^= static_cast<volatile uint8_t*>(k.shmaddr)[at];
  (void)sum;
  // And a whole-root buffer for the converted pixels, touched now for the same reason.
  std::lock_guard spare_lock(g_spare_mu);
  // A spare that is already there is kept, whatever its size. grab_image will use this one for a
  // grab with as many bytes as the whole root.
  if (g_spare.empty()) g_spare.assign(size_t(rs->first) * rs->second * 4, 0);
}

// An empty vector is ignored, so that it does not push out a usable spare. Otherwise the newest
// buffer replaces the one held before.
void recycle_pixels(std::vector<uint8_t>&& pixels) {
  if (pixels.empty()) return;
  std::lock_guard lock(g_spare_mu);
  g_spare = std::move(pixels);
}

// The next call that needs the server connects again, with an empty atom cache and a new attempt
// at shared memory. The spare buffer is kept.
void close_connection() {
  std::lock_guard lock(g_mu);
  g_conn.reset();
}

}  // namespace vorn::platform::screen
