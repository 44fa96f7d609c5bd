// First-frame staging: a window shown once its page has drawn shows that page from its first picture.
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

}  // namespace shell
