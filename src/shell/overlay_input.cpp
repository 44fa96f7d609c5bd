// The input an overlay window keeps for its page: the pointer taken before the window maps, and
// every event kept until the page takes them over.
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#undef Status

#include <algorithm>
#include <iostream>
#include <vector>

#include "shell/app_impl.hpp"
#include "shell/pointer_hold.hpp"

namespace shell {

void WindowImpl::set_holding(bool on) {
  if (on != holding_input_) app_.input_holds_ += on ? 1 : -1;
  holding_input_ = on;
  held_input_ = json::array();
  if (!on) {
    hold_cancel_ = nullptr;
    if (hold_timer_) g_source_remove(hold_timer_);
    hold_timer_ = 0;
  }
}

// A page that never takes its input must not keep it from itself for good.
void WindowImpl::bound_hold(guint ms) {
  if (hold_timer_) g_source_remove(hold_timer_);
  hold_timer_ = g_timeout_add(ms, +[](gpointer self) -> gboolean {
    auto* w = static_cast<WindowImpl*>(self);
    w->hold_timer_ = 0;
    std::cerr << "[overlay] " << w->label() << ": the page did not take its input; it gets it directly now" << std::endl;
    // A drag still held down goes to the page at its release, as after a take.
    w->drag_held_ = false;
    w->set_holding(false);
    return G_SOURCE_REMOVE;
  }, this);
}

void WindowImpl::hold_input(std::function<void()> cancel) {
  call_on_main([&] {
    set_holding(true);
    hold_cancel_ = std::move(cancel);
    bound_hold(15000);
  });
}

void WindowImpl::set_cover_cancel(std::function<void()> cancel) {
  if (bool(cancel) != bool(cover_cancel_)) app_.cover_escapes_ += cancel ? 1 : -1;
  cover_cancel_ = std::move(cancel);
}

json WindowImpl::take_held_input() {
  return call_on_main_result<json>([this] {
    if (underlay_surface_ && hold_cancel_) set_cover_cancel(std::move(hold_cancel_));
    if (underlay_surface_ && underlay_timer_) {
      g_source_remove(underlay_timer_);
      underlay_limit_ms_ = 8000;
      arm_underlay_timer();
    }
    json out = std::move(held_input_);
    // A drag still held down goes on in the server; the page hears all of it at its release.
    if (drag_active_ && drag_held_ && drag_held_from_ <= out.size()) {
      out.erase(out.begin() + std::ptrdiff_t(drag_held_from_), out.end());
      out.push_back({{"type", "drag"}});
    }
    drag_held_ = false;
    set_holding(false);
    return out;
  });
}

// While held, the window takes every pointer and key event before the web view sees it.
bool WindowImpl::keep_input(GdkEvent* event) {
  if ((!holding_input_ && !drag_armed_ && !cover_cancel_) || !window_ || !event->any.window) return false;
  GdkWindow* own = gtk_widget_get_window(window_);
  if (!own || gdk_window_get_toplevel(event->any.window) != own) return false;
  const bool ends = (event->type == GDK_KEY_PRESS && event->key.keyval == GDK_KEY_Escape) ||
                    (event->type == GDK_BUTTON_PRESS && event->button.button == 3);
  if (!holding_input_ && cover_cancel_ && ends) {
    std::function<void()> cancel = cover_cancel_;
    set_cover_cancel(nullptr);
    post_to_main(std::move(cancel));
    return true;
  }
  // The pointer taken before the window mapped is the window's, also when its page has taken
  // its input by then (its drag is drawn here, and handed to the page at its release).
  if (event->type == GDK_MAP) {
    app_.hand_pointer_to(*this);
    return false;
  }
  if (!holding_input_) return false;
  auto at = [&](double x_root, double y_root, json& e) {
    int ox = 0, oy = 0;
    if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_get_origin(gw, &ox, &oy);
    e["x"] = x_root - ox;
    e["y"] = y_root - oy;
  };
  json e;
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      const auto& b = event->button;
      if (b.button != 1 && b.button != 3) return true;
      if (b.button == 3 && event->type == GDK_BUTTON_PRESS) return cancel_held();
      e["type"] = event->type == GDK_BUTTON_PRESS ? "press" : "release";
      e["button"] = b.button == 1 ? 0 : 2;
      at(b.x_root, b.y_root, e);
      break;
    }
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_SCROLL:
    case GDK_KEY_RELEASE:
      return true;
    case GDK_MOTION_NOTIFY: {
      e["type"] = "move";
      at(event->motion.x_root, event->motion.y_root, e);
      // Only where the pointer is now matters between two presses or releases.
      if (!held_input_.empty() && held_input_.back()["type"] == "move") held_input_.erase(held_input_.size() - 1);
      break;
    }
    case GDK_KEY_PRESS: {
      if (event->key.keyval == GDK_KEY_Escape) return cancel_held();
      const char* name = gdk_keyval_name(event->key.keyval);
      e["type"] = "key";
      e["key"] = name ? name : "";
      break;
    }
    default:
      return false;
  }
  held_input_.push_back(std::move(e));
  return true;
}

// Off the event's own dispatch: the cancel takes the window down, and with it the hold.
bool WindowImpl::cancel_held() {
  if (hold_cancel_) post_to_main(std::move(hold_cancel_));
  hold_cancel_ = nullptr;
  return true;
}

void hold_pointer(App& app, bool on) {
  if (auto* impl = dynamic_cast<AppImpl*>(&app)) impl->hold_pointer(on);
}

void AppImpl::hold_pointer(bool on) {
  post_to_main([this, on] {
    if (!on) return release_pointer();
    GdkDisplay* d = gdk_display_get_default();
    if (pointer_held_ || !d || !GDK_IS_X11_DISPLAY(d)) return;
    Display* dpy = GDK_DISPLAY_XDISPLAY(d);
    if (!pointer_filter_) gdk_window_add_filter(nullptr, filter_early_pointer, this);
    pointer_filter_ = true;
    const int got = XGrabPointer(dpy, DefaultRootWindow(dpy), False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                 GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (got != GrabSuccess) {
      std::cerr << "[overlay] the pointer is grabbed by another client (" << got << "): input before the overlay shows goes there" << std::endl;
      return;
    }
    pointer_held_ = true;
    pointer_target_.reset();
    early_pointer_.clear();
    // A window that never maps must not keep the user's pointer.
    pointer_hold_timer_ = g_timeout_add(3000, +[](gpointer self) -> gboolean {
      auto* app = static_cast<AppImpl*>(self);
      app->pointer_hold_timer_ = 0;
      app->release_pointer();
      return G_SOURCE_REMOVE;
    }, this);
  });
}

void AppImpl::release_pointer() {
  if (pointer_hold_timer_) g_source_remove(pointer_hold_timer_);
  pointer_hold_timer_ = 0;
  early_pointer_.clear();
  if (!pointer_held_) return;
  pointer_held_ = false;
  if (GdkDisplay* d = gdk_display_get_default(); d && GDK_IS_X11_DISPLAY(d)) {
    XUngrabPointer(GDK_DISPLAY_XDISPLAY(d), CurrentTime);
    XFlush(GDK_DISPLAY_XDISPLAY(d));
  }
}

// The grab's events come as core events, which GDK does not read: also those the server sent
// before it saw the grab go.
GdkFilterReturn AppImpl::filter_early_pointer(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* app = static_cast<AppImpl*>(self);
  const XEvent* e = static_cast<const XEvent*>(xevent);
  EarlyPointer p{};
  switch (e->type) {
    case ButtonPress:
    case ButtonRelease:
      p = {e->type == ButtonPress ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE, e->xbutton.button, e->xbutton.x_root,
           e->xbutton.y_root, guint32(e->xbutton.time)};
      break;
    case MotionNotify:
      p = {GDK_MOTION_NOTIFY, 0, e->xmotion.x_root, e->xmotion.y_root, guint32(e->xmotion.time)};
      break;
    default:
      return GDK_FILTER_CONTINUE;
  }
  if (auto target = app->pointer_target_.lock()) {
    app->give_pointer(*target, p);
  } else if (app->pointer_held_) {
    auto& list = app->early_pointer_;
    if (p.type == GDK_MOTION_NOTIFY && !list.empty() && list.back().type == GDK_MOTION_NOTIFY) list.pop_back();
    list.push_back(p);
  }
  return GDK_FILTER_REMOVE;
}

// One of the grab's events, as if the window had had it from the server.
void AppImpl::give_pointer(WindowImpl& w, const EarlyPointer& p) {
  GdkWindow* gw = w.window_ ? gtk_widget_get_window(w.window_) : nullptr;
  if (!gw) return;
  const double scale = std::max(1, gdk_window_get_scale_factor(gw));
  GdkEvent* ev = gdk_event_new(p.type);
  ev->any.window = GDK_WINDOW(g_object_ref(gw));
  if (p.type == GDK_MOTION_NOTIFY) {
    ev->motion.x_root = p.x / scale;
    ev->motion.y_root = p.y / scale;
    ev->motion.time = p.time;
  } else {
    ev->button.button = p.button;
    ev->button.x_root = p.x / scale;
    ev->button.y_root = p.y / scale;
    ev->button.time = p.time;
  }
  if (!w.take_drag_event(ev)) w.keep_input(ev);
  gdk_event_free(ev);
  // The grab lasts until the button it took down comes up.
  if (p.type == GDK_BUTTON_RELEASE) release_pointer();
}

void AppImpl::hand_pointer_to(WindowImpl& w) {
  if (!pointer_held_ || pointer_target_.lock()) return;
  GdkWindow* gw = w.window_ ? gtk_widget_get_window(w.window_) : nullptr;
  if (!gw) return;
  const int scale = std::max(1, gdk_window_get_scale_factor(gw));
  int ox = 0, oy = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  const int width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
  auto first_press = std::find_if(early_pointer_.begin(), early_pointer_.end(),
                                  [](const EarlyPointer& p) { return p.type == GDK_BUTTON_PRESS; });
  // The press belongs to the window under it: another monitor's may map next.
  if (first_press != early_pointer_.end()) {
    const double x = double(first_press->x) / scale - ox, y = double(first_press->y) / scale - oy;
    if (x < 0 || y < 0 || x >= width || y >= height) return;
  }
  std::vector<EarlyPointer> list = std::move(early_pointer_);
  early_pointer_.clear();
  pointer_target_ = w.shared_from_this();
  bool down = false;
  for (const EarlyPointer& p : list) {
    if (p.type == GDK_BUTTON_PRESS) down = true;
    if (p.type == GDK_BUTTON_RELEASE) down = false;
    give_pointer(w, p);
  }
  if (!down) release_pointer();
}

}  // namespace shell
