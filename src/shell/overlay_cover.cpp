// The overlay's server-side cover (a still of the frozen desktop drawn by the X server) and the input it keeps for the page.
#include <X11/extensions/Xrender.h>
#include <cairo-xlib.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#undef Status

#include <algorithm>
#include <iostream>
#include <unordered_map>
#include <vector>

#include "shell/app_impl.hpp"
#include "shell/args.hpp"
#include "shell/overlay_cover.hpp"
#include "shell/pointer_hold.hpp"

namespace shell {

namespace {
// Windows whose page is drawn over their cover, and where (main thread only).
std::unordered_map<const WindowImpl*, PagePart>& pages_over_cover() {
  static std::unordered_map<const WindowImpl*, PagePart> map;
  return map;
}
}  // namespace

const PagePart* page_over_cover(const WindowImpl& window) {
  auto it = pages_over_cover().find(&window);
  return it == pages_over_cover().end() ? nullptr : &it->second;
}

void reveal_page(Window& window, const PagePart* over_cover) {
  if (auto* impl = dynamic_cast<WindowImpl*>(&window)) {
    if (over_cover)
      pages_over_cover()[impl] = *over_cover;
    else
      pages_over_cover().erase(impl);
  }
  window.reveal_content();
}

void WindowImpl::drop_underlay() {
  pages_over_cover().erase(this);
  if (underlay_timer_) g_source_remove(underlay_timer_);
  underlay_timer_ = 0;
  if (underlay_surface_) cairo_surface_destroy(underlay_surface_);
  underlay_surface_ = nullptr;
  if (underlay_background_) {
    underlay_background_ = false;
    GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (gw && GDK_IS_X11_WINDOW(gw)) {
      GdkDisplay* d = gdk_window_get_display(gw);
      gdk_x11_display_error_trap_push(d);
      XSetWindowBackgroundPixmap(GDK_DISPLAY_XDISPLAY(d), gdk_x11_window_get_xid(gw), None);
      gdk_x11_display_error_trap_pop_ignored(d);
    }
  }
  if (view_) gtk_widget_set_child_visible(GTK_WIDGET(view_), TRUE);
  underlay_.reset();
}

void WindowImpl::arm_underlay_timer() {
  // A page that never reports its frame must not stay covered for long. A drag held down keeps
  // the cover, and the rectangle drawn over it, until its release; the page then has its time
  // again to draw what the drag ended in.
  static GSourceFunc const held = +[](gpointer self) -> gboolean {
    auto* w = static_cast<WindowImpl*>(self);
    if (w->drag_active_) return G_SOURCE_CONTINUE;
    w->underlay_timer_ = 0;
    w->arm_underlay_timer();
    return G_SOURCE_REMOVE;
  };
  static GSourceFunc const fire = +[](gpointer self) -> gboolean {
    auto* w = static_cast<WindowImpl*>(self);
    w->underlay_timer_ = 0;
    if (w->drag_active_) {
      w->underlay_timer_ = g_timeout_add(50, held, self);
      return G_SOURCE_REMOVE;
    }
    w->drop_underlay();
    if (w->window_) gtk_widget_queue_draw(w->window_);
    return G_SOURCE_REMOVE;
  };
  underlay_timer_ = g_timeout_add(2000, fire, this);
}

void WindowImpl::set_underlay(std::shared_ptr<const Underlay> underlay) {
  call_on_main([&] {
    drop_underlay();
    if (window_) gtk_widget_queue_draw(window_);
    if (!window_ || !underlay || underlay->width == 0 || underlay->height == 0 ||
        underlay->argb.size() < std::size_t(underlay->width) * underlay->height * 4)
      return;
    underlay_ = std::move(underlay);
    // The surface borrows the pixels, which underlay_ keeps alive as long as it.
    underlay_surface_ = cairo_image_surface_create_for_data(const_cast<uint8_t*>(underlay_->argb.data()),
                                                            CAIRO_FORMAT_ARGB32, int(underlay_->width),
                                                            int(underlay_->height), int(underlay_->width) * 4);
    arm_underlay_timer();
  });
}

vorn::Status WindowImpl::set_screen_underlay(int32_t x, int32_t y, uint32_t width, uint32_t height, Rgba dim) {
  return call_on_main_result<vorn::Status>([&]() -> vorn::Status {
    drop_underlay();
    if (!window_) return vorn::err(kGone);
    gtk_widget_queue_draw(window_);
    GdkDisplay* gd = gtk_widget_get_display(window_);
    if (!GDK_IS_X11_DISPLAY(gd)) return vorn::err("not an X11 display");
    if (width == 0 || height == 0 || width > 32767 || height > 32767) return vorn::err("bad underlay size");
    gtk_widget_realize(window_);
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return vorn::err("not an X11 window");
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    const int screen = DefaultScreen(dpy);
    ::Window root = RootWindow(dpy, screen);
    Visual* visual = GDK_VISUAL_XVISUAL(gdk_window_get_visual(gw));
    const int depth = gdk_visual_get_depth(gdk_window_get_visual(gw));
    XRenderPictFormat* root_format = XRenderFindVisualFormat(dpy, DefaultVisual(dpy, screen));
    XRenderPictFormat* format = XRenderFindVisualFormat(dpy, visual);
    if (!root_format || !format) return vorn::err("no render format for the screen");

    gdk_x11_display_error_trap_push(gd);
    // Kept between sessions: a fresh server-side image of a large screen costs more than its copy.
    if (underlay_pixmap_ && (underlay_pixmap_w_ != width || underlay_pixmap_h_ != height)) free_underlay_pixmap();
    if (!underlay_pixmap_) {
      underlay_pixmap_ = XCreatePixmap(dpy, root, width, height, unsigned(depth));
      clear_pixmap_ = XCreatePixmap(dpy, root, width, height, unsigned(depth));
      underlay_pixmap_w_ = width;
      underlay_pixmap_h_ = height;
    }
    XRenderPictureAttributes pa{};
    pa.subwindow_mode = IncludeInferiors;  // what is on screen, windows included
    Picture from = XRenderCreatePicture(dpy, root, root_format, CPSubwindowMode, &pa);
    Picture clear = XRenderCreatePicture(dpy, clear_pixmap_, format, 0, nullptr);
    Picture to = XRenderCreatePicture(dpy, underlay_pixmap_, format, 0, nullptr);
    // One read of the screen: the undimmed copy a drag shows inside its rectangle is the cover's source.
    XRenderComposite(dpy, PictOpSrc, from, None, clear, x, y, 0, 0, 0, 0, width, height);
    XRenderComposite(dpy, PictOpSrc, clear, None, to, 0, 0, 0, 0, 0, 0, width, height);
    XRenderFreePicture(dpy, clear);
    // The server keeps the tint in 8 bits, premultiplied: the nearest of each, so that the cover is
    // within one step of the page's own dim layer.
    auto premul = [&](unsigned c) { return static_cast<unsigned short>((c * dim.a + 127) / 255 * 257); };
    XRenderColor tint{premul(dim.r), premul(dim.g), premul(dim.b), static_cast<unsigned short>(dim.a * 257)};
    XRenderFillRectangle(dpy, PictOpOver, to, &tint, 0, 0, width, height);
    XRenderFreePicture(dpy, from);
    XRenderFreePicture(dpy, to);
    // The server paints it the moment the window maps, before this process draws anything.
    XSetWindowBackgroundPixmap(dpy, gdk_x11_window_get_xid(gw), underlay_pixmap_);
    if (gdk_x11_display_error_trap_pop(gd) != 0) {
      free_underlay_pixmap();
      return vorn::err("the X server refused the screen copy");
    }
    underlay_background_ = true;
    underlay_surface_ = cairo_xlib_surface_create(dpy, underlay_pixmap_, visual, int(width), int(height));
    gtk_widget_set_child_visible(GTK_WIDGET(view_), FALSE);
    arm_underlay_timer();
    return {};
  });
}

void WindowImpl::free_underlay_pixmap() {
  if (!underlay_pixmap_) return;
  // The drag's sources borrow both pixmaps.
  free_drag_window();
  if (GdkDisplay* d = gdk_display_get_default(); d && GDK_IS_X11_DISPLAY(d)) {
    gdk_x11_display_error_trap_push(d);
    XFreePixmap(GDK_DISPLAY_XDISPLAY(d), underlay_pixmap_);
    if (clear_pixmap_) XFreePixmap(GDK_DISPLAY_XDISPLAY(d), clear_pixmap_);
    gdk_x11_display_error_trap_pop_ignored(d);
  }
  underlay_pixmap_ = 0;
  clear_pixmap_ = 0;
}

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

json WindowImpl::take_held_input() {
  return call_on_main_result<json>([this] {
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
  if (!holding_input_ || !window_ || !event->any.window) return false;
  GdkWindow* own = gtk_widget_get_window(window_);
  if (!own || gdk_window_get_toplevel(event->any.window) != own) return false;
  if (event->type == GDK_MAP) {
    app_.hand_pointer_to(*this);
    return false;
  }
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

void WindowImpl::reveal_content() {
  post_to_main([self = shared_from_this()] {
    // The page's frame is up: it takes its input now, or it never will.
    if (self->holding_input_) self->bound_hold(5000);
    if (!self->underlay_surface_) return;
    if (const PagePart* part = page_over_cover(*self)) {
      // A page that draws is no page that never reports: the cover stays until it has the desktop.
      if (self->underlay_timer_) g_source_remove(self->underlay_timer_);
      self->underlay_timer_ = 0;
      if (self->view_) gtk_widget_set_child_visible(GTK_WIDGET(self->view_), TRUE);
      // Under a drag's own window nothing of it would show: its unmap draws the page anyway.
      if (self->window_ && !self->drag_mapped_)
        gtk_widget_queue_draw_area(self->window_, part->x, part->y, part->width, part->height);
      return;
    }
    self->drop_underlay();
    if (self->window_) gtk_widget_queue_draw(self->window_);
  });
}

void WindowImpl::paint_underlay(cairo_t* cr) {
  if (!underlay_surface_) return;
  int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  cairo_surface_set_device_scale(underlay_surface_, scale, scale);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, underlay_surface_, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace shell
