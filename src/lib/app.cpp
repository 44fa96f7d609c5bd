/*
 * Starts the application. run() registers the commands, wires the handlers into the builder,
 * builds the manifest on a thread of its own and passes it to build(), whose result goes to
 * shell::Builder::run. A failure to build the manifest or the application ends the process there
 * instead of being returned.
 */
#include "lib/app.hpp"

#include <pthread.h>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "lib/command_table.hpp"
#include "lib/ipc.hpp"
#include "manifest/manifest.hpp"

namespace vorn {

namespace {

constexpr std::size_t kManifestStack = 8 * 1024 * 1024;

struct ManifestJob {
  const shell::AssetTable* assets;
  shell::Manifest manifest;
  bool panicked = false;
};

void* build_manifest_thread(void* arg) {
  auto* job = static_cast<ManifestJob*>(arg);
  // Linux limits a thread name to 15 characters plus the terminator; this one has exactly 15.
  pthread_setname_np(pthread_self(), "gen-app-context");
  try {
    job->manifest = build_application_manifest(*job->assets);
  } catch (...) {
    // An exception leaving a thread function would terminate the process, so it is noted here and
    // reported after the join.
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
  // job lives in this stack frame, so the thread must end before job is read or goes away.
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

shell::Builder app_builder() { return shell::Builder(); }

Status setup_application(shell::App& app) {
  // A missing window is not an error.
  if (auto* w = app.window("main")) w->show();
  return {};
}

void handle_main_window_close(shell::Window& window, shell::WindowEvent& event) {
  (void)window;
  (void)event;
}

void handle_run_event(shell::App& app, shell::RunEvent event) {
  (void)app;
  (void)event;
}

int run(int argc, char** argv) {
  // Otherwise a write to a closed pipe or socket would kill the process; now the write fails with
  // EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  shell::Builder builder = app_builder();  // services are registered in app_builder
  register_all_commands();
  builder.invoke_handler(ipc::dispatch_ipc_command)
      .on_window_event(handle_main_window_close)
      .setup(setup_application)
      .automation(has_arg(argc, argv, "--webdriver-automation"));
  shell::Manifest manifest = build_manifest_on_thread();
  auto app = builder.build(argc, argv, std::move(manifest));
  if (!app) {
    std::cerr << "thread 'main' panicked: error while building the application: " << app.error() << std::endl;
    std::abort();
  }
  return shell::Builder::run(std::move(app.value()), handle_run_event);
}

}  // namespace vorn
