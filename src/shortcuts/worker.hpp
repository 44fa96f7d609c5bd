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

// The thread body: never returns. record_failure counts `shortcut_recovery_failed` with the
// application's diagnostics (may be empty).
void shortcut_registration_worker(shell::App& app, std::function<void()> record_failure);

// Starts the worker on a new detached thread with the default stack size.
Status start_shortcut_registration_worker(shell::App& app, std::function<void()> record_failure);

}  // namespace vorn::shortcuts
