#pragma once
// Whole-file reads for checking what the code under test wrote (empty when the file is missing).
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fakes {

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace fakes
