// A new region drag drawn by the X server on a child window over the overlay's view: at large
// sizes the page's own frames come too late for the rectangle to follow the pointer.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <pango/pangocairo.h>
#undef Status

#include <algorithm>
#include <cmath>

#include "shell/app_impl.hpp"

namespace shell {

namespace {

// The page's drawing of the same rectangle, from its table: accent border, white edge, the
// label's plate and text.
constexpr const double (&kAccent)[3] = kDragAccent;
constexpr double kEdgeAlpha = kDragEdgeAlpha;
constexpr const double (&kPlate)[4] = kDragPlate;
constexpr int kLabelPadX = kDragLabelPadX, kLabelPadY = kDragLabelPadY;
constexpr double kLabelRadius = kDragLabelRadius;
constexpr double kLabelFontPx = kDragLabelFontPx;
constexpr auto kLabelWeight = PangoWeight(kDragLabelFontWeight);
// Microseconds between two move events to the other overlays.
constexpr gint64 kSyncEveryUs = 16000;

// The caller owns the layout and releases it with g_object_unref. Pango copies the font
// description, so it is freed here. The absolute size is in device units, which makes the font
// size pixels and not points.
PangoLayout* label_layout(cairo_t* cr, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, "sans-serif");
  pango_font_description_set_weight(font, kLabelWeight);
  pango_font_description_set_absolute_size(font, kLabelFontPx * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);
  return layout;
}

// Four quarter arcs, clockwise from the top right; cairo joins them with the straight sides. The
// new sub-path keeps a line from being drawn to the first arc from an earlier point.
void rounded(cairo_t* cr, const Box& b, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, b.x + b.width - r, b.y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, b.x + b.width - r, b.y + b.height - r, r, 0, M_PI / 2);
  cairo_arc(cr, b.x + r, b.y + b.height - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, b.x + r, b.y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

json point(double x, double y) { return {{"x", x}, {"y", y}}; }

}  // namespace

// Keeps the app's count at one per window that is armed or dragging. drag_counted_ remembers this
// window's share, so repeated calls change nothing. Call it after both flags are set: going from
// armed to active then leaves the count as it was.
void WindowImpl::count_drag() {
  const bool wants = drag_armed_ || drag_active_;
  if (wants != drag_counted_) app_.drag_arms_ += wants ? 1 : -1;
  drag_counted_ = wants;
}

void WindowImpl::arm_region_drag(bool on, std::vector<std::array<double, 4>> controls) {
  call_on_main([&] {
    // Each control is x, y, width, height in window coordinates; a press inside one is left to the
    // page. Disarming here does not stop a drag that is already held down.
    drag_controls_ = std::move(controls);
    drag_armed_ = on && window_;
    count_drag();
  });
}

void WindowImpl::end_region_drag() {
  call_on_main([this] {
    // During a new drag this does nothing, so a late call for the last one cannot take the new
    // rectangle away.
    if (!drag_active_) unmap_drag_when_uncovered();
  });
}

// Under the cover the page's drawing does not show, and the rectangle is what shows the
// selection: it stays until the cover shows the page there, or goes.
void WindowImpl::unmap_drag_when_uncovered() {
  if (underlay_background_ && cover_window_ && !cover_cut_)
    drag_unmap_after_cover_ = true;
  else
    unmap_drag();
}

void WindowImpl::drop_region_drag() {
  drag_armed_ = false;
  drag_controls_.clear();
  cancel_drag();
}

// Sends nothing to the page: a caller whose page would not learn of the cancel by itself has to
// tell it.
void WindowImpl::cancel_drag() {
  poll_drag(false);
  drag_active_ = false;
  drag_held_ = false;
  unmap_drag();
  count_drag();
}

void WindowImpl::unmap_drag() {
  drag_unmap_after_cover_ = false;
  // The timer and the frame go even when nothing is mapped. The window and its surfaces stay for
  // the next drag, which starts without a frame and so paints its outline and label whole.
  if (drag_drop_timer_) g_source_remove(drag_drop_timer_);
  drag_drop_timer_ = 0;
  drag_frame_.reset();
  if (!drag_mapped_) return;
  drag_mapped_ = false;
  if (GdkDisplay* d = gdk_display_get_default(); d && GDK_IS_X11_DISPLAY(d) && drag_window_) {
    XUnmapWindow(GDK_DISPLAY_XDISPLAY(d), drag_window_);
    XFlush(GDK_DISPLAY_XDISPLAY(d));
  }
}

void WindowImpl::free_drag_window() {
  unmap_drag();
  // The surfaces go before the window one of them draws on. The other two borrow the cover's
  // pixmaps, so this must run before those are freed.
  for (cairo_surface_t** s : {&drag_surface_, &drag_dim_, &drag_clear_}) {
    if (*s) cairo_surface_destroy(*s);
    *s = nullptr;
  }
  if (!drag_window_) return;
  if (GdkDisplay* d = gdk_display_get_default(); d && GDK_IS_X11_DISPLAY(d)) {
    gdk_x11_display_error_trap_push(d);
    XDestroyWindow(GDK_DISPLAY_XDISPLAY(d), drag_window_);
    gdk_x11_display_error_trap_pop_ignored(d);
  }
  drag_window_ = 0;
}

// Its background is the cover's dimmed copy, so that the server fills it as it maps.
bool WindowImpl::ensure_drag_window() {
  GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gw || !GDK_IS_X11_WINDOW(gw) || !underlay_pixmap_ || !clear_pixmap_) return false;
  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  // GDK sizes are in window pixels, X sizes in device pixels: 1920 x 1080 at scale 2 needs a 3840
  // x 2160 window.
  const int w = gdk_window_get_width(gw) * scale, h = gdk_window_get_height(gw) * scale;
  if (drag_window_ && (drag_window_w_ != w || drag_window_h_ != h)) free_drag_window();
  if (drag_window_) return true;
  GdkDisplay* gd = gdk_window_get_display(gw);
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  Visual* visual = GDK_VISUAL_XVISUAL(gdk_window_get_visual(gw));
  XSetWindowAttributes a{};
  a.background_pixmap = underlay_pixmap_;
  gdk_x11_display_error_trap_push(gd);
  drag_window_ = XCreateWindow(dpy, gdk_x11_window_get_xid(gw), 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWBackPixmap, &a);
  // XCreateWindow returns an id even when the server refuses the window; the error shows only when
  // the trap is popped, which waits for the server. The id is then cleared so that a later call
  // tries again.
  if (gdk_x11_display_error_trap_pop(gd) != 0 || !drag_window_) {
    drag_window_ = 0;
    return false;
  }
  // No input region: the pointer stays in the view's window as far as GDK knows, so the drag's
  // motion keeps coming.
  XShapeCombineRectangles(dpy, drag_window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  drag_window_w_ = w;
  drag_window_h_ = h;
  drag_surface_ = cairo_xlib_surface_create(dpy, drag_window_, visual, w, h);
  drag_dim_ = cairo_xlib_surface_create(dpy, underlay_pixmap_, visual, int(underlay_pixmap_w_), int(underlay_pixmap_h_));
  drag_clear_ = cairo_xlib_surface_create(dpy, clear_pixmap_, visual, int(underlay_pixmap_w_), int(underlay_pixmap_h_));
  // From here on all drawing is in window pixels, the unit of Box, whatever the scale.
  for (cairo_surface_t* s : {drag_surface_, drag_dim_, drag_clear_}) cairo_surface_set_device_scale(s, scale, scale);
  return true;
}

// The rectangle for the pointer at (x, y), repainting only what differs from the last one.
void WindowImpl::paint_drag(double x, double y) {
  GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gw) return;
  auto box = drag_box(int(std::lround(drag_press_x_)), int(std::lround(drag_press_y_)), int(std::lround(x)),
                      int(std::lround(y)), gdk_window_get_width(gw), gdk_window_get_height(gw));
  // Without a box there is still work if the window is mapped: the last rectangle has to be
  // painted away when the pointer returns to the press.
  if (!box && !drag_mapped_) return;
  if (!ensure_drag_window()) return;
  cairo_t* cr = cairo_create(drag_surface_);
  std::optional<DragFrame> next;
  PangoLayout* layout = nullptr;
  if (box) {
    layout = label_layout(cr, drag_size_text(*box));
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    next = DragFrame{*box, {box->x, box->y - kDragLabelRise, tw + 2 * kLabelPadX, th + 2 * kLabelPadY}};
  }
  // Pointer moves that round to the same pixel end here, without any request to draw.
  if (next == drag_frame_ && drag_mapped_) {
    if (layout) g_object_unref(layout);
    cairo_destroy(cr);
    return;
  }
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw));
  if (!drag_mapped_) {
    XMapRaised(dpy, drag_window_);
    drag_mapped_ = true;
    // The server has just filled the window with the dimmed copy, so no earlier frame is left on
    // it and the damage is the new outline and label alone.
    drag_frame_.reset();
  }
  // The clip uses cairo's default winding rule, under which overlapping damage rectangles add up.
  // With even-odd, set only further down, their overlaps would drop out.
  for (const Box& d : drag_damage(drag_frame_, next)) cairo_rectangle(cr, d.x, d.y, d.width, d.height);
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // The dimmed desktop goes over all the damage first, which wipes the old outline and label; the
  // undimmed copy then fills the new rectangle.
  cairo_set_source_surface(cr, drag_dim_, 0, 0);
  cairo_paint(cr);
  if (next) {
    const Box& b = next->box;
    cairo_rectangle(cr, b.x, b.y, b.width, b.height);
    cairo_set_source_surface(cr, drag_clear_, 0, 0);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Under even-odd, a rectangle inside another leaves a hole, so each pair below fills just the
    // ring between them: first the edge outside the box, then the border inside it.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    const int e = kDragEdge, k = kDragBorder;
    cairo_rectangle(cr, b.x - e, b.y - e, b.width + 2 * e, b.height + 2 * e);
    cairo_rectangle(cr, b.x, b.y, b.width, b.height);
    cairo_set_source_rgba(cr, 1, 1, 1, kEdgeAlpha);
    cairo_fill(cr);
    cairo_rectangle(cr, b.x, b.y, b.width, b.height);
    // A box no wider or higher than two borders has no inside and is filled with the accent.
    // ring() takes such a box whole under the same condition, so the damage covers it.
    if (b.width > 2 * k && b.height > 2 * k) cairo_rectangle(cr, b.x + k, b.y + k, b.width - 2 * k, b.height - 2 * k);
    cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    rounded(cr, next->label, kLabelRadius);
    cairo_set_source_rgba(cr, kPlate[0], kPlate[1], kPlate[2], kPlate[3]);
    cairo_fill(cr);
    cairo_move_to(cr, next->label.x + kLabelPadX, next->label.y + kLabelPadY);
    cairo_set_source_rgb(cr, 1, 1, 1);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  cairo_destroy(cr);
  // Cairo's pending drawing has to reach Xlib's buffer before XFlush sends that buffer to the
  // server.
  cairo_surface_flush(drag_surface_);
  XFlush(dpy);
  drag_frame_ = next;
}

// Other monitors' overlays draw the same drag from these, as from the page's own.
void WindowImpl::sync_drag(double x, double y, bool start) {
  const gint64 now = g_get_monotonic_time();
  // A move within the gap is dropped, not queued. A start always passes and restarts the clock.
  if (!start && now - drag_synced_us_ < kSyncEveryUs) return;
  drag_synced_us_ = now;
  // Root coordinates in GDK's pixels: an origin of 1920 and a press at 100.4 give 2020.
  const double sx = drag_origin_x_ + std::lround(drag_press_x_), sy = drag_origin_y_ + std::lround(drag_press_y_);
  if (start)
    app_.emit("overlay-drag-start", {{"x", sx}, {"y", sy}, {"source", label()}});
  else
    app_.emit("overlay-drag-move", {{"startX", sx},
                                    {"startY", sy},
                                    {"currentX", drag_origin_x_ + std::lround(x)},
                                    {"currentY", drag_origin_y_ + std::lround(y)},
                                    {"source", label()}});
}

void WindowImpl::drag_to(double x, double y) {
  // Both motion events and the poll come through here; the stored position lets the poll skip a
  // point already drawn.
  drag_last_x_ = x;
  drag_last_y_ = y;
  paint_drag(x, y);
  sync_drag(x, y, false);
}

// While a drag is held down the pointer is also read from the server: a motion that reaches this
// process late, or not at all, must not leave the rectangle behind the pointer.
void WindowImpl::poll_drag(bool on) {
  if (!on) {
    if (drag_poll_) g_source_remove(drag_poll_);
    drag_poll_ = 0;
    return;
  }
  if (drag_poll_) return;
  drag_poll_ = g_timeout_add(8, +[](gpointer self) -> gboolean {
    auto* w = static_cast<WindowImpl*>(self);
    GdkWindow* gw = w->window_ ? gtk_widget_get_window(w->window_) : nullptr;
    if (!w->drag_active_ || !gw || !GDK_IS_X11_WINDOW(gw)) {
      // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared first; otherwise a
      // later poll_drag(false) would remove a source that is gone.
      w->drag_poll_ = 0;
      return G_SOURCE_REMOVE;
    }
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw));
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // False means the pointer is on another X screen; the poll goes on until it is back.
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask)) return G_SOURCE_CONTINUE;
    const int scale = std::max(1, gdk_window_get_scale_factor(gw));
    // The server answers in device pixels: 3000 at scale 2 is 1500, and with an origin of 1000 the
    // pointer is at 500 in the window.
    const double x = double(rx) / scale - w->drag_origin_x_, y = double(ry) / scale - w->drag_origin_y_;
    if (x != w->drag_last_x_ || y != w->drag_last_y_) w->drag_to(x, y);
    return G_SOURCE_CONTINUE;
  }, this);
}

// True takes the event from the page, false lets it through. A drag goes from armed to active at
// the press and to neither at the release.
bool WindowImpl::take_drag_event(GdkEvent* event) {
  if ((!drag_armed_ && !drag_active_) || !window_ || !event->any.window) return false;
  GdkWindow* own = gtk_widget_get_window(window_);
  // The event may come from a child window, such as the view's, so toplevels are compared.
  if (!own || gdk_window_get_toplevel(event->any.window) != own) return false;
  // While the input is held the held list keeps the event; after it the page must not see it.
  const bool keep = !holding_input_;
  switch (event->type) {
    case GDK_BUTTON_PRESS: {
      if (drag_active_) {
        if (event->button.button == 3) {
          // Read before cancel_drag clears it. A drag whose press was held is not reported here.
          const bool tell = !drag_held_;
          cancel_drag();
          if (tell) app_.emit_to_when_heard(label(), "overlay-native-drag", {{"cancel", true}});
        }
        return keep;
      }
      if (event->button.button != 1 || !underlay_pixmap_ || !clear_pixmap_) return false;
      // Read once per drag; the motions, the poll and the release all subtract this same origin.
      gdk_window_get_origin(own, &drag_origin_x_, &drag_origin_y_);
      const double x = event->button.x_root - drag_origin_x_, y = event->button.y_root - drag_origin_y_;
      for (const auto& c : drag_controls_)
        if (x >= c[0] && y >= c[1] && x < c[0] + c[2] && y < c[1] + c[3]) return false;
      drag_active_ = true;
      drag_unmap_after_cover_ = false;
      drag_armed_ = false;
      drag_press_x_ = drag_last_x_ = x;
      drag_press_y_ = drag_last_y_ = y;
      // Remembers that the press came while input was held, and how long the held list was at that
      // moment.
      drag_held_ = holding_input_;
      drag_held_from_ = held_input_.size();
      // Left running, the last drag's timer would unmap this drag's window.
      if (drag_drop_timer_) g_source_remove(drag_drop_timer_);
      drag_drop_timer_ = 0;
      // A frame of the last drag the page has not replaced yet goes now.
      if (drag_mapped_) paint_drag(x, y);
      count_drag();
      sync_drag(x, y, true);
      poll_drag(true);
      return keep;
    }
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      // GDK sends these in addition to the plain presses, so during a drag they are kept from the
      // page too.
      return drag_active_ && keep;
    case GDK_MOTION_NOTIFY: {
      if (!drag_active_) return false;
      drag_to(event->motion.x_root - drag_origin_x_, event->motion.y_root - drag_origin_y_);
      return keep;
    }
    case GDK_BUTTON_RELEASE: {
      if (!drag_active_) return false;
      // Releasing another button does not end the drag.
      if (event->button.button != 1) return keep;
      const double x = event->button.x_root - drag_origin_x_, y = event->button.y_root - drag_origin_y_;
      // Paints without going through drag_to, so the message below still has the last motion as
      // its move, apart from the release point.
      paint_drag(x, y);
      poll_drag(false);
      // Armed again only by the page, once it has handled this one.
      drag_active_ = false;
      drag_armed_ = false;
      count_drag();
      if (!drag_held_)
        app_.emit_to_when_heard(label(), "overlay-native-drag",
                                {{"press", point(drag_press_x_, drag_press_y_)},
                                 {"move", point(drag_last_x_, drag_last_y_)},
                                 {"release", point(x, y)}});
      drag_held_ = false;
      // A page that never reports its frame must not stay covered.
      if (drag_mapped_)
        drag_drop_timer_ = g_timeout_add(2000, +[](gpointer self) -> gboolean {
          auto* w = static_cast<WindowImpl*>(self);
          // Cleared first, because unmap_drag removes any timer whose id is still set, and this
          // one ends by its return value.
          w->drag_drop_timer_ = 0;
          w->unmap_drag_when_uncovered();
          return G_SOURCE_REMOVE;
        }, this);
      return keep;
    }
    case GDK_KEY_PRESS:
      // The key still goes on to the page, so unlike the right button it needs no cancel message.
      if (drag_active_ && event->key.keyval == GDK_KEY_Escape) cancel_drag();
      return false;
    default:
      return false;
  }
}

}  // namespace shell
