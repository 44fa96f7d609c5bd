// The shell's windows: their registry and the page's window operations.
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

// Records in hidden_at_ where a decorated window stands, for restore_place to use at the next
// show. An unmapped, maximised, minimised or fullscreen window is not recorded, as its geometry
// then is no place to go back to; an earlier record is left as it was.
void WindowImpl::keep_place_for_show() {
  // Borderless windows (the overlays) are placed by the program itself, over whole monitors.
  if (!gtk_window_get_decorated(GTK_WINDOW(window_))) return;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk || !gtk_widget_get_mapped(window_) || gtk_window_is_maximized(GTK_WINDOW(window_))) return;
  if (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN)) return;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  // Only the width and height of the frame extents are kept. The position is read again from GTK
  // because restore_place hands it to gtk_window_move, which works in the same terms.
  gtk_window_get_position(GTK_WINDOW(window_), &frame.x, &frame.y);
  hidden_at_ = frame;
}

// Back where it was, moved only as far as it takes to be whole on that monitor's work area.
void WindowImpl::restore_place() {
  // A visible window is left where it is. The record is used once: it is cleared before the move,
  // so a later show without a new hide moves nothing.
  if (!hidden_at_ || gtk_widget_get_visible(window_)) return;
  GdkRectangle f = *hidden_at_;
  hidden_at_.reset();
  GdkDisplay* display = gtk_widget_get_display(window_);
  // The monitor is picked by the middle of the old frame, so a window that straddled two goes to
  // the one nearest its centre.
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, f.x + f.width / 2, f.y + f.height / 2)) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // With a work area from 0 to 1920 and a frame 800 wide at 1500, min gives 1120 and max keeps
    // it. A frame wider than the area ends at area.x, so its left edge stays in view.
    f.x = std::max(area.x, std::min(f.x, area.x + area.width - f.width));
    f.y = std::max(area.y, std::min(f.y, area.y + area.height - f.height));
  }
  gtk_window_move(GTK_WINDOW(window_), f.x, f.y);
}

// The place is restored before the widget is shown, because restore_place does nothing once the
// window is visible.
void WindowImpl::map_now() {
  restore_place();
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void WindowImpl::show() {
  call_on_main([this] {
    if (!window_) return;
    // While the show is being held the window must not be mapped here; hold_show takes the request
    // over.
    if (holding_show()) return hold_show();
    map_now();
  });
}

// Drops every state tied to the window being on screen before unmapping it: a held show, the
// keyboard guard with its timer, held input, a region drag and the staged background.
void WindowImpl::hide() {
  call_on_main([this] {
    if (!window_) return;
    show_held_ = false;
    keep_keyboard_ = false;
    if (refocus_timer_) g_source_remove(refocus_timer_);
    refocus_timer_ = 0;
    set_holding(false);
    drop_region_drag();
    clear_staged_background();
    // Has to come before gtk_widget_hide, since a window that is no longer mapped is not recorded.
    keep_place_for_show();
    gtk_widget_hide(window_);
    // Captures photograph the screen right after a hide: make sure the unmap reached the server.
    GdkDisplay* d = gtk_widget_get_display(window_);
    gdk_display_flush(d);
    // The sync waits until the server has handled all requests sent so far, while a flush alone
    // only sends them.
    gdk_display_sync(d);
  });
}

void WindowImpl::keep_keyboard(bool on) {
  call_on_main([this, on] {
    if (!window_) return;
    keep_keyboard_ = on;
    // Switching off also cancels a check that keyboard_lost has already scheduled. The id is
    // zeroed with it, because a non-zero id means a check is pending.
    if (!on && refocus_timer_) g_source_remove(refocus_timer_), refocus_timer_ = 0;
  });
}

// Schedules one check 80 ms ahead. Further losses in that time add no second timer, because
// refocus_timer_ is still set.
void WindowImpl::keyboard_lost() {
  if (!keep_keyboard_ || !window_ || !gtk_widget_get_visible(window_) || refocus_timer_) return;
  // Looked at a moment later: the focus may only be passing to another of the program's windows
  // (the next monitor's overlay, a dialog the page opened), which keep it.
  refocus_timer_ = g_timeout_add(80, +[](gpointer self) -> gboolean {
    auto* w = static_cast<WindowImpl*>(self);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first. A stale id would
    // make hide remove a source that no longer exists and would block later checks.
    w->refocus_timer_ = 0;
    // Tested again because the window may have been hidden or destroyed, or the guard switched
    // off, during the delay.
    if (!w->keep_keyboard_ || !w->window_ || !gtk_widget_get_visible(w->window_)) return G_SOURCE_REMOVE;
    GList* tops = gtk_window_list_toplevels();
    bool ours = false;
    for (GList* l = tops; l; l = l->next)
      if (gtk_window_is_active(GTK_WINDOW(l->data))) ours = true;
    // Only the list itself belongs to the caller; the windows in it are not referenced.
    g_list_free(tops);
    if (ours) return G_SOURCE_REMOVE;
    guint32 ts = GDK_CURRENT_TIME;
    GdkWindow* gw = gtk_widget_get_window(w->window_);
    // Window managers may ignore a focus request that carries no time or an old one, so a fresh
    // time is fetched from the X server.
    if (gw && GDK_IS_X11_WINDOW(gw)) ts = gdk_x11_get_server_time(gw);
    std::cerr << "[overlay/focus] " << w->cfg_.label << " takes the keyboard back from a window mapped over the session" << std::endl;
    gtk_window_present_with_time(GTK_WINDOW(w->window_), ts);
    return G_SOURCE_REMOVE;
  }, this);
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

// Runs at once on the main thread, otherwise on a later turn of the main loop. The closure owns
// the window object and a copy of the script, so both outlive the caller, and a view that is gone
// by then makes it a no-op. Script errors are not reported.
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

// Unlike the overload above, this one is queued even when called on the main thread, so `lost`
// never runs inside the call itself. It runs once if the view is gone or the evaluation ends in an
// error, and not at all on success.
void WindowImpl::eval_js(const std::string& script, std::function<void()> lost) {
  struct Call {
    std::function<void()> lost;
  };
  post_to_main([self = shared_from_this(), script, lost = std::move(lost)]() mutable {
    if (!self->view_) {
      lost();
      return;
    }
    webkit_web_view_evaluate_javascript(
        self->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer data) {
          // Takes back the Call allocated below, so it is freed on success and on failure alike.
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
          if (value) g_object_unref(value);
          if (!error) return;
          g_error_free(error);
          call->lost();
        },
        new Call{std::move(lost)});
  });
}

namespace {
// Logical pixels of a physical value, rounded down also for negative positions.
int to_logical(int64_t physical, int scale) {
  // Division truncates toward zero, so negative values with a remainder need one step more: at
  // scale 2, -3 gives -1 and then -2, while 3 gives 1.
  int64_t q = physical / scale;
  if (physical % scale != 0 && physical < 0) --q;
  return static_cast<int>(q);
}
}  // namespace

vorn::Status WindowImpl::set_outer_position(int32_t x, int32_t y) {
  return call_on_main_result<vorn::Status>([&]() -> vorn::Status {
    if (!window_) return vorn::err(kGone);
    // The lower bound of 1 keeps the divisor in to_logical from being zero.
    int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    hidden_at_.reset();  // a place asked for wins over the one it was hidden at
    gtk_window_move(GTK_WINDOW(window_), to_logical(x, scale), to_logical(y, scale));
    return {};
  });
}

vorn::Status WindowImpl::set_inner_size(uint32_t width, uint32_t height) {
  return call_on_main_result<vorn::Status>([&]() -> vorn::Status {
    if (!window_) return vorn::err(kGone);
    int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    // A size of 0, or of 1 at scale 2, rounds down to 0; it is raised to 1 because GTK does not
    // accept an empty window size.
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
    // An unmapped view may not have been given its size yet, so the window's own size stands in
    // for it.
    if (gtk_widget_get_mapped(GTK_WIDGET(view_))) {
      w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
      h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    } else {
      gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    }
    // Back to physical pixels: a logical width of 640 at scale 2 is answered as 1280.
    return std::make_pair(static_cast<uint32_t>(std::max(w, 0) * scale), static_cast<uint32_t>(std::max(h, 0) * scale));
  });
}

vorn::Status WindowImpl::try_show() {
  return call_on_main_result<vorn::Status>([&]() -> vorn::Status {
    if (!window_) return vorn::err(kGone);
    // show runs inline, being on the main thread already, so the window cannot go away between the
    // check and the call.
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
  // The closure keeps the object alive until its turn, and window_ is tested then, as the window
  // may have been destroyed in the meantime.
  post_to_main([self = shared_from_this()] {
    if (self->window_) gtk_widget_destroy(self->window_);
  });
  return {};
}

bool WindowImpl::from_own_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!uri) return false;
  std::string u(uri);
  // The slash belongs to the prefix, so an address that merely continues the origin's text, such
  // as with a longer port number, does not match. A view without an address counts as foreign.
  return u.rfind(std::string(kOrigin) + "/", 0) == 0;
}


void WindowImpl::close() {
  call_on_main([this] {
    if (!window_) return;
    WindowEvent ev{WindowEventKind::CloseRequested};
    // The handler runs before anything is destroyed and can veto through ev. With no handler set,
    // prevent_close stays false and the window closes.
    app_.window_event(*this, ev);
    if (!ev.prevent_close) gtk_widget_destroy(window_);
  });
}


// The lock covers the lookup only. The returned pointer does not keep the window alive, so callers
// that hold on to it across turns of the main loop need window_ref.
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
  // Creation runs on the main thread, so two threads asking for the same label take turns, and the
  // second finds the first one's entry.
  return call_on_main_result<vorn::Result<Window*>>([&]() -> vorn::Result<Window*> {
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.count(config.label)) return vorn::err("a window with label `" + config.label + "` already exists");
    }
    auto w = std::make_shared<WindowImpl>(*this, config);
    {
      std::lock_guard lock(windows_mutex_);
      // Registered before it is built, so lookups made during the build already find it. The lock
      // is released first: the mutex is not recursive, and such a lookup would otherwise block
      // forever.
      windows_[config.label] = w;
    }
    WebKitWebView* related = nullptr;
    // Other windows are built with the main window's web view as the related one; the main window,
    // or any made before it exists, gets null.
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
    // Looked up again by label to get a shared handle, which is empty if the window was forgotten
    // during the build.
    WindowRef ref = window_ref(config.label);
    if (!ref) return vorn::err("the window closed while it was built");
    return ref;
  });
}

// Returns true once the request has been answered, a missing window included, and false for an
// unknown operation, which is left unanswered for the caller. Without a "label" argument the
// calling window is meant.
bool AppImpl::handle_window_op(const std::string& op, Request& req) {
  std::string label = ArgReader(req).opt_text("label").value_or(req.window_label);
  auto* w = dynamic_cast<WindowImpl*>(window(label));
  if (!w) {
    req.responder.reject("window not found: " + label);
    return true;
  }
  GtkWindow* gw = w->gtk_window();
  // Operations that only act leave this null, and the page's call resolves with null. GTK's flags
  // are integers, so they are cast to bool to reach the page as true or false rather than 1 or 0.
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
    // GTK's sizes are logical: 800 x 600 at scale 2 is answered as 1600 x 1200.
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
    // The request brings no pointer position, so the current one is read from the device as the
    // start of the move drag.
    if (pointer) gdk_device_get_position(pointer, nullptr, &px, &py);
    gtk_window_begin_move_drag(gw, 1, px, py, GDK_CURRENT_TIME);
  } else {
    return false;
  }
  req.responder.resolve(out);
  return true;
}

void AppImpl::window_event(WindowImpl& w, WindowEvent& ev) {
  // An exception in the handler is reported as a panic and does not reach the caller; ev keeps
  // whatever was set before the throw.
  if (impl_.window_handler) run_guarded("window event", [&] { impl_.window_handler(w, ev); });
}

void AppImpl::forget_window(WindowImpl* w) {
  std::shared_ptr<WindowImpl> doomed;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(w->label());
    // The pointer is compared as well as the label, so a newer window registered under the same
    // label stays in place.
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
