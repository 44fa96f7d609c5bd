#pragma once
#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace vorn {

// Rows of the command table whose work lives in the wiring and src/diagnostics.
void register_core_commands();

// The get_app_info object (appImage, arch, name, platform, version).
nlohmann::json app_info(const shell::App& app);

// Ends the program once the page has stored its library (or its wait ran out).
void quit_app(shell::App& app);

}  // namespace vorn
