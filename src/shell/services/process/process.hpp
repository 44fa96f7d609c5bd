#pragma once
#include <memory>

#include "shell/shell.hpp"

namespace vorn {
// "restart": answers, then ends the event loop and starts the executable afresh.
std::unique_ptr<shell::Service> make_process_service();
}
