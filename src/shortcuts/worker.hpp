#pragma once
// The start-up registration worker: five spaced attempts, then a check every 15 s for ever.
#include <chrono>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "shell/shell.hpp"
#include "shortcuts/shortcuts.hpp"

namespace vorn::shortcuts {

struct WorkerEnv {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<Result<ShortcutRegistrationReport>()> ensure;
  // Counts shortcut_recovery_failed; empty when there is no diagnostics service.
  std::function<void()> record_failure;
  std::function<void(const std::string&)> out;
  std::function<void(const std::string&)> err;
  // The watchdog goes on while this answers true (always, in the program).
  std::function<bool()> keep_watching;
};

void run_registration_worker(const WorkerEnv& env);

// The thread body: never returns. Failures are counted with the Diagnostics of the state
// registry when it is there.
void shortcut_registration_worker(shell::App& app);

// Starts the worker on a new detached thread with the default stack size; fails with
// "failed to spawn thread: …" when the thread cannot be created.
Status start_shortcut_registration_worker(shell::App& app);

}  // namespace vorn::shortcuts
