#pragma once
// The program's command table: rows register themselves by name; dispatch_ipc_command matches
// the name exactly, decodes arguments by kind in the row's order and answers once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/args.hpp"
#include "shell/shell.hpp"

namespace vorn::ipc {

using json = nlohmann::json;

// Arguments are decoded by the shell's reader, the one its own operations use too.
using ArgDecodeError = shell::ArgError;
using Args = shell::ArgReader;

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
