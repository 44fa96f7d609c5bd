#pragma once
// Launch arguments ("--startup", "--capture=<mode>"), the second launch and launch at login.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace vorn {

// This process's argument list, program path first (read from /proc/self/cmdline unless set).
void set_process_args(std::vector<std::string> args);
const std::vector<std::string>& process_args();

bool is_startup_launch();
std::optional<std::string> capture_mode_from_args(const std::vector<std::string>& args);
// The launch's capture mode for the first caller only; every later call answers none.
std::optional<std::string> take_initial_capture_mode();
void reset_initial_capture_mode_for_test();

void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
Status apply_launch_at_startup(shell::App& app, bool enabled);
// Stores the settings document as given, then brings launch at login in line with it.
Status save_settings(shell::App& app, const nlohmann::json& settings);

}  // namespace vorn
