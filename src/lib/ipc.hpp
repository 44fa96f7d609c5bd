#pragma once
// The program's command table: rows register themselves by name; dispatch_ipc_command matches
// the name exactly, decodes arguments by kind in the row's order and answers once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace vorn::ipc {

using json = nlohmann::json;

// Thrown by Args when a value cannot be decoded; the dispatcher turns it into the shell's
// argument error naming key and command. Never leaves the dispatcher.
struct ArgDecodeError {
  std::string key;
  std::string reason;
};

class Args {
 public:
  explicit Args(shell::Request& req) : req_(req) {}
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
  const shell::Request& request() const { return req_; }

 private:
  const json* find(const std::string& key);
  bool given(const std::string& key);
  shell::Request& req_;
};

// An answer: JSON value, or already-serialised JSON text (for records with byte lists).
struct Answer {
  std::optional<json> value;
  std::string raw;
  static Answer null() { return Answer{json(nullptr), {}}; }
  static Answer of(json v) { return Answer{std::move(v), {}}; }
  static Answer raw_json(std::string text) { return Answer{std::nullopt, std::move(text)}; }
};

enum class Runs { Main, Pool };

struct Command {
  std::string name;
  Runs runs = Runs::Main;
  // Decode arguments with Args first (in table order), then do the work.
  std::function<Result<Answer>(shell::App&, Args&)> work;
};

// Adds a row; called by each area's register function before the application is built.
void register_command(Command command);
bool has_command(const std::string& name);

// The single handler the shell calls for every request.
bool dispatch_ipc_command(shell::App& app, shell::Request& req);

}  // namespace vorn::ipc
