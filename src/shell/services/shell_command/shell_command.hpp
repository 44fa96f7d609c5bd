#pragma once
#include <memory>

#include "shell/shell.hpp"

namespace vorn {
// The shell-command service: registered in its place among the services, with no operation for
// the page (nothing of it is granted), so no page can start a process through it.
std::unique_ptr<shell::Service> make_shell_command_service();
}
