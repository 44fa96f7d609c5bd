#pragma once
// The settings file: located, read afresh at every use, replaced whole on save.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace vorn {

// A settings file holds a few hundred bytes: one past this is refused on reading and never written.
inline constexpr std::size_t kMaxSettingsBytes = std::size_t(1) << 20;

// "<config>/Vorn Screenshot/settings.json"; touches nothing on disk.
Result<std::filesystem::path> settings_file_path();

// The stored document ({} when there is no file). Only a regular file within the size cap and the
// JSON depth bound is read; anything else is an error, as a corrupt file is.
Result<nlohmann::json> get_settings();
Result<nlohmann::json> read_settings_file(const std::filesystem::path& path);

// Pretty form: sorted keys, two-space indent, no trailing newline; refused past the depth bound
// or kMaxSettingsBytes.
Result<std::string> serialize_settings(const nlohmann::json& settings);
// Writes a temporary sibling, flushes it and renames it over the file.
Status write_settings_file(const std::filesystem::path& path, const nlohmann::json& settings);
// Removes the temporaries "settings.json.tmp-<pid>-<n>" that a save left behind when it was
// killed: those of processes that no longer run (and this process's, which cannot be saving yet
// when this runs at start). Nothing else in the folder is touched.
void remove_stale_settings_temporaries(const std::filesystem::path& settings_file);
// launchAtStartup when it is a boolean of an object, else true.
bool launch_preference_of(const nlohmann::json& settings);

// Readers that never fail: the key's boolean, true in every other case.
bool should_minimize_to_tray();
bool should_launch_at_startup();
bool read_bool_setting(const std::filesystem::path& path, const std::string& key);

}  // namespace vorn
