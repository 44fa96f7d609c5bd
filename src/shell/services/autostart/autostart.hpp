#pragma once
// Launch at login: a desktop entry in ~/.config/autostart that runs the program with fixed
// arguments. Launch at login is on exactly while the entry exists.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace shell::autostart {

// One Exec argument by the Desktop Entry rules (quoted when needed, "%" doubled, string
// escapes applied); refuses control characters and text that is not UTF-8.
vorn::Result<std::string> exec_argument(const std::string& arg);
vorn::Result<std::string> desktop_entry_text(const std::string& app_name, const std::string& program,
                                             const std::vector<std::string>& args);

// The service's state, kept in the state registry.
class AutoLaunch {
 public:
  AutoLaunch(std::filesystem::path folder, std::string app_name, std::string program, std::vector<std::string> args);
  const std::filesystem::path& entry_path() const { return entry_; }
  vorn::Result<bool> is_enabled() const;
  vorn::Status enable() const;
  vorn::Status disable() const;

 private:
  std::filesystem::path folder_, entry_;
  std::string app_name_, program_;
  std::vector<std::string> args_;
};

// The application image's path when running from one, else the running executable.
std::string program_path();

class AutostartService : public Service {
 public:
  AutostartService(std::string app_name, std::vector<std::string> args)
      : app_name_(std::move(app_name)), args_(std::move(args)) {}
  std::string name() const override { return "autostart"; }
  vorn::Status init(App& app) override;

 private:
  std::string app_name_;
  std::vector<std::string> args_;
};

}  // namespace shell::autostart
