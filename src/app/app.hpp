#pragma once
#include "shell/shell.hpp"

namespace vorn {

// Process entry: assembles the application on the shell and runs its event loop.
int run(int argc, char** argv);

shell::Builder app_builder();
Status setup_application(shell::App& app);
void handle_main_window_close(shell::Window& window, shell::WindowEvent& event);
void handle_run_event(shell::App& app, shell::RunEvent event);

}  // namespace vorn
