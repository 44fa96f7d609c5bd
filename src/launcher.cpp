// The program's entry. A second launch only hands its arguments to the running instance, so
// this executable loads GLib alone: the program itself, linked to GTK and WebKit, costs a few
// hundred milliseconds of library loading before its first line runs. Otherwise it becomes the
// program (same process, same arguments).
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "manifest/manifest.hpp"
#include "shell/services/single_instance/hand_over.hpp"

namespace {

constexpr const char* kProgramName = "vorn-screenshot-app";

std::string own_folder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  namespace si = shell::single_instance;
  if (si::hand_over_to_running(vorn::kIdentifier, args, si::own_working_folder())) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
  }
  std::string program = own_folder() + "/" + kProgramName;
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "Failed to start %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}
