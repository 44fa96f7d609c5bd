#pragma once
// Self-update of an AppImage: the update manifest is fetched over HTTPS, the package is checked
// against the built-in minisign public key before a single byte of it is installed, and the
// AppImage is then replaced atomically. Outside an AppImage every operation is refused.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace shell::updater {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The manifest's key: Base64 of the two-line minisign public-key file, or its key line alone.
vorn::Result<PublicKey> parse_public_key(const std::string& text);
// `signature`: Base64 of the minisign signature file, or the file's text. Checks the key id, the
// signature over the data (plain or BLAKE2b-prehashed) and the signature over the trusted comment.
// `trusted_comment`, when given, receives the checked trusted comment.
vorn::Status verify_signature(const PublicKey& key, const std::string& data, const std::string& signature,
                              std::string* trusted_comment = nullptr);
// The value of "name:value" in a trusted comment (fields separated by tabs or spaces).
std::optional<std::string> comment_field(const std::string& comment, const std::string& name);
// A release's trusted comment names the version it was signed as ("version:0.1.38"); a package
// signed for another version (an older build offered as newer) is refused.
vorn::Status check_signed_version(const std::string& trusted_comment, const std::string& offered);

// Bounds on what the updater reads into memory.
inline constexpr uint64_t kMaxManifestBytes = 1 << 20;
inline constexpr uint64_t kMaxPackageBytes = 512ull << 20;

// <0, 0, >0 like strcmp, for versions such as "0.1.37", "v1.2.0-beta.1".
int compare_versions(const std::string& a, const std::string& b);

struct Release {
  std::string version, date, notes, url, signature;
  std::optional<uint64_t> size;  // the manifest's declared package size, when given
  json raw;
};
// A release newer than `current` for the platform, or nullopt when there is none.
vorn::Result<std::optional<Release>> parse_release(const json& manifest, const std::string& current,
                                                   const std::string& platform = "linux-x86_64");

// Replaces the AppImage at `target` with the verified package bytes, keeping its mode.
vorn::Status install_appimage(const std::string& target, const std::string& package);

}  // namespace shell::updater

namespace vorn {
// Endpoints and key come from the manifest's updater settings at init.
std::unique_ptr<shell::Service> make_updater_service();
}
