#pragma once
// The selector session as the rest of the program uses it: start, clean-up, capture claim and
// the per-window queries of the overlay pages.
#include <chrono>
#include <functional>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace vorn::overlay {

// Starts a session in mode "region" or "scrolling"; a start while one runs is ignored.
Status open_region_overlay(shell::App& app, const std::string& mode);
// The same, ended at once when a close came after close_count() answered `closes_seen`: the
// user closed the selection while its start was on its way.
Status open_region_overlay(shell::App& app, const std::string& mode, uint64_t closes_seen);
// How many times close_overlay_windows has run.
uint64_t close_count();
// true exactly once per selector session; false afterwards or without a session.
Result<bool> claim_cross_monitor_capture();
// Takes every overlay window off the screen and ends the selector session.
Status close_overlay_windows(shell::App& app);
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
