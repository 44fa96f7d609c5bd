#pragma once
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace shell::process {
// The arguments a fresh start gets: this run's, less the flags that only tests and automation
// use (a restarted program must not stay open to a driver or to stand-in dialogs).
// Header-only: the shell's event loop calls it without linking the service.
inline std::vector<std::string> restart_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (a == "--webdriver-automation" || a.rfind("--test-", 0) == 0) continue;
    out.push_back(a);
  }
  return out;
}
}  // namespace shell::process

namespace vorn {
// "restart": answers, then ends the event loop and starts the executable afresh.
std::unique_ptr<shell::Service> make_process_service();
}
