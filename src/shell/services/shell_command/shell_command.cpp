/*
 * Supplies a service named "shell" that overrides nothing else, so its operations fall to the base
 * class's defaults.
 */
#include "shell/services/shell_command/shell_command.hpp"

namespace {
class ShellCommandService final : public shell::Service {
 public:
  std::string name() const override { return "shell"; }
};
}  // namespace

namespace vorn {
std::unique_ptr<shell::Service> make_shell_command_service() { return std::make_unique<ShellCommandService>(); }
}  // namespace vorn
