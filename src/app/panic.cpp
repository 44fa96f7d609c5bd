/*
 * Connects uncaught exceptions and reported panics to diagnostics. on_terminate extracts a message
 * and reports it, the panic hook counts it and passes it on, and then the process ends.
 */
#include "app/panic.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "shell/shell.hpp"

namespace vorn {

namespace {
std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
  std::string message = "terminate called without an active exception";
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = "unknown exception";
    }
  }
  shell::report_panic(message);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}
}  // namespace

void install_diagnostics_panic_hook(const diagnostics::Diagnostics& handle) {
  // Shared because the hook needs its predecessor, which is known only once set_panic_hook
  // returns.
  auto previous = std::make_shared<shell::PanicHook>();
  *previous = shell::set_panic_hook([handle, previous](const std::string& message) {
    handle.record(diagnostics::Event::NativePanic);
    if (*previous)
      (*previous)(message);
    else
      std::cerr << "thread panicked: " << message << std::endl;
  });
}

void install_terminate_handler() {
  std::terminate_handler prev = std::set_terminate(on_terminate);
  // On a second install the previous handler is on_terminate itself; storing it would make it call
  // itself endlessly.
  if (prev != on_terminate) g_previous_terminate = prev;
}

}  // namespace vorn
