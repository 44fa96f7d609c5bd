#pragma once
// The tray icon with its menu (system tray indicator loaded at run time), and the quit that
// first lets the main window's page store its pending library save.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace vorn::tray {

// Kept in the state registry so the indicator lives as long as the application.
struct TrayIcon {
  void* library = nullptr;    // dlopen handle
  void* indicator = nullptr;  // AppIndicator*
  GtkWidget* menu = nullptr;
  std::string icon_path;
};

// Setup step: writes the icon, builds the menu and the indicator, registers the TrayIcon.
Status build_tray(shell::App& app);

// The menu in its fixed order; each item's widget name is its entry id.
Result<GtkWidget*> build_tray_menu(shell::App& app);

void handle_tray_menu_event(shell::App& app, const std::string& id);

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  int button = 1;  // 1 = left
  bool released = true;
};
void handle_tray_icon_event(shell::App& app, const TrayIconEvent& event);

void tray_quick_capture(shell::App& app);

// Whether a tray host is there (an XEmbed system tray, or a StatusNotifier watcher on the
// session bus), so a hidden window can be brought back from the tray. Main thread only.
bool tray_host_available();

// Asks the page of "main" to store its pending library save ("vorn-flush-library") and runs
// `then` once it answers with `library_flushed`, or after the wait; at once without a main
// window. Requests while one is out share its answer. Main thread only.
void after_library_flush(shell::App& app, std::function<void()> then,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(1500));
// The same, then ends the event loop with code 0.
void quit_after_library_flush(shell::App& app, std::chrono::milliseconds wait = std::chrono::milliseconds(1500));
// For an end of the loop that did not come through the quit above (the session manager's end of
// the session, say): the same wait, turning the main context until it is over.
void flush_library_at_shutdown(shell::App& app, std::chrono::milliseconds wait = std::chrono::milliseconds(1500));
// The page's answer; true when anything was waiting for it.
bool library_flushed(shell::App& app);

// Adds the `library_flushed` row to the command table.
void register_tray_commands();

// Encodes the 32 x 32 RGBA picture as PNG.
Result<std::vector<uint8_t>> encode_icon_png(const std::vector<uint8_t>& rgba, int width, int height);
// A folder only this user can enter (mode 0700), created or checked: base is the runtime folder
// ($XDG_RUNTIME_DIR), or the temporary folder when there is none.
Result<std::string> private_runtime_dir();
Result<std::string> private_dir_in(const std::string& parent, const std::string& name);
// Writes the icon file atomically into the folder; answers its path.
Result<std::string> write_icon_file(const std::string& dir, const std::vector<uint8_t>& png);

}  // namespace vorn::tray
