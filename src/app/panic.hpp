#pragma once
// Panics: every one is counted as native_panic before it is printed.
#include "diagnostics/diagnostics.hpp"

namespace vorn {

// The process-wide panic hook from the setup onward: counts (never waiting for the diagnostics
// lock), then hands the message to the hook installed before it.
void install_diagnostics_panic_hook(const diagnostics::Diagnostics& handle);
// Routes exceptions that escape a thread to the panic hook before the process ends.
void install_terminate_handler();

}  // namespace vorn
