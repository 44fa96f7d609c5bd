#pragma once
// The environment the program was started with, for the programs it starts: the web engine's
// tuning set in this process afterwards is for the web process alone. Kept by the first call to
// keep_start_environment(); before that, the live environment is given.
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace vorn {

namespace detail {
inline std::vector<char*>& kept_environment() {
  static std::vector<char*> env;
  return env;
}
inline std::once_flag& kept_environment_once() {
  static std::once_flag once;
  return once;
}
}  // namespace detail

inline void keep_start_environment() {
  std::call_once(detail::kept_environment_once(), [] {
    auto& env = detail::kept_environment();
    // Copies that live as long as the process: a later setenv may free or reuse the originals.
    for (char** e = environ; e && *e; ++e) env.push_back(strdup(*e));
    env.push_back(nullptr);
  });
}

inline char** start_environment() {
  auto& env = detail::kept_environment();
  return env.empty() ? environ : env.data();
}

}  // namespace vorn
