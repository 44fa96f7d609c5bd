// Apart from the readers, so code that only reads the settings does not link launch at login.
#include "app/launch.hpp"
#include "settings/settings.hpp"

namespace vorn {

// The document is kept as the page sends it, whatever its save folder: auto-save checks the
// folder where it writes (a folder may be unmounted now and back later).
Status save_settings(shell::App& app, const nlohmann::json& settings) {
  auto path = settings_file_path();
  if (!path) return err(path.error());
  bool launch = launch_preference_of(settings);
  auto st = write_settings_file(path.value(), settings);
  if (!st) return st;
  return apply_launch_at_startup(app, launch);
}

}  // namespace vorn
