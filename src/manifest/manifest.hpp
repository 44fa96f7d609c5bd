#pragma once
#include "shell/shell.hpp"

namespace vorn {

inline constexpr const char* kProductName = "VornScreenshot";
inline constexpr const char* kVersion = "0.1.37";
inline constexpr const char* kIdentifier = "com.vorn.screenshot";

// Everything the program is built with; fixed for the life of the process.
shell::Manifest build_application_manifest(const shell::AssetTable& assets);

}  // namespace vorn
