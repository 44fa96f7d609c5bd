// Stand-in until the selector session exists: there is never an active session, so nothing can
// be claimed and there are no overlay windows to close.
#include "overlay/session_api.hpp"

namespace vorn::overlay {

Result<bool> claim_cross_monitor_capture() { return false; }

Status close_overlay_windows(shell::App& app) {
  (void)app;
  return {};
}

}  // namespace vorn::overlay
