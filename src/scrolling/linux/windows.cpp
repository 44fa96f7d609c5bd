/*
 * Asks the X server which client window lies under the pointer and which one is active. Each probe
 * call opens its own connection, sends its requests in turn and disconnects on return, so no state
 * is kept between calls. A failed connection, missing atom or empty reply gives nullopt, which
 * KeyTarget treats as no match.
 */
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "scrolling/linux/capture.hpp"

namespace vorn::scrolling::linux {

namespace {

// Owns one connection for the length of a probe. xcb_connect returns an object even on failure,
// and that too must be disconnected, so the destructor checks only for null. root stays 0 after a
// failure, and ok() then refuses.
struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  Connection() {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (s) root = s->root;
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  bool ok() const { return c && !xcb_connection_has_error(c) && root != 0; }
};

// xcb allocates replies with malloc, so they are released with free, not delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // The 1 means only if it exists: a name no client has interned yields None instead of creating
  // an atom.
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
                                   &std::free);
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool has_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t a) {
  // Asks for zero bytes, since the type alone tells: it is None when the window lacks the
  // property. A window closed meanwhile gives a null reply, hence false.
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr),
                                    &std::free);
  return r && r->type != XCB_ATOM_NONE;
}

// The client inside a window manager's frame: the window (this or below) that carries WM_STATE,
// topmost child first, as the window manager reparents it a few levels down.
std::optional<uint32_t> client_of(xcb_connection_t* c, xcb_window_t w, xcb_atom_t wm_state, int depth) {
  if (has_property(c, w, wm_state)) return w;
  // The search starts at depth 0, so windows down to four levels below the start are checked.
  if (depth >= 4) return std::nullopt;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
  if (!tree) return std::nullopt;
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  // The server lists children bottom to top, so counting down tries the topmost first.
  for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i)
    if (auto found = client_of(c, kids[i], wm_state, depth + 1)) return found;
  return std::nullopt;
}

}  // namespace

WindowProbe system_window_probe() {
  WindowProbe probe;
  probe.under_pointer = []() -> std::optional<uint32_t> {
    Connection x;
    if (!x.ok()) return std::nullopt;
    Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(x.c, xcb_query_pointer(x.c, x.root), nullptr), &std::free);
    // child is the root's direct child under the pointer, often a window manager's frame, and None
    // over the bare root; client_of then looks inside it.
    if (!p || p->child == XCB_WINDOW_NONE) return std::nullopt;
    const xcb_atom_t wm_state = atom(x.c, "WM_STATE");
    if (wm_state == XCB_ATOM_NONE) return std::nullopt;
    return client_of(x.c, p->child, wm_state, 0);
  };
  probe.active = []() -> std::optional<uint32_t> {
    Connection x;
    if (!x.ok()) return std::nullopt;
    const xcb_atom_t active = atom(x.c, "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE) return std::nullopt;
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(x.c, xcb_get_property(x.c, 0, x.root, active, XCB_ATOM_WINDOW, 0, 1), nullptr), &std::free);
    // Type and length are checked before the value is read as a 32-bit id; a missing property has
    // type None and stops here.
    if (!r || r->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(r.get()) < 4) return std::nullopt;
    const uint32_t id = *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    // Zero is how a window manager says that no window is active.
    if (id == 0) return std::nullopt;
    return id;
  };
  return probe;
}

}  // namespace vorn::scrolling::linux
