/*
 * Looks up an embedded file by its exact path, unpacks it with Brotli and picks its content type
 * from the file extension.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace shell {

// The result points into the table's own entries; nullptr means no entry has this path.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
  for (std::size_t i = 0; i < table.count; ++i)
    if (table.entries[i].path == path) return &table.entries[i];
  return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                                    &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // The buffer has exactly the recorded size, so longer data fails in the decoder and shorter data
  // is caught by the comparison.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view path) {
  // The length test comes first because substr throws when the start, wrapped below zero, lies
  // past the end.
  auto ends = [&](std::string_view s) { return path.size() >= s.size() && path.substr(path.size() - s.size()) == s; };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace shell
