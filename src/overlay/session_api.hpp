#pragma once
// The selector session as the rest of the program uses it: start, clean-up, capture claim and
// the per-window queries of the overlay pages.
#include <chrono>
#include <functional>
#include <optional>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace vorn::overlay {

// Starts a session in mode "region" or "scrolling". A start while a session's overlays are up is
// ignored; one while a session is closing starts once that close is done.
Status open_region_overlay(shell::App& app, const std::string& mode);
// The page's user has ended the session (a Copy, a cancel), or (false) that ending failed and the
// session goes on. While it is ending, a start is the next session: it runs once the close is
// done. Only the session of that id (any, without one) is marked.
void mark_overlay_session_ending(std::optional<uint64_t> session_id, bool ending);
// A page's report or request that names a session other than the one running: what a reused
// window's page had under way for its last session.
bool is_ended_overlay_session(std::optional<uint64_t> session_id);
// true exactly once per selector session; false afterwards or without a session.
Result<bool> claim_cross_monitor_capture();
// Takes every overlay window off the screen and ends the selector session.
Status close_overlay_windows(shell::App& app);
// The same for the session of that id only (what the page knew as its session); without an id,
// whatever session there is. A close for a session that has ended does nothing.
Status close_overlay_session(shell::App& app, std::optional<uint64_t> session_id);
// Takes every overlay window off the screen; answers how many were on it. No state is touched.
unsigned close_overlay_windows_internal(shell::App& app);
// Sends "overlay-screenshot-ready" to every overlay window.
void on_after_windows_shown(shell::App& app, uint64_t session_id);
// {height, screenOffsetX, screenOffsetY, width} of the calling overlay window.
Result<nlohmann::json> get_overlay_window_info(const std::string& label, shell::Window* window);

// Gives the cross-monitor capture this selector's claim and close.
void attach_to_capture();

// Overlay windows are kept hidden between sessions and reused (true), or destroyed (false).
void set_reuse_overlay_windows(bool reuse);
// The worker's pauses (tests replace them).
void set_selector_pause(std::function<void(std::chrono::milliseconds)> pause);

}  // namespace vorn::overlay
