#pragma once
// Single instance over the session D-Bus: the first process owns a bus name; a later launch
// hands its argument list (program path first) and working folder to it and exits 0.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace shell::single_instance {

using Callback = std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

std::string bus_name_for(const std::string& identifier);
std::string object_path_for(const std::string& identifier);

// This process's own argument list (program path first) and working folder, as UTF-8 texts.
std::vector<std::string> own_arguments();
std::string own_working_folder();

// Hands a launch to an instance already running, before anything else of the process starts:
// one session-bus call, no name taken. True when the running instance took the arguments; false
// when none runs or it cannot be reached, and start-up goes on (the service decides then).
bool hand_over_to_running(const std::string& identifier, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& bus_address = "");

struct Options {
  Callback callback;
  // Empty: the session bus. Tests give a private bus.
  std::string bus_address;
  // Ends a second launch after its hand-over.
  std::function<void(int code)> exit_process;
  std::vector<std::string> args;  // empty: own_arguments()
  std::string cwd;                // with empty args: own_working_folder()
};

class SingleInstanceService : public Service {
 public:
  explicit SingleInstanceService(Options options);
  explicit SingleInstanceService(Callback callback);
  ~SingleInstanceService() override;
  std::string name() const override { return "single-instance"; }
  vorn::Status init(App& app) override;
  bool primary() const;
  // Gives the bus name up; a restart calls this before the new process starts.
  void release();
  void before_restart() override { release(); }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell::single_instance
