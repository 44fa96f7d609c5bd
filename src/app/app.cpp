#include "app/app.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "app/command_table.hpp"
#include "app/core_commands.hpp"
#include "ipc/ipc.hpp"
#include "app/launch.hpp"
#include "main_window/main_window.hpp"
#include "app/panic.hpp"
#include "settings/settings.hpp"
#include "app/tray/tray.hpp"
#include "manifest/manifest.hpp"
#include "platform/screen/screen.hpp"
#include "capture/commands.hpp"
#include "overlay/session_api.hpp"
#include "overlay/commands.hpp"
#include "shell/services/autostart/autostart.hpp"
#include "shell/services/clipboard/clipboard.hpp"
#include "shell/services/dialog/dialog.hpp"
#include "shell/services/fs/fs.hpp"
#include "shell/services/image/image.hpp"
#include "shell/services/hotkeys/hotkeys.hpp"
#include "shell/services/opener/opener.hpp"
#include "shell/services/path/path.hpp"
#include "shell/services/process/process.hpp"
#include "shell/services/resources/resources.hpp"
#include "shell/services/shell_command/shell_command.hpp"
#include "shell/services/updater/updater.hpp"
#include "shortcuts/handlers.hpp"
#include "shell/services/single_instance/single_instance.hpp"
#include "shortcuts/worker.hpp"

namespace vorn {

namespace {

constexpr std::size_t kManifestStack = 8 * 1024 * 1024;

// The application, for the window-event hook, which is not handed it.
shell::App* g_app = nullptr;

struct ManifestJob {
  const shell::AssetTable* assets;
  shell::Manifest manifest;
  bool panicked = false;
};

void* build_manifest_thread(void* arg) {
  auto* job = static_cast<ManifestJob*>(arg);
  pthread_setname_np(pthread_self(), "gen-app-context");
  try {
    job->manifest = build_application_manifest(*job->assets);
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

// Builds the manifest on a thread with an 8 MiB stack and waits for it.
shell::Manifest build_manifest_on_thread() {
  ManifestJob job{&shell::embedded_assets(), {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kManifestStack);
  pthread_t tid;
  if (pthread_create(&tid, &attr, build_manifest_thread, &job) != 0) {
    std::cerr << "unable to create thread with 8MiB stack" << std::endl;
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(tid, nullptr);
  if (job.panicked) {
    std::cerr << "creating the generated application context panicked" << std::endl;
    std::exit(101);
  }
  return std::move(job.manifest);
}

bool has_arg(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == flag) return true;
  return false;
}

}  // namespace

shell::Builder app_builder() {
  shell::Builder builder;
  // 1: single instance; a second launch ends inside build() after handing over.
  builder.service(std::make_unique<shell::single_instance::SingleInstanceService>(
      [](shell::App& app, std::vector<std::string> args, std::string cwd) { handle_second_instance(app, args, cwd); }));
  builder.service(make_opener_service());                                    // 2
  builder.service(std::make_unique<shell::hotkeys::GlobalHotkeyService>());  // 3
  builder.service(make_clipboard_service());                                 // 4
  builder.service(make_dialog_service());                                    // 5
  builder.service(make_fs_service());                                        // 6
  builder.service(make_shell_command_service());                             // 7
  builder.service(make_process_service());                                   // 8
  builder.service(make_updater_service());                                   // 9
  // 10: launch at login.
  builder.service(std::make_unique<shell::autostart::AutostartService>("Vorn Screenshot",
                                                                      std::vector<std::string>{"--startup"}));
  // The page's path functions and handles of opened files and updates.
  builder.service(make_path_service());
  builder.service(make_resources_service());
  builder.service(make_image_service());
  builder.service(capture::make_capture_bytes_service());
  builder.service(overlay::make_overlay_slice_service());
  return builder;
}

Status setup_application(shell::App& app) {
  g_app = &app;
  // A polite end (kill, logout, a closed terminal) is a quit too.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
      quit_app(*static_cast<shell::App*>(data));
      return G_SOURCE_CONTINUE;
    }, &app);

  // Logout (the session manager's query): the library is stored first, the logout held back
  // until then. The program stays: the logout may yet be cancelled, and its end quits it.
  if (GApplication* gapp = g_application_get_default(); gapp && GTK_IS_APPLICATION(gapp)) {
    g_signal_connect(gapp, "query-end", G_CALLBACK(+[](GtkApplication* gtk, gpointer data) {
                       guint cookie = gtk_application_inhibit(gtk, nullptr, GTK_APPLICATION_INHIBIT_LOGOUT,
                                                              "Saving the screenshot library");
                       tray::after_library_flush(*static_cast<shell::App*>(data), [gtk, cookie] {
                         if (cookie) gtk_application_uninhibit(gtk, cookie);
                       });
                     }),
                     &app);
    // The session's end (or its Stop) ends the loop without asking us: store the library then.
    g_signal_connect(gapp, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                       tray::flush_library_at_shutdown(*static_cast<shell::App*>(data));
                     }),
                     &app);
  }

  std::optional<std::filesystem::path> folder;
  std::string local = shell::app_local_data_dir(app.manifest().identifier);
  if (!local.empty()) folder = std::filesystem::path(local) / "diagnostics";
  auto diag = diagnostics::Diagnostics::start(folder, app.manifest().version);
  install_diagnostics_panic_hook(diag);
  app.manage(std::make_shared<diagnostics::Diagnostics>(diag));

  // Hotkeys and the tray capture natively without linking the capture area into theirs.
  auto& hooks = shortcuts::capture_hooks();
  hooks.show_main_window = [](shell::App& a) { show_main_window(a); };
  hooks.capture_screen = [](shell::App& a, const std::string& mode) -> Result<std::string> {
    auto r = capture::capture_screen(a, mode, true, false);
    if (!r) return err(r.error());
    return capture::capture_result_json(r.value());
  };

  overlay::attach_to_capture();

  auto tray = tray::build_tray(app);
  if (!tray) return tray;

  auto login = apply_launch_at_startup(app, should_launch_at_startup());
  if (!login) std::cerr << "Failed to apply launch-at-login preference: " << login.error() << std::endl;

  if (is_startup_launch() && should_minimize_to_tray()) {
    std::cerr << "[startup] launched at login — staying in system tray" << std::endl;
    (void)hide_main_window_to_background(app, "startup launch");
  } else {
    show_main_window(app);
  }

  auto worker = shortcuts::start_shortcut_registration_worker(app);
  if (!worker) return err(worker.error());
  return {};
}

void handle_main_window_close(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested || window.label() != "main") return;
  event.prevent_close = true;
  if (should_minimize_to_tray()) {
    // Hidden without a tray host, the window could only come back by a relaunch.
    if (!tray::tray_host_available()) {
      std::cerr << "[dock] no tray host — minimising the main window instead of hiding it" << std::endl;
      window.minimize();
      return;
    }
    (void)hide_window_to_background(window, "main window close");
    return;
  }
  // Closing the main window ends the program: like Quit, only after the page stored its library.
  if (g_app) quit_app(*g_app);
  else event.prevent_close = false;
}

void handle_run_event(shell::App& app, shell::RunEvent event) {
  auto diag = app.state<diagnostics::Diagnostics>();
  if (!diag) return;
  if (event == shell::RunEvent::Ready) {
    diag->ready();
    // Off the main loop: the first hotkey then finds the grab as fast as every later one.
    std::thread([] { vorn::platform::screen::prepare_grab(); }).detach();
  }
  if (event == shell::RunEvent::Exit) diag->finish();
}

int run(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  install_terminate_handler();
  std::vector<std::string> args(argv, argv + argc);
  // A second launch ends here, before GTK, WebKit or the embedded front end are touched.
  if (shell::single_instance::hand_over_to_running(kIdentifier, args, shell::single_instance::own_working_folder())) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
  }
  set_process_args(std::move(args));
  if (auto settings = settings_file_path()) remove_stale_settings_temporaries(settings.value());
  shell::Builder builder = app_builder();
  register_all_commands();
  builder.invoke_handler(ipc::dispatch_ipc_command)
      .on_window_event(handle_main_window_close)
      .setup(setup_application)
      .automation(has_arg(argc, argv, "--webdriver-automation"));
  shell::Manifest manifest = build_manifest_on_thread();
  // Mapped once its page has drawn: a cold start never shows a blank window.
  for (auto& w : manifest.windows)
    if (w.label == "main") w.show_when_drawn = true;
  auto app = builder.build(argc, argv, std::move(manifest));
  if (!app) {
    std::cerr << "thread 'main' panicked: error while building the application: " << app.error() << std::endl;
    std::abort();
  }
  return shell::Builder::run(std::move(app.value()), handle_run_event);
}

}  // namespace vorn
