#pragma once
// What the capture commands need of the selector session.
#include "common/result.hpp"
#include "shell/shell.hpp"

namespace vorn::overlay {

// true exactly once per selector session; false afterwards or without a session.
Result<bool> claim_cross_monitor_capture();
// Closes every overlay window and ends the selector session.
Status close_overlay_windows(shell::App& app);

}  // namespace vorn::overlay
