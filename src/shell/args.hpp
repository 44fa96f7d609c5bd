#pragma once
// The one typed reader for arguments that come from a page, used by the program's commands and by
// the shell's own operations alike, and the gate every page string passes: a text holding a NUL
// byte is refused, because the C string the system receives would name something else than the
// text that was checked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell {

// Thrown by ArgReader when a value cannot be decoded; the channel answers it with the shell's
// argument error naming key and command. Never leaves the channel.
struct ArgError {
  std::string key;
  std::string reason;
};

class ArgReader {
 public:
  explicit ArgReader(Request& req) : req_(req) {}
  int32_t i32(const std::string& key);
  uint32_t u32(const std::string& key);
  uint64_t index(const std::string& key);
  uint8_t byte(const std::string& key);
  bool flag(const std::string& key);
  std::string text(const std::string& key);
  std::vector<uint8_t> bytes(const std::string& key);
  json any(const std::string& key);
  // "or null": missing key or null value is "not given".
  std::optional<uint32_t> opt_u32(const std::string& key);
  std::optional<bool> opt_flag(const std::string& key);
  std::optional<std::string> opt_text(const std::string& key);
  std::optional<std::vector<uint8_t>> opt_bytes(const std::string& key);
  // A list of texts (paths, argv elements).
  std::vector<std::string> texts(const std::string& key);
  std::optional<std::vector<std::string>> opt_texts(const std::string& key);
  const Request& request() const { return req_; }

 private:
  const json* find(const std::string& key);
  bool given(const std::string& key);
  Request& req_;
};

namespace gate {

inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The top-level key of the first text (value or object key, at any depth) that holds a NUL byte.
std::optional<std::string> key_with_nul(const json& args);

// The channel's check of a whole request: an argument error naming the key, or nothing.
std::optional<std::string> refuse(const Request& req);

constexpr const char* kNulReason = "invalid value: a text holding a NUL byte";

}  // namespace gate

}  // namespace shell
