#pragma once
// The settings file: located, read afresh at every use, replaced whole on save.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace vorn {

// "<config>/Vorn Screenshot/settings.json"; touches nothing on disk.
Result<std::filesystem::path> settings_file_path();

// The stored document ({} when there is no file).
Result<nlohmann::json> get_settings();
Result<nlohmann::json> read_settings_file(const std::filesystem::path& path);

// Pretty form: sorted keys, two-space indent, no trailing newline.
Result<std::string> serialize_settings(const nlohmann::json& settings);
// Writes a temporary sibling, flushes it and renames it over the file.
Status write_settings_file(const std::filesystem::path& path, const nlohmann::json& settings);
// Removes the temporaries "settings.json.tmp-<pid>-<n>" that a save left behind when it was
// killed: those of processes that no longer run (and this process's, which cannot be saving yet
// when this runs at start). Nothing else in the folder is touched.
void remove_stale_settings_temporaries(const std::filesystem::path& settings_file);
// launchAtStartup when it is a boolean of an object, else true.
bool launch_preference_of(const nlohmann::json& settings);
// Refuses a save folder that is the root, HOME itself, or lies in the program's own settings or
// library folders (compared on resolved paths); anything else, no folder included, passes.
Status check_save_folder(shell::App& app, const nlohmann::json& settings);
// Stores the document (after check_save_folder), then brings launch at login in line with it.
Status save_settings(shell::App& app, const nlohmann::json& settings);

// Readers that never fail: the key's boolean, true in every other case.
bool should_minimize_to_tray();
bool should_launch_at_startup();
bool read_bool_setting(const std::filesystem::path& path, const std::string& key);

}  // namespace vorn
