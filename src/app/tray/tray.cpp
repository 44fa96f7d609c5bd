/*
 * Puts an indicator icon with a menu on the desktop panel and lets the page store its library
 * before the program ends. build_tray does the setup; menu items then lead through on_activate to
 * handle_tray_menu_event. Left clicks on the icon are caught by a GTK emission hook or a D-Bus
 * filter, which find the application through g_tray_app. The flush functions share one FlushState:
 * callers queue steps, and whichever comes first, the page's answer or the time-out, takes the
 * queue and runs it.
 */
#include "app/tray/tray.hpp"

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "shortcuts/handlers.hpp"
#include "shell/system_tray.hpp"
#include "shortcuts/shortcuts.hpp"

namespace vorn::tray {
namespace {

using shortcuts::capture_hooks;
using shortcuts::emit_event;
using shortcuts::log_err;
using shortcuts::log_out;

struct MenuEntry {
  const char* id;
  const char* label;
};
// The id serves as widget name and as the string handle_tray_menu_event compares, so a renamed id
// has to change there too. A null id makes a separator.
constexpr MenuEntry kEntries[] = {
    {"show", "Show"},
    {"quick_capture", "Quick Capture"},
    {"capture", "New Screenshot (Open)"},
    {"check_for_updates", "Check for Updates\u2026"},
    {nullptr, nullptr},  // separator
    {"quit", "Quit"},
};

// One per labelled item. `app` is borrowed, so the application has to outlive the menu.
struct ItemData {
  shell::App* app;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  handle_tray_menu_event(*d->app, d->id);
}

// The indicator library's entry points, resolved at run time.
struct Indicator {
  using New = void* (*)(const char*, const char*, int);
  using SetInt = void (*)(void*, int);
  using SetMenu = void (*)(void*, GtkMenu*);
  using SetText = void (*)(void*, const char*);
  using SetIcon = void (*)(void*, const char*, const char*);
  void* lib = nullptr;
  New create = nullptr;
  SetInt set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetText set_theme_path = nullptr;
  // The one entry point load() does not insist on; build_tray tests it before the call.
  SetText set_title = nullptr;
  SetIcon set_icon = nullptr;

  // The first name that opens wins. RTLD_NOW makes an unresolved symbol fail here instead of at
  // some later call. On success the handle stays open, because the function pointers are valid
  // only as long as the library is loaded.
  static Result<Indicator> load() {
    Indicator ind;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      ind.lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (ind.lib) break;
    }
    if (!ind.lib) return err("Failed to load the tray indicator library (libayatana-appindicator3 or libappindicator3)");
    ind.create = reinterpret_cast<New>(dlsym(ind.lib, "app_indicator_new"));
    ind.set_status = reinterpret_cast<SetInt>(dlsym(ind.lib, "app_indicator_set_status"));
    ind.set_menu = reinterpret_cast<SetMenu>(dlsym(ind.lib, "app_indicator_set_menu"));
    ind.set_theme_path = reinterpret_cast<SetText>(dlsym(ind.lib, "app_indicator_set_icon_theme_path"));
    ind.set_title = reinterpret_cast<SetText>(dlsym(ind.lib, "app_indicator_set_title"));
    ind.set_icon = reinterpret_cast<SetIcon>(dlsym(ind.lib, "app_indicator_set_icon_full"));
    if (!ind.create || !ind.set_status || !ind.set_menu || !ind.set_theme_path || !ind.set_icon) {
      dlclose(ind.lib);
      return err("Failed to load the tray indicator library: missing entry points");
    }
    return ind;
  }
};

// Goes through the plain int parameter of `create`, so this and the status below must equal the
// library's own enum values.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// One request to the page at a time; everything that waits for it runs on its answer.
struct FlushState {
  std::mutex mutex;
  // True from the moment the page is asked until finish_flush takes the queue; the time-out is
  // armed in the same locked step.
  bool pending = false;
  // Keeps a second Quit from queueing another exit while the first one waits.
  bool quitting = false;
  bool stored_for_exit = false;  // a quit's wait is over: the loop ends behind it
  // Source id of the armed time-out, 0 when there is none to remove.
  guint timeout = 0;
  // Run in the order they were queued.
  std::vector<std::function<void()>> then;
};
FlushState& flush_state() {
  static FlushState s;
  return s;
}

// Runs the waiting steps once, for whichever of answer and time-out comes first.
bool finish_flush() {
  auto& q = flush_state();
  std::vector<std::function<void()>> then;
  {
    std::lock_guard lock(q.mutex);
    // The later of answer and time-out ends here, so no step runs twice.
    if (!q.pending) return false;
    q.pending = false;
    q.quitting = false;
    // Reached with an id only when the answer came first; on_flush_timeout has already zeroed it
    // otherwise.
    if (q.timeout) g_source_remove(q.timeout);
    q.timeout = 0;
    then.swap(q.then);
  }
  // Runs with the mutex released: the quit step locks it again, and a step may ask for another
  // flush. Under the lock either would deadlock, as std::mutex is not recursive.
  for (auto& step : then) step();
  return true;
}

// A silent page does not hold anything up: the waiting steps run just as if it had answered.
gboolean on_flush_timeout(gpointer) {
  auto& q = flush_state();
  {
    std::lock_guard lock(q.mutex);
    q.timeout = 0;  // this source ends by returning FALSE
  }
  finish_flush();
  return G_SOURCE_REMOVE;
}

void show_main_window(shell::App& app) { capture_hooks().show_main_window(app); }

// The application whose tray was built last; the click hooks below are set up once per process.
std::atomic<shell::App*> g_tray_app{nullptr};

// Both click paths end here, on the main thread. A released left click is the one event
// handle_tray_icon_event acts on.
void icon_clicked() {
  if (shell::App* app = g_tray_app.load()) handle_tray_icon_event(*app, TrayIconEvent{TrayIconEvent::Kind::Click, 1, true});
}

// On an XEmbed tray the indicator draws itself as a status icon whose left click opens the menu:
// its handler is held back and the click shows the window. The menu stays on the right button.
gboolean on_status_icon_activate(GSignalInvocationHint* hint, guint, const GValue* params, gpointer) {
  // The first signal parameter is the object that emits, here the status icon.
  gpointer icon = g_value_get_object(&params[0]);
  auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
  // G_SIGNAL_MATCH_UNBLOCKED keeps a handler just blocked from being found again, which is what
  // ends this loop. The blocks stay in place, so on the next click there is normally nothing left
  // to find.
  while (gulong handler = g_signal_handler_find(icon, match, hint->signal_id, 0, nullptr, nullptr, nullptr))
    g_signal_handler_block(icon, handler);
  icon_clicked();
  // TRUE keeps the emission hook installed for the next click.
  return TRUE;
}

// A panel calls Activate on a left click; the indicator has no such method, so panels opened
// the menu on the error instead. Runs on the bus's worker thread.
GDBusMessage* on_item_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer) {
  // Any message that is not an incoming Activate call on an indicator's item goes back unchanged,
  // so the bus handles it as usual. Interface, member and path may be null, hence g_strcmp0 and
  // the empty string in place of a missing path.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0 ||
      g_strcmp0(g_dbus_message_get_member(message), "Activate") != 0 ||
      !g_str_has_prefix(g_dbus_message_get_path(message) ? g_dbus_message_get_path(message) : "", "/org/ayatana/NotificationItem/"))
    return message;
  // The call is swallowed below, so the panel has to get its answer from here; otherwise it would
  // wait for one or see an error.
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  // A filter owns the message it is given. Returning null drops it, so its reference must be
  // released first.
  g_object_unref(message);
  // Showing a window is work for the GTK thread, not for this worker.
  shell::post_to_main(icon_clicked);
  return nullptr;
}

void take_icon_clicks(shell::App& app) {
  // Stored before the hooks are set up, and again for a later tray, so a click finds the newest
  // application.
  g_tray_app = &app;
  static std::once_flag once;
  std::call_once(once, [] {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_type_class_ref(GTK_TYPE_STATUS_ICON);  // kept: the hook lives as long as the process
    // Signals come into being when their class is initialised, so the class reference above has to
    // precede this lookup.
    guint activate = g_signal_lookup("activate", GTK_TYPE_STATUS_ICON);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (activate) g_signal_add_emission_hook(activate, 0, on_status_icon_activate, nullptr, nullptr);
    // The indicator's own connection: the shared session bus.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_add_filter(bus, on_item_message, nullptr, nullptr);
      g_object_unref(bus);
    }
  });
}

}  // namespace

Result<GtkWidget*> build_tray_menu(shell::App& app) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return err("Failed to build the tray menu");
  for (const auto& e : kEntries) {
    GtkWidget* item = e.id ? gtk_menu_item_new_with_label(e.label) : gtk_separator_menu_item_new();
    if (!item) return err(std::string("Failed to build the tray menu entry ") + (e.id ? e.id : "separator"));
    if (e.id) {
      gtk_widget_set_name(item, e.id);
      // Owned by the signal connection: the destroy callback below deletes it when the handler
      // goes away with its item.
      auto* data = new ItemData{&app, e.id};
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), data,
                            [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  return menu;
}

// The steps that can fail come before the indicator is set up: once `create` has succeeded no
// error is returned, so a failed Status means no icon was put on the panel.
Status build_tray(shell::App& app) {
  auto png = encode_icon_png(app.manifest().default_icon_rgba, 32, 32);
  if (!png) return err(png.error());
  auto dir = private_runtime_dir();
  if (!dir) return err(dir.error());
  auto path = write_icon_file(dir.value(), png.value());
  if (!path) return err(path.error());
  auto ind = Indicator::load();
  if (!ind) return err(ind.error());
  auto menu = build_tray_menu(app);
  if (!menu) return err(menu.error());
  // A new widget starts with a floating reference; sinking it gives this function a real one,
  // which goes along with the TrayIcon.
  g_object_ref_sink(menu.value());

  std::string id = app.manifest().identifier.empty() ? "com.vorn.screenshot" : app.manifest().identifier;
  void* indicator = ind->create(id.c_str(), "vorn-screenshot-tray", kCategoryApplicationStatus);
  if (!indicator) return err("Failed to build the tray icon");
  // The icon is passed by name, not by path, so the private folder is set as the place to look it
  // up.
  ind->set_theme_path(indicator, dir->c_str());
  ind->set_icon(indicator, "vorn-screenshot-tray", "Vorn Screenshot");
  if (ind->set_title) ind->set_title(indicator, "Vorn Screenshot");
  ind->set_menu(indicator, GTK_MENU(menu.value()));
  // A new indicator is passive, that is hidden. It is activated last, when icon and menu are in
  // place.
  ind->set_status(indicator, kStatusActive);

  take_icon_clicks(app);

  auto tray = std::make_shared<TrayIcon>();
  tray->library = ind->lib;
  tray->indicator = indicator;
  tray->menu = menu.value();
  tray->icon_path = path.value();
  app.manage(tray);
  return {};
}

// An id that matches no branch does nothing.
void handle_tray_menu_event(shell::App& app, const std::string& id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "quick_capture") {
    // The task holds `app` by reference, so the application must still be there when it runs.
    app.spawn([&app] { tray_quick_capture(app); });
  } else if (id == "capture" || id == "check_for_updates") {
    show_main_window(app);
    // The event is meant for the main window's page; without that window there is nobody to
    // receive it.
    if (!app.window("main")) return;
    if (id == "capture") {
      (void)emit_event(app, "tray-capture", nlohmann::json(nullptr));
    } else if (auto s = emit_event(app, "check-for-updates", nlohmann::json(nullptr)); !s) {
      log_err("Failed to dispatch update check from tray: " + s.error());
    }
  } else if (id == "quit") {
    quit_after_library_flush(app);
  }
}

void handle_tray_icon_event(shell::App& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == 1 && event.released) show_main_window(app);
}

// A failed refresh of the shortcuts is only logged and the capture goes on. When the picture
// cannot be delivered, the main window is shown so that the click still has a visible result.
void tray_quick_capture(shell::App& app) {
  auto refreshed = shortcuts::register_global_shortcuts(app);
  if (refreshed)
    log_out("[shortcuts/tray] refreshed bindings before quick capture: " + refreshed.value());
  else
    log_err("[shortcuts/tray] binding refresh failed before quick capture: " + refreshed.error());
  auto result = capture_hooks().capture_screen(app, "monitor");
  if (!result) {
    log_err("Tray quick capture failed: " + result.error());
    return;
  }
  if (auto s = shortcuts::emit_event_raw(app, "native-screenshot-captured", std::move(result.value())); !s) {
    log_err("Tray quick capture result delivery failed: " + s.error());
    show_main_window(app);
  }
}

// Only the first caller's wait counts. If one call arms 1500 ms and another joins 1000 ms later,
// the second step runs after at most about 500 ms more, whatever wait it passed.
void after_library_flush(shell::App& app, std::function<void()> then, std::chrono::milliseconds wait) {
  if (!app.window("main")) {
    // Runs before this function returns, so callers must not count on a delay.
    then();
    return;
  }
  auto& q = flush_state();
  {
    std::lock_guard lock(q.mutex);
    q.then.push_back(std::move(then));
    if (q.pending) return;  // the page is already asked
    q.pending = true;
    // A new request may mean new data to store, so the mark of an earlier quit no longer holds.
    q.stored_for_exit = false;
    q.timeout = g_timeout_add(static_cast<guint>(wait.count()), on_flush_timeout, nullptr);
  }
  // Sent after `pending` is set and the lock released, so even an immediate answer finds the queue
  // and can take the mutex.
  app.emit_to("main", "vorn-flush-library", nullptr);
}

void quit_after_library_flush(shell::App& app, std::chrono::milliseconds wait) {
  auto& q = flush_state();
  {
    std::lock_guard lock(q.mutex);
    if (q.quitting) return;  // a quit is already waiting for the page
    // Without a main window the step runs at once and finish_flush, which clears this flag, is not
    // involved; so it stays false then.
    q.quitting = app.window("main") != nullptr;
  }
  after_library_flush(app, [&app] {
    {
      std::lock_guard lock(flush_state().mutex);
      // Set before the loop is told to end, so that flush_library_at_shutdown does not ask the
      // page a second time.
      flush_state().stored_for_exit = true;
    }
    app.exit(0);
  }, wait);
}

void flush_library_at_shutdown(shell::App& app, std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(flush_state().mutex);
    if (flush_state().stored_for_exit) return;
  }
  bool done = false;
  // `done` lives on this stack frame; the loop below does not let the function return until the
  // step has written it. A flush already under way is joined rather than repeated.
  after_library_flush(app, [&done] { done = true; }, wait);
  // The application's loop has ended; the page's answer and the time-out come through this one.
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

bool library_flushed(shell::App&) { return finish_flush(); }

namespace {
bool status_notifier_watcher_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // Asks the bus itself who owns the name, which does not start a watcher. The call blocks, so it
  // is limited to 500 ms; a failure counts as no watcher.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}
}  // namespace

// The indicator shows on either kind of host: it falls back to an XEmbed icon without a watcher.
bool tray_host_available() { return shell::xembed_tray_present() || status_notifier_watcher_present(); }

}  // namespace vorn::tray
