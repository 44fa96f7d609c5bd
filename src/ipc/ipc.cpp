/*
 * Keeps a process-wide table of commands by name and answers requests from it.
 * dispatch_ipc_command() looks up the row, copies it and runs its work, either directly or in a
 * task given to app.spawn(), and turns errors, undecodable arguments and unexpected failures into
 * a rejection. A mutex guards the table, not the work.
 */
#include "ipc/ipc.hpp"

#include <cmath>
#include <limits>
#include <mutex>

namespace vorn::ipc {

namespace {
std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Command>& table() {
  static std::map<std::string, Command> t;
  return t;
}

}  // namespace

void register_command(Command command) {
  std::lock_guard lock(table_mutex());
  // A name registered twice keeps the later row.
  table()[command.name] = std::move(command);
}

bool has_command(const std::string& name) {
  std::lock_guard lock(table_mutex());
  return table().count(name) > 0;
}

namespace {
void run_command(const Command& cmd, shell::App& app, shell::Request& req) {
  Args args(req);
  try {
    auto result = cmd.work(app, args);
    if (!result) {
      req.responder.reject(result.error());
      return;
    }
    auto& answer = result.value();
    if (answer.value)
      req.responder.resolve(*answer.value);
    else
      req.responder.resolve_raw(std::move(answer.raw));
  } catch (const ArgDecodeError& e) {
    req.responder.reject(shell::argument_error(req.name, e.key, e.reason));
  }
}
}  // namespace

bool dispatch_ipc_command(shell::App& app, shell::Request& req) {
  // Copied so that the lock is released before the work runs; a command may then use the table
  // itself.
  Command cmd;
  {
    std::lock_guard lock(table_mutex());
    auto it = table().find(req.name);
    // An unknown name is not answered here; false leaves that to the caller.
    if (it == table().end()) return false;
    cmd = it->second;
  }
  if (cmd.runs == Runs::Pool) {
    app.spawn([cmd, &app, req]() mutable {
      bool ok = shell::run_guarded(req.name.c_str(), [&] { run_command(cmd, app, req); });
      if (!ok) req.responder.reject("command " + req.name + " failed unexpectedly");
    });
    return true;
  }
  bool ok = shell::run_guarded(req.name.c_str(), [&] { run_command(cmd, app, req); });
  if (!ok) req.responder.reject("command " + req.name + " failed unexpectedly");
  return true;
}

}  // namespace vorn::ipc
