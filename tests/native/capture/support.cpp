#include "capture/support.hpp"

#include "lib/main_window.hpp"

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
