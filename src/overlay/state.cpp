/*
 * Holds the process-wide state that a selector session fills and clears, and answers queries about
 * it. A query takes the lock of the one static it needs and passes a poisoned lock on as an error.
 * The session counter is atomic, so it is read and advanced without a lock.
 */
#include "overlay/state.hpp"

namespace vorn::overlay {

std::string lock_error() { return "Lock error: poisoned lock: another task failed inside"; }

Guarded<OverlayPlacements> OVERLAY_WINDOWS;
Guarded<std::optional<std::string>> OVERLAY_MODE;
Guarded<std::optional<OverlayScreenshotState>> OVERLAY_SCREENSHOT;
Guarded<std::optional<SelectorSessionState>> SELECTOR_SESSION;
std::atomic<uint64_t> OVERLAY_SESSION_ID{0};

Result<std::string> get_overlay_mode() {
  auto mode = OVERLAY_MODE.lock();
  if (!mode) return err(mode.error());
  const auto& stored = **mode;
  return stored ? *stored : std::string(kRegion);
}

Status overlay_window_ready(const std::string& label) {
  auto session = SELECTOR_SESSION.lock();
  if (!session) return err(session.error());
  auto& s = **session;
  if (!s) return err("No active selector session");
  s->ready_labels.insert(label);
  s->phase = "overlay_ready";
  // Labels are a set, so a page that reports twice counts once. Hover goes active once per record,
  // and only in region mode.
  if (s->mode == kRegion && s->ready_labels.size() >= s->expected_labels.size() && !s->hover_activated) {
    s->hover_activated = true;
    s->phase = "hover_active";
  }
  return {};
}

Result<bool> selector_session_is_active() {
  auto session = SELECTOR_SESSION.lock();
  if (!session) return err(session.error());
  return (**session).has_value();
}

void reset_selector_state() {
  OVERLAY_WINDOWS.reset();
  OVERLAY_MODE.reset();
  OVERLAY_SCREENSHOT.reset();
  SELECTOR_SESSION.reset();
  OVERLAY_SESSION_ID.store(0);
}

}  // namespace vorn::overlay
