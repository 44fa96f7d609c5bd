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
#include "shell/services/single_instance/hand_over.hpp"

namespace shell::single_instance {

using Callback = std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

// This process's own argument list (program path first), as UTF-8 texts.
std::vector<std::string> own_arguments();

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
