#pragma once
// The main window's show / hide / close-to-background rules.
#include <functional>
#include <string>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace vorn {

// Shows, unminimises and focuses "main"; from another thread it only queues the work.
void show_main_window(shell::App& app);
// Hides "main"; returns once the unmap has reached the X server. A failure is logged too.
Status hide_main_window_to_background(shell::App& app, const std::string& reason);
// Hides the given window (the main window's close handler has it at hand).
Status hide_window_to_background(shell::Window& window, const std::string& reason);
// Hides "main" unless it is visible, not minimised and focused; waits 160 ms when it was on screen.
void prepare_main_window_for_selector_overlay(shell::App& app);
void prepare_main_window_for_selector_overlay(shell::App& app, const std::function<void()>& pause);
void close_main_window_to_background(shell::App& app);

}  // namespace vorn
