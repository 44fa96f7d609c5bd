#pragma once
// The front end's files, Brotli-compressed into the executable at build time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct EmbeddedAsset {
  std::string_view path;    // begins with "/"
  std::string_view brotli;  // compressed bytes
  std::size_t size;         // uncompressed size
};

struct AssetTable {
  const EmbeddedAsset* entries;
  std::size_t count;
  const std::string_view* script_digests;  // "'sha256-…'" of each script asset
  std::size_t digest_count;
};

// Defined by the generated asset table.
const AssetTable& embedded_assets();

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);
std::string content_type_for(std::string_view path);

}  // namespace shell
