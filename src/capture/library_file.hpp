#pragma once
// A new capture's image written straight into the screenshot library's images folder, where the
// page would write it, so the file is complete without a round trip through the page.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace vorn::capture {

struct LibraryImage {
  std::string id;    // a new random UUID, the screenshot's id
  std::string path;  // <images dir>/<id>.png
};

// "<local data>/library/images" of the application.
std::string library_images_dir(shell::App& app);

// Writes the PNG as "<id>.png" in the folder (made when missing) under a hidden temporary name
// first, so the file never appears half written under its own name.
Result<LibraryImage> write_library_image(const std::string& images_dir, const std::vector<uint8_t>& png);

}  // namespace vorn::capture
