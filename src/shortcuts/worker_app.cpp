/*
 * Connects the registration worker to the running program by supplying real sleeping, the locked
 * registration call, diagnostics and logging, and runs it on its own thread.
 */
#include <system_error>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "shortcuts/worker.hpp"

namespace vorn::shortcuts {

void shortcut_registration_worker(shell::App& app) {
  WorkerEnv env{
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      [&app] { return ensure_global_shortcuts(app); },
      [&app] {
        // Looked up at each failure, so a service added later is still used and an absent one is
        // skipped.
        if (auto d = app.state<diagnostics::Diagnostics>()) d->record(diagnostics::Event::ShortcutRecoveryFailed);
      },
      log_out,
      log_err,
      nullptr,
  };
  run_registration_worker(env);
}

Status start_shortcut_registration_worker(shell::App& app) {
  try {
    // The detached thread keeps a reference to app, which must therefore stay alive while the
    // worker runs.
    std::thread([&app] { shell::run_guarded("shortcut registration worker", [&] { shortcut_registration_worker(app); }); })
        .detach();
  } catch (const std::system_error& e) {
    return err(std::string("failed to spawn thread: ") + e.what());
  }
  return {};
}

}  // namespace vorn::shortcuts
