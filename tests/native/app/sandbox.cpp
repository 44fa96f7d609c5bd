#include <stdlib.h>

#include "fake.hpp"
#include "shell/internal.hpp"

namespace testlib {

namespace {
// Set before any test runs, so the folder lookups (which remember their first answer) see it.
const std::filesystem::path g_sandbox = [] {
  char tmpl[] = "/tmp/vorn-lib-test-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  shell::set_main_thread_here();
  return root;
}();

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(g_sandbox, ec);
  }
} g_cleanup;
}  // namespace

const std::filesystem::path& sandbox() { return g_sandbox; }

}  // namespace testlib
