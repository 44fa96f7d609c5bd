/*
 * Takes a PNG apart in memory and can also falsify its declared size. Reading goes from chunks to
 * inflate_idat to row_filters, each working on the complete file bytes. The row arithmetic assumes
 * a non-interlaced image.
 */
#pragma once
// Reads a PNG's chunks and inflates its IDAT stream (through GIO's zlib converter), so tests can
// look at the per-row filter bytes.
#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testpng {

inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

inline std::vector<Chunk> chunks(const std::vector<uint8_t>& png) {
  std::vector<Chunk> out;
  size_t pos = 8;
  // Length, type and CRC take 12 bytes, the least a chunk can occupy.
  while (pos + 12 <= png.size()) {
    uint32_t len = be32(&png[pos]);
    // A chunk running past the end stops the walk, keeping those already found.
    if (pos + 12 + len > png.size()) break;
    out.push_back({std::string(reinterpret_cast<const char*>(&png[pos + 4]), 4),
                   std::vector<uint8_t>(png.begin() + long(pos + 8), png.begin() + long(pos + 8 + len))});
    pos += 12 + len;
  }
  return out;
}

inline std::vector<uint8_t> inflate_idat(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> z;
  // The IDAT chunks are pieces of one zlib stream, so they must be joined in file order before
  // inflating.
  for (auto& c : chunks(png))
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  GZlibDecompressor* dec = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB);
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(1 << 16);
  size_t in_pos = 0;
  while (true) {
    gsize read = 0, written = 0;
    GError* e = nullptr;
    GConverterResult r = g_converter_convert(G_CONVERTER(dec), z.data() + in_pos, z.size() - in_pos, buf.data(),
                                             buf.size(), G_CONVERTER_INPUT_AT_END, &read, &written, &e);
    // One call may use only part of the input or fill the buffer, so the loop resumes from here.
    in_pos += read;
    out.insert(out.end(), buf.begin(), buf.begin() + long(written));
    if (e) {
      g_error_free(e);
      break;
    }
    if (r == G_CONVERTER_FINISHED) break;
  }
  g_object_unref(dec);
  return out;
}

// Filter type byte of each row of an 8-bit image with `channels` per pixel.
inline std::vector<uint8_t> row_filters(const std::vector<uint8_t>& png, uint32_t width, uint32_t height,
                                        uint32_t channels) {
  auto raw = inflate_idat(png);
  std::vector<uint8_t> f;
  // Each row has one filter byte before its pixels: 64 RGBA pixels give 257 bytes, putting row 2's
  // filter at offset 514.
  const size_t stride = size_t(width) * channels + 1;
  for (uint32_t y = 0; y < height && (y + 1) * stride <= raw.size(); ++y) f.push_back(raw[y * stride]);
  return f;
}

inline uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, applying the
    // polynomial without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Rewrites the IHDR's declared size (with a fresh CRC).
inline void set_ihdr_size(std::vector<uint8_t>& png, uint32_t w, uint32_t h) {
  auto put = [&](size_t at, uint32_t v) {
    png[at] = uint8_t(v >> 24);
    png[at + 1] = uint8_t(v >> 16);
    png[at + 2] = uint8_t(v >> 8);
    png[at + 3] = uint8_t(v);
  };
  put(16, w);
  put(20, h);
  // Must follow both size writes. The CRC covers the four type bytes and 13 data bytes, starting
  // at offset 12.
  put(29, crc32(&png[12], 17));
}

}  // namespace testpng
