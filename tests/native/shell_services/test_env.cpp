// Gives the whole test binary a private home, data and temporary folder before GLib reads them.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "fake_app.hpp"

namespace testsvc {

const std::string& root() {
  static const std::string r = [] {
    std::string d = make_temp_dir();
    for (const char* sub : {"/home", "/home/.local", "/home/.local/share", "/home/.config", "/home/Downloads",
                            "/home/Pictures", "/tmp"})
      mkdir((d + sub).c_str(), 0755);
    setenv("HOME", (d + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (d + "/home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (d + "/home/.config").c_str(), 1);
    setenv("TMPDIR", (d + "/tmp").c_str(), 1);
    static std::string doomed = d;
    std::atexit([] { std::system(("rm -rf '" + doomed + "'").c_str()); });
    return d;
  }();
  return r;
}

namespace {
const bool kReady = !root().empty();
}

}  // namespace testsvc
