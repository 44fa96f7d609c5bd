// Apart from the readers, so code that only reads the settings does not link launch at login.
#include "app/launch.hpp"
#include "settings/settings.hpp"

namespace vorn {

using json = nlohmann::json;

Status save_settings(shell::App& app, const json& settings) {
  auto path = settings_file_path();
  if (!path) return err(path.error());
  bool launch = launch_preference_of(settings);
  auto st = write_settings_file(path.value(), settings);
  if (!st) return st;
  return apply_launch_at_startup(app, launch);
}

}  // namespace vorn
