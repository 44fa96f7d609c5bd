/*
 * Drives registration through WorkerEnv callbacks: first a short series of retries that stops at
 * the first success, then a repeated check that registers again what has gone missing. The check
 * starts even if all retries failed.
 */
#include "shortcuts/worker.hpp"


namespace vorn::shortcuts {

void run_registration_worker(const WorkerEnv& env) {
  using std::chrono::milliseconds;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    // The waits come before the attempts: 500 ms, then 1500 ms four times, 6.5 s in total if all
    // five fail.
    milliseconds wait(attempt == 1 ? 500 : 1500);
    env.out("Waiting " + std::to_string(wait.count()) + "ms before shortcut registration attempt " +
            std::to_string(attempt) + "...");
    env.sleep(wait);
    env.out("Attempting to register global shortcuts (attempt " + std::to_string(attempt) + ")...");
    auto result = env.ensure();
    if (result) {
      env.out("✓ " + result->summary());
      break;
    }
    env.err("✗ Failed to register global shortcuts on attempt " + std::to_string(attempt) + ": " + result.error());
    if (attempt == 5) {
      // Start-up counts one failure for the whole series; the loop below counts one per failed
      // check.
      if (env.record_failure) env.record_failure();
      env.err("Global shortcuts were not available after startup retries.");
    }
  }
  while (!env.keep_watching || env.keep_watching()) {
    env.sleep(std::chrono::seconds(15));
    auto result = env.ensure();
    if (!result) {
      if (env.record_failure) env.record_failure();
      env.err("[shortcuts/watchdog] recovery check failed: " + result.error());
      continue;
    }
    // A healthy check, or one made during a suspension, restores nothing and logs nothing.
    if (!result->restored.empty()) {
      std::string labels;
      for (size_t i = 0; i < result->restored.size(); ++i) labels += (i ? ", " : "") + result->restored[i];
      env.out("[shortcuts/watchdog] restored bindings: " + labels);
    }
  }
}

}  // namespace vorn::shortcuts
