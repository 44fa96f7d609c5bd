// The shell's windows: one GTK window hosting one web view each, and the page's window operations.
#include <X11/extensions/Xrender.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#undef Status

#include <algorithm>
#include <iostream>
#include <vector>

#include "shell/app_impl.hpp"
#include "shell/args.hpp"

namespace shell {

void WindowImpl::map_now() {
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

// A web view draws nothing while its window is unmapped, so a window mapped once its page had run
// would still be blank until the page's next frame came through. Until then the view lives in an
// offscreen window of its size, where it draws; it moves into its own window with that frame kept
// for the window's first expose.
void WindowImpl::stage_view() {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  gtk_widget_get_size_request(GTK_WIDGET(view_), &view_request_w_, &view_request_h_);
  stage_ = gtk_offscreen_window_new();
  gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  gtk_container_add(GTK_CONTAINER(stage_), GTK_WIDGET(view_));
  gtk_widget_show(stage_);
}

void WindowImpl::unstage_view(bool mapping) {
  if (!stage_) return;
  // A window hidden meanwhile keeps no frame that would be stale by the time it is shown.
  if (mapping) paint_staged_background();
  GtkWidget* v = GTK_WIDGET(view_);
  g_object_ref(v);
  gtk_container_remove(GTK_CONTAINER(stage_), v);
  gtk_widget_set_size_request(v, view_request_w_, view_request_h_);
  gtk_container_add(GTK_CONTAINER(window_), v);
  g_object_unref(v);
  gtk_widget_destroy(stage_);
  stage_ = nullptr;
}

// The server paints a window's background the moment it maps, before this process has drawn
// anything there: with the view's frame as that background, the first picture of the window is the
// page, not the desktop behind it.
void WindowImpl::paint_staged_background() {
  GdkWindow* gw = gtk_widget_get_window(window_);
  GtkWidget* v = GTK_WIDGET(view_);
  if (!gw || !GDK_IS_X11_WINDOW(gw) || !gtk_widget_get_realized(v)) return;
  const int scale = std::max(1, gtk_widget_get_scale_factor(v));
  const int w = gtk_widget_get_allocated_width(v) * scale, h = gtk_widget_get_allocated_height(v) * scale;
  if (w <= 0 || h <= 0 || w > 32767 || h > 32767) return;
  GdkDisplay* gd = gdk_window_get_display(gw);
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  GdkVisual* visual = gdk_window_get_visual(gw);
  gdk_x11_display_error_trap_push(gd);
  Pixmap pm = XCreatePixmap(dpy, gdk_x11_window_get_xid(gw), unsigned(w), unsigned(h), unsigned(gdk_visual_get_depth(visual)));
  cairo_surface_t* surface = cairo_xlib_surface_create(dpy, pm, GDK_VISUAL_XVISUAL(visual), w, h);
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);
  // Under the view's frame, the colour its page starts on: a view with no frame yet draws nothing.
  const Rgba c = cfg_.background.value_or(Rgba{255, 255, 255, 255});
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
  cairo_paint(cr);
  gtk_widget_draw(v, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  XSetWindowBackgroundPixmap(dpy, gdk_x11_window_get_xid(gw), pm);
  XFreePixmap(dpy, pm);  // the window keeps its own reference
  staged_background_ = gdk_x11_display_error_trap_pop(gd) == 0;
}

// Once GTK has drawn, a kept background would only flash a stale frame on later exposures.
void WindowImpl::clear_staged_background() {
  if (!staged_background_) return;
  staged_background_ = false;
  GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  GdkDisplay* d = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(d);
  XSetWindowBackgroundPixmap(GDK_DISPLAY_XDISPLAY(d), gdk_x11_window_get_xid(gw), None);
  gdk_x11_display_error_trap_pop_ignored(d);
}

void WindowImpl::hold_show() {
  show_held_ = true;
  if (!show_asked_us_) show_asked_us_ = g_get_monotonic_time();
  if (drawn_wait_) return;
  // A page that never reports must not leave the window unseen.
  drawn_wait_ = g_timeout_add(kPageDrawnWaitMs, +[](gpointer self) -> gboolean {
    auto* w = static_cast<WindowImpl*>(self);
    w->drawn_wait_ = 0;
    std::cerr << "[startup] page drew no frame within " << kPageDrawnWaitMs << "ms — showing " << w->label() << std::endl;
    w->page_drawn();
    return G_SOURCE_REMOVE;
  }, this);
}

void WindowImpl::page_drawn() {
  if (drawn_) return;
  drawn_ = true;
  if (drawn_wait_) {
    g_source_remove(drawn_wait_);
    drawn_wait_ = 0;
  }
  if (window_) unstage_view(show_held_);
  if (!show_held_ || !window_) return;
  show_held_ = false;
  std::cerr << "[startup] page drawn — showing " << label()
            << " held=" << (g_get_monotonic_time() - show_asked_us_) / 1000 << "ms" << std::endl;
  map_now();
}

void WindowImpl::show() {
  call_on_main([this] {
    if (!window_) return;
    if (holding_show()) return hold_show();
    map_now();
  });
}

void WindowImpl::hide() {
  call_on_main([this] {
    if (!window_) return;
    show_held_ = false;
    set_holding(false);
    clear_staged_background();
    gtk_widget_hide(window_);
    // Captures photograph the screen right after a hide: make sure the unmap reached the server.
    GdkDisplay* d = gtk_widget_get_display(window_);
    gdk_display_flush(d);
    gdk_display_sync(d);
  });
}

void WindowImpl::minimize() {
  call_on_main([this] {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  });
}

void WindowImpl::unminimize() {
  call_on_main([this] {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  });
}

void WindowImpl::set_focus() {
  call_on_main([this] {
    if (!window_) return;
    if (holding_show()) return;  // the held show presents it
    guint32 ts = GDK_CURRENT_TIME;
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (gw && GDK_IS_X11_WINDOW(gw)) ts = gdk_x11_get_server_time(gw);
    gtk_window_present_with_time(GTK_WINDOW(window_), ts);
  });
}

void WindowImpl::toggle_maximize() {
  call_on_main([this] {
    if (!window_) return;
    if (gtk_window_is_maximized(GTK_WINDOW(window_)))
      gtk_window_unmaximize(GTK_WINDOW(window_));
    else
      gtk_window_maximize(GTK_WINDOW(window_));
  });
}

void WindowImpl::destroy() {
  call_on_main([this] {
    if (window_) gtk_widget_destroy(window_);
  });
}

bool WindowImpl::is_visible() const {
  return call_on_main_result<bool>([this] { return window_ && gtk_widget_get_visible(window_); });
}

bool WindowImpl::is_focused() const {
  return call_on_main_result<bool>([this] { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); });
}

bool WindowImpl::is_minimized() const {
  return call_on_main_result<bool>([this] {
    GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
  });
}

bool WindowImpl::is_maximized() const {
  return call_on_main_result<bool>([this] { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); });
}

void WindowImpl::eval_js(const std::string& script) {
  auto run = [self = shared_from_this(), script] {
    if (self->view_)
      webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  if (on_main_thread())
    run();
  else
    post_to_main(run);
}

namespace {
constexpr const char* kGone = "the window is closed";

// Logical pixels of a physical value, rounded down also for negative positions.
int to_logical(int64_t physical, int scale) {
  int64_t q = physical / scale;
  if (physical % scale != 0 && physical < 0) --q;
  return static_cast<int>(q);
}
}  // namespace

vorn::Status WindowImpl::set_outer_position(int32_t x, int32_t y) {
  return call_on_main_result<vorn::Status>([&]() -> vorn::Status {
    if (!window_) return vorn::err(kGone);
    int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    gtk_window_move(GTK_WINDOW(window_), to_logical(x, scale), to_logical(y, scale));
    return {};
  });
}

vorn::Status WindowImpl::set_inner_size(uint32_t width, uint32_t height) {
  return call_on_main_result<vorn::Status>([&]() -> vorn::Status {
    if (!window_) return vorn::err(kGone);
    int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    int w = std::max(1, to_logical(width, scale)), h = std::max(1, to_logical(height, scale));
    // A window that is not resizable keeps the size its content asks for.
    if (!cfg_.resizable) {
      view_request_w_ = w;
      view_request_h_ = h;
    }
    // A staged view is drawn at the size it will have.
    if (!cfg_.resizable || stage_) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    return {};
  });
}

vorn::Result<std::pair<uint32_t, uint32_t>> WindowImpl::inner_size() const {
  using Size = vorn::Result<std::pair<uint32_t, uint32_t>>;
  return call_on_main_result<Size>([&]() -> Size {
    if (!window_ || !view_) return vorn::err(kGone);
    int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    int w = 0, h = 0;
    if (gtk_widget_get_mapped(GTK_WIDGET(view_))) {
      w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
      h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    } else {
      gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    }
    return std::make_pair(static_cast<uint32_t>(std::max(w, 0) * scale), static_cast<uint32_t>(std::max(h, 0) * scale));
  });
}

vorn::Status WindowImpl::try_show() {
  return call_on_main_result<vorn::Status>([&]() -> vorn::Status {
    if (!window_) return vorn::err(kGone);
    show();
    return {};
  });
}

vorn::Status WindowImpl::try_focus() {
  return call_on_main_result<vorn::Status>([&]() -> vorn::Status {
    if (!window_) return vorn::err(kGone);
    set_focus();
    return {};
  });
}

vorn::Status WindowImpl::post_destroy() {
  post_to_main([self = shared_from_this()] {
    if (self->window_) gtk_widget_destroy(self->window_);
  });
  return {};
}

void WindowImpl::drop_underlay() {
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
  // A page that never reports its frame must not stay covered for long.
  underlay_timer_ = g_timeout_add(2000, +[](gpointer self) -> gboolean {
    auto* w = static_cast<WindowImpl*>(self);
    w->underlay_timer_ = 0;
    w->drop_underlay();
    if (w->window_) gtk_widget_queue_draw(w->window_);
    return G_SOURCE_REMOVE;
  }, this);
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
      underlay_pixmap_w_ = width;
      underlay_pixmap_h_ = height;
    }
    XRenderPictureAttributes pa{};
    pa.subwindow_mode = IncludeInferiors;  // what is on screen, windows included
    Picture from = XRenderCreatePicture(dpy, root, root_format, CPSubwindowMode, &pa);
    Picture to = XRenderCreatePicture(dpy, underlay_pixmap_, format, 0, nullptr);
    XRenderComposite(dpy, PictOpSrc, from, None, to, x, y, 0, 0, 0, 0, width, height);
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
  if (GdkDisplay* d = gdk_display_get_default(); d && GDK_IS_X11_DISPLAY(d)) {
    gdk_x11_display_error_trap_push(d);
    XFreePixmap(GDK_DISPLAY_XDISPLAY(d), underlay_pixmap_);
    gdk_x11_display_error_trap_pop_ignored(d);
  }
  underlay_pixmap_ = 0;
}

void WindowImpl::set_holding(bool on) {
  if (on != holding_input_) app_.input_holds_ += on ? 1 : -1;
  holding_input_ = on;
  held_input_ = json::array();
}

void WindowImpl::hold_input() {
  call_on_main([this] { set_holding(true); });
}

json WindowImpl::take_held_input() {
  return call_on_main_result<json>([this] {
    json out = std::move(held_input_);
    set_holding(false);
    return out;
  });
}

// While held, the window takes every pointer and key event before the web view sees it.
bool WindowImpl::keep_input(GdkEvent* event) {
  if (!holding_input_ || !window_ || !event->any.window) return false;
  GdkWindow* own = gtk_widget_get_window(window_);
  if (!own || gdk_window_get_toplevel(event->any.window) != own) return false;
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

void WindowImpl::reveal_content() {
  post_to_main([self = shared_from_this()] {
    if (!self->underlay_surface_) return;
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

bool WindowImpl::from_own_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!uri) return false;
  std::string u(uri);
  return u.rfind(std::string(kOrigin) + "/", 0) == 0;
}

static std::string label_script(const std::string& label) {
  return "Object.defineProperty(window,'__VORN_LABEL__',{value:" + json(label).dump() +
         ",writable:false,configurable:false});";
}

void WindowImpl::close() {
  call_on_main([this] {
    if (!window_) return;
    WindowEvent ev{WindowEventKind::CloseRequested};
    app_.window_event(*this, ev);
    if (!ev.prevent_close) gtk_widget_destroy(window_);
  });
}

void WindowImpl::build(WebKitWebContext* ctx, bool automation, WebKitWebView* related) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(label_script(cfg_.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vorn", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::vorn",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     auto* w = static_cast<WindowImpl*>(self);
                     w->app_.on_message(*w, value, reply);
                     return TRUE;
                   }),
                   this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef VORN_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif

  // A related view shares the main window's web process, so a later window costs no new process.
  if (related)
    // (it also takes the related view's automation setting).
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                         "settings", settings, nullptr));
  else
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                         "settings", settings, "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);

  // Only the embedded pages: every other navigation and every new window is refused.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                       WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                       WebKitURIRequest* r = webkit_navigation_action_get_request(action);
                       std::string uri = webkit_uri_request_get_uri(r) ? webkit_uri_request_get_uri(r) : "";
                       if (uri.rfind(std::string(kOrigin) + "/", 0) != 0) {
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                     }
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // No menu of the web view's own (open or save an image elsewhere, copy its address); a text
  // field keeps its editing entries.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer) -> gboolean {
                     if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
                     std::vector<WebKitContextMenuItem*> drop;
                     for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
                       auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
                       switch (webkit_context_menu_item_get_stock_action(item)) {
                         case WEBKIT_CONTEXT_MENU_ACTION_CUT:
                         case WEBKIT_CONTEXT_MENU_ACTION_COPY:
                         case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                         case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
                         case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                           break;
                         default:
                           if (!webkit_context_menu_item_is_separator(item)) drop.push_back(item);
                       }
                     }
                     for (auto* item : drop) webkit_context_menu_remove(menu, item);
                     return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
                   }),
                   nullptr);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
                     webkit_permission_request_deny(r);
                     return TRUE;
                   }),
                   nullptr);
  // The page's web process ended (killed, out of memory): the window would stay without a page and
  // every event to it would be lost. Its listeners went with it; the page loads again, and events
  // for it wait until the new page listens, as at start-up.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
                     auto* w = static_cast<WindowImpl*>(self);
                     const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED               ? "crashed"
                                       : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                                            : "ended";
                     std::cerr << "[shell] web process ended window=" << w->label() << " reason=" << why
                               << " — loading the page again" << std::endl;
                     w->subscriptions.clear();
                     w->page_restarting = true;
                     std::string url = std::string(kOrigin) + "/" + (w->config().url.empty() ? "index.html" : w->config().url);
                     webkit_web_view_load_uri(view, url.c_str());
                   }),
                   this);
  if (!cfg_.zoom_hotkeys) {
    // The web view has no zoom keys of its own in GTK; nothing to switch off beyond a fixed level.
    webkit_web_view_set_zoom_level(view_, 1.0);
  }
  if (cfg_.background) {
    const Rgba& c = *cfg_.background;
    GdkRGBA colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view_, &colour);
  } else if (cfg_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }

  window_ = gtk_application_window_new(app_.gtk_app());
  gtk_window_set_title(GTK_WINDOW(window_), cfg_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), cfg_.width, cfg_.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), cfg_.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), cfg_.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window_), cfg_.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), cfg_.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), cfg_.focus);
  if (cfg_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  // While the still image covers the window, it is the whole frame: the web view under it is not
  // drawn (at 4K that alone uploads 33 MB per frame).
  g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                     auto* w = static_cast<WindowImpl*>(self);
                     if (w->staged_background_)
                       post_to_main([self = w->shared_from_this()] { self->clear_staged_background(); });
                     if (!w->underlay_surface_) return FALSE;
                     w->paint_underlay(cr);
                     // The page goes on drawing under the cover once the cover is on screen; until
                     // then its own repaint of a large view holds nothing up.
                     if (w->view_ && !gtk_widget_get_child_visible(GTK_WIDGET(w->view_)))
                       post_to_main([self = w->shared_from_this()] {
                         if (self->view_ && self->underlay_surface_) gtk_widget_set_child_visible(GTK_WIDGET(self->view_), TRUE);
                       });
                     return TRUE;
                   }),
                   this);
  if (cfg_.background) {
    // Painted under the web view; without it an app-paintable window shows undefined pixels.
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       const Rgba& c = *static_cast<WindowImpl*>(self)->cfg_.background;
                       cairo_save(cr);
                       cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                       cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
                       cairo_paint(cr);
                       cairo_restore(cr);
                       return FALSE;
                     }),
                     this);
  }
  if (cfg_.all_workspaces) gtk_window_stick(GTK_WINDOW(window_));
  if (cfg_.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  if (!cfg_.minimizable || !cfg_.maximizable || !cfg_.closable) {
    // With GDK_FUNC_ALL set, the other bits name what the window manager must not offer.
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                       const WindowConfig& c = static_cast<WindowImpl*>(self)->cfg_;
                       int off = (c.minimizable ? 0 : GDK_FUNC_MINIMIZE) | (c.maximizable ? 0 : GDK_FUNC_MAXIMIZE) |
                                 (c.closable ? 0 : GDK_FUNC_CLOSE);
                       if (GdkWindow* gw = gtk_widget_get_window(widget))
                         gdk_window_set_functions(gw, static_cast<GdkWMFunction>(GDK_FUNC_ALL | off));
                     }),
                     this);
  }
  if (cfg_.x && cfg_.y) gtk_window_move(GTK_WINDOW(window_), *cfg_.x, *cfg_.y);
  const auto& icon = app_.manifest().default_icon_rgba;
  if (icon.size() == 32 * 32 * 4) {
    GBytes* b = g_bytes_new(icon.data(), icon.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(GTK_WINDOW(window_), pb);
    g_object_unref(pb);
    g_bytes_unref(b);
  }
  gtk_widget_show(GTK_WIDGET(view_));
  if (cfg_.visible && holding_show())
    stage_view();
  else
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<WindowImpl*>(self);
                     WindowEvent ev{WindowEventKind::CloseRequested};
                     w->app_.window_event(*w, ev);
                     // A window that may not be closed only lets the hook hear the request.
                     return ev.prevent_close || !w->cfg_.closable ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<WindowImpl*>(self);
                     w->set_holding(false);
                     w->drop_underlay();
                     w->free_underlay_pixmap();
                     WindowEvent ev{WindowEventKind::Destroyed};
                     w->app_.window_event(*w, ev);
                     if (w->drawn_wait_) g_source_remove(w->drawn_wait_);
                     w->drawn_wait_ = 0;
                     if (w->stage_) gtk_widget_destroy(w->stage_);
                     w->stage_ = nullptr;
                     w->window_ = nullptr;
                     w->view_ = nullptr;
                     w->app_.forget_window(w);
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<WindowImpl*>(self);
                     WindowEvent ev{WindowEventKind::Focused};
                     w->app_.window_event(*w, ev);
                     return FALSE;
                   }),
                   this);

  std::string url = std::string(kOrigin) + "/" + (cfg_.url.empty() ? "index.html" : cfg_.url);
  webkit_web_view_load_uri(view_, url.c_str());
  if (cfg_.visible && holding_show()) {
    // Realized but unmapped: the web view lays out and runs its page before it is seen.
    gtk_widget_realize(window_);
    hold_show();
  } else if (cfg_.visible) {
    gtk_widget_show(window_);
    if (cfg_.focus) gtk_window_present(GTK_WINDOW(window_));
  }
}

Window* AppImpl::window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<Window*> AppImpl::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<Window*> out;
  for (auto& [_, w] : windows_) out.push_back(w.get());
  return out;
}

vorn::Result<Window*> AppImpl::create_window(const WindowConfig& config) {
  return call_on_main_result<vorn::Result<Window*>>([&]() -> vorn::Result<Window*> {
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.count(config.label)) return vorn::err("a window with label `" + config.label + "` already exists");
    }
    auto w = std::make_shared<WindowImpl>(*this, config);
    {
      std::lock_guard lock(windows_mutex_);
      windows_[config.label] = w;
    }
    WebKitWebView* related = nullptr;
    if (config.label != "main") {
      std::lock_guard lock(windows_mutex_);
      auto main = windows_.find("main");
      if (main != windows_.end()) related = main->second->view_;
    }
    w->build(context_, impl_.automation, related);
    return static_cast<Window*>(w.get());
  });
}

WindowRef AppImpl::window_ref(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : WindowRef(it->second);
}

std::vector<WindowRef> AppImpl::window_refs() {
  std::lock_guard lock(windows_mutex_);
  std::vector<WindowRef> out;
  for (auto& [_, w] : windows_) out.push_back(w);
  return out;
}

vorn::Result<WindowRef> AppImpl::create_window_ref(const WindowConfig& config) {
  return call_on_main_result<vorn::Result<WindowRef>>([&]() -> vorn::Result<WindowRef> {
    auto made = create_window(config);
    if (!made) return vorn::err(made.error());
    WindowRef ref = window_ref(config.label);
    if (!ref) return vorn::err("the window closed while it was built");
    return ref;
  });
}

bool AppImpl::handle_window_op(const std::string& op, Request& req) {
  std::string label = ArgReader(req).opt_text("label").value_or(req.window_label);
  auto* w = dynamic_cast<WindowImpl*>(window(label));
  if (!w) {
    req.responder.reject("window not found: " + label);
    return true;
  }
  GtkWindow* gw = w->gtk_window();
  json out = nullptr;
  if (op == "show") w->show();
  else if (op == "hide") w->hide();
  else if (op == "minimize") w->minimize();
  else if (op == "unminimize") w->unminimize();
  else if (op == "set_focus") w->set_focus();
  else if (op == "toggle_maximize" || op == "internal_toggle_maximize") w->toggle_maximize();
  else if (op == "close") w->close();
  else if (op == "is_visible") out = w->is_visible();
  else if (op == "is_focused") out = w->is_focused();
  else if (op == "is_minimized") out = w->is_minimized();
  else if (op == "is_maximized") out = w->is_maximized();
  else if (op == "is_decorated") out = static_cast<bool>(gtk_window_get_decorated(gw));
  else if (op == "is_resizable") out = static_cast<bool>(gtk_window_get_resizable(gw));
  else if (op == "title") out = gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "";
  else if (op == "scale_factor") out = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
  else if (op == "inner_size" || op == "outer_size") {
    int width = 0, height = 0;
    if (op == "inner_size") {
      width = gtk_widget_get_allocated_width(w->web_view());
      height = gtk_widget_get_allocated_height(w->web_view());
    } else {
      gtk_window_get_size(gw, &width, &height);
    }
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
    out = {{"width", width * scale}, {"height", height * scale}};
  } else if (op == "outer_position" || op == "inner_position") {
    int x = 0, y = 0;
    gtk_window_get_position(gw, &x, &y);
    out = {{"x", x}, {"y", y}};
  } else if (op == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gw));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int px = 0, py = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &px, &py);
    gtk_window_begin_move_drag(gw, 1, px, py, GDK_CURRENT_TIME);
  } else {
    return false;
  }
  req.responder.resolve(out);
  return true;
}

void AppImpl::window_event(WindowImpl& w, WindowEvent& ev) {
  if (impl_.window_handler) run_guarded("window event", [&] { impl_.window_handler(w, ev); });
}

void AppImpl::forget_window(WindowImpl* w) {
  std::shared_ptr<WindowImpl> doomed;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(w->label());
    if (it != windows_.end() && it->second.get() == w) {
      doomed = std::move(it->second);
      windows_.erase(it);
    }
  }
  // Released on a later turn: GTK may still be inside this window's signal handlers. Holders of
  // a handle keep the object; its operations then find no window and do nothing.
  if (doomed) post_to_main([d = std::move(doomed)] {});
}

}  // namespace shell
