// Apart from the readers, so code that only reads the settings does not link launch at login.
#include "app/launch.hpp"
#include "settings/settings.hpp"
#include "shell/services/fs/fs.hpp"

namespace vorn {

using json = nlohmann::json;

namespace {

bool same_or_below(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (path == root) return true;
  std::string r = root.back() == '/' ? root : root + "/";
  return path.compare(0, r.size(), r) == 0;
}

std::string resolved_or_empty(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  auto real = shell::fs::resolve_path(path);
  return real ? real.value() : std::string{};
}

}  // namespace

Status check_save_folder(shell::App& app, const json& settings) {
  if (!settings.is_object()) return {};
  auto it = settings.find("savePath");
  if (it == settings.end() || !it->is_string()) return {};
  const std::string folder = it->get<std::string>();
  if (folder.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  if (folder.find('\0') != std::string::npos) return err("Invalid save folder: the path holds a NUL byte");
  if (folder[0] != '/') return err("Invalid save folder: " + folder + " is not an absolute path");
  std::string real = resolved_or_empty(folder);
  if (real.empty()) return err("Invalid save folder: " + folder + " cannot be resolved");
  if (real == "/") return err("Invalid save folder: " + folder + " is the root of the file system; choose a folder of its own");
  if (real == resolved_or_empty(shell::home_dir()))
    return err("Invalid save folder: " + folder + " is the home folder itself; choose a folder inside it");
  auto settings_file = settings_file_path();
  std::string config = settings_file ? resolved_or_empty(settings_file.value().parent_path().string()) : std::string{};
  std::string id = app.manifest().identifier.empty() ? "com.vorn.screenshot" : app.manifest().identifier;
  std::string data = resolved_or_empty(shell::app_local_data_dir(id));
  if (same_or_below(real, config) || same_or_below(real, data))
    return err("Invalid save folder: " + folder + " holds the program's own settings or library; choose another folder");
  return {};
}

Status save_settings(shell::App& app, const json& settings) {
  auto path = settings_file_path();
  if (!path) return err(path.error());
  if (auto folder = check_save_folder(app, settings); !folder) return folder;
  bool launch = launch_preference_of(settings);
  auto st = write_settings_file(path.value(), settings);
  if (!st) return st;
  return apply_launch_at_startup(app, launch);
}

}  // namespace vorn
