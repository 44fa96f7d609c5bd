/*
 * Encodes RGBA pixels to PNG in memory with libpng. Both public functions go through run, which
 * owns the output vector and turns failures into a Result. During encoding, libpng hands its bytes
 * to the write callback and its errors to the error callback; both reach the same Sink, and an
 * error jumps back into encode, which frees the libpng structures.
 */
#include "scrolling/shared/png.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <string>

namespace vorn::scrolling::shared {

namespace {

// Borrows the output vector, which must outlive the encoding.
struct Sink {
  std::vector<uint8_t>* out;
  std::string error;
};

void write_fn(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    sink->out->insert(sink->out->end(), data, data + len);
  } catch (...) {
    // The failure is just noted here, because png_error leaves by longjmp and must not jump out of
    // a handler with its exception still live.
    failed = true;
  }
  // No C++ exception may cross the C library; report through its own error path.
  if (failed) png_error(png, "out of memory");
}
// Bytes go straight into the vector, so there is nothing to flush.
void flush_fn(png_structp) {}
// libpng requires that an error handler does not return, so the message is stored before the jump.
void error_fn(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  sink->error = msg ? msg : "unknown error";
  png_longjmp(png, 1);
}
void warn_fn(png_structp, png_const_charp) {}

// Kept free of C++ objects with destructors between setjmp and longjmp.
bool encode(const uint8_t* pixels, uint32_t width, uint32_t height, bool fast, Sink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, error_fn, warn_fn);
  if (!png) {
    sink->error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    sink->error = "out of memory";
    return false;
  }
  // Both pointers are set before setjmp and not changed until cleanup, so they still hold valid
  // values after the jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, write_fn, flush_fn);
  if (fast) {
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  }
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // Computed as size_t so that offsets into large images don't wrap: at width 20000, row 60000
  // starts at byte 4,800,000,000.
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels + row_bytes * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

Result<std::vector<uint8_t>> run(const uint8_t* pixels, uint32_t width, uint32_t height, bool fast) {
  std::vector<uint8_t> out;
  Sink sink{&out, {}};
  try {
    if (!encode(pixels, width, height, fast, &sink)) return err("Failed to encode PNG: " + sink.error);
  } catch (const std::exception& e) {
    return err(std::string("Failed to encode PNG: ") + e.what());
  }
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(const uint8_t* pixels, uint32_t width, uint32_t height) {
  return run(pixels, width, height, true);
}

Result<std::vector<uint8_t>> encode_png_default(const uint8_t* pixels, uint32_t width, uint32_t height) {
  return run(pixels, width, height, false);
}

}  // namespace vorn::scrolling::shared
