#include "capture/support.hpp"

#include "main_window/main_window.hpp"

#include <stdlib.h>

#include <filesystem>

namespace {
// capture_screen writes each capture into the library's folder: these tests keep it out of the
// user's own data folder (GLib reads the variable on first use, after this has run).
struct PrivateDataHome {
  std::string dir;
  PrivateDataHome() {
    char tmpl[] = "/tmp/vorn-capture-tests-XXXXXX";
    if (::mkdtemp(tmpl)) {
      dir = tmpl;
      ::setenv("XDG_DATA_HOME", tmpl, 1);
    }
  }
  ~PrivateDataHome() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
} g_private_data_home;
}  // namespace

namespace testcap {
MainWindowLog& main_window_log() {
  static MainWindowLog log;
  return log;
}
}  // namespace testcap

// The main window's owner is another area; these record what capture asks of it.
namespace vorn {
void show_main_window(shell::App&) { ++testcap::main_window_log().shows; }
Status hide_main_window_to_background(shell::App&, const std::string& reason) {
  ++testcap::main_window_log().hides;
  testcap::main_window_log().reasons.push_back(reason);
  return {};
}
}  // namespace vorn
