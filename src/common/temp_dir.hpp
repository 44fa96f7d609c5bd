#pragma once
#include <cstdlib>
#include <string>

namespace vorn {

// TMPDIR, or "/tmp" when TMPDIR is unset or empty: one lookup for the shell's $TEMP scope, the
// capture files and the scrolling result and debug folders, so the page reads where they wrote.
inline std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? std::string(t) : std::string("/tmp");
}

}  // namespace vorn
