// The web view of a window, the GTK window around it, and the signals that tie both to the shell.
#include <X11/extensions/Xrender.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#undef Status

#include <algorithm>
#include <iostream>
#include <vector>

#include "shell/app_impl.hpp"
#include "shell/args.hpp"
#include "shell/overlay_cover.hpp"

namespace shell {

// Wall-clock start of this process: the library tells a file an earlier run left from one this
// run is writing by it.
static const gint64 process_started_ms = g_get_real_time() / 1000;

static std::string label_script(const std::string& label) {
  return "Object.defineProperty(window,'__VORN_LABEL__',{value:" + json(label).dump() +
         ",writable:false,configurable:false});Object.defineProperty(window,'__VORN_STARTED_MS__',{value:" +
         std::to_string(process_started_ms) + ",writable:false,configurable:false});";
}

// The page's content manager, settings and view, and what the view may not do.
void WindowImpl::build_view(WebKitWebContext* ctx, bool automation, WebKitWebView* related) {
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
}

// The GTK window as the configuration asks, holding the view (or its offscreen stage).
void WindowImpl::build_window() {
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
  // A still image this process draws is the whole frame while it covers the window, but where the
  // page shows over it.
  g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer self) -> gboolean {
                     auto* w = static_cast<WindowImpl*>(self);
                     if (w->staged_background_)
                       post_to_main([self = w->shared_from_this()] { self->clear_staged_background(); });
                     if (!w->underlay_surface_) return FALSE;
                     // The server's cover window lies over the view.
                     if (!w->underlay_background_) w->paint_underlay(cr);
                     // A page that is up before it has the whole desktop shows where it has drawn it.
                     // Elsewhere the view is drawn all the same, in one pixel: a web view sends its
                     // page no next frame until it has drawn the last, and at 4K a whole one costs
                     // the pointer's drag tens of milliseconds.
                     const PagePart* part = page_over_cover(*w);
                     if (w->view_ && gtk_widget_get_parent(GTK_WIDGET(w->view_)) == widget && (part || w->underlay_background_)) {
                       cairo_save(cr);
                       if (part)
                         cairo_rectangle(cr, part->x, part->y, part->width, part->height);
                       else
                         cairo_rectangle(cr, 0, 0, 1, 1);
                       cairo_clip(cr);
                       gtk_container_propagate_draw(GTK_CONTAINER(widget), GTK_WIDGET(w->view_), cr);
                       cairo_restore(cr);
                     }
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
}

void WindowImpl::connect_window_signals() {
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
                     w->drop_region_drag();
                     w->free_drag_window();
                     w->drop_underlay();
                     w->free_underlay_pixmap();
                     WindowEvent ev{WindowEventKind::Destroyed};
                     w->app_.window_event(*w, ev);
                     if (w->drawn_wait_) g_source_remove(w->drawn_wait_);
                     w->drawn_wait_ = 0;
                     if (w->refocus_timer_) g_source_remove(w->refocus_timer_);
                     w->refocus_timer_ = 0;
                     w->keep_keyboard_ = false;
                     if (w->stage_) gtk_widget_destroy(w->stage_);
                     w->stage_ = nullptr;
                     w->window_ = nullptr;
                     w->view_ = nullptr;
                     w->app_.forget_window(w);
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<WindowImpl*>(self)->keyboard_lost();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<WindowImpl*>(self);
                     WindowEvent ev{WindowEventKind::Focused};
                     w->app_.window_event(*w, ev);
                     return FALSE;
                   }),
                   this);
}

void WindowImpl::build(WebKitWebContext* ctx, bool automation, WebKitWebView* related) {
  build_view(ctx, automation, related);
  build_window();
  connect_window_signals();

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

}  // namespace shell
