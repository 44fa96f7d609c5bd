// PNG, JPEG and WebP through libpng, libjpeg(-turbo) and libwebp, all in memory.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/image/image.hpp"

namespace vorn::platform::image {

namespace {

// ---- PNG ----
struct PngErr {
  jmp_buf jmp;
  std::string message;
};

void png_error_fn(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngErr*>(png_get_error_ptr(png));
  e->message = msg ? msg : "unknown libpng error";
  longjmp(e->jmp, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}

void png_write_fn(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}
void png_flush_fn(png_structp) {}

struct PngReadSrc {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
void png_read_fn(png_structp png, png_bytep out, png_size_t len) {
  auto* s = static_cast<PngReadSrc*>(png_get_io_ptr(png));
  if (s->size - s->pos < len) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, s->data + s->pos, len);
  s->pos += len;
}

// Kept out of the setjmp frame so that no C++ object with a destructor lives across longjmp.
bool png_encode_impl(PngErr& e, std::vector<uint8_t>& out, const uint8_t* data, uint32_t width, uint32_t height,
                     uint32_t channels, const PngOptions& opts) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, png_error_fn, png_warning_fn);
  if (!png) {
    e.message = "cannot create PNG writer";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    e.message = "cannot create PNG info";
    return false;
  }
  if (setjmp(e.jmp)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  int color = channels == 1 ? PNG_COLOR_TYPE_GRAY
              : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
              : channels == 3 ? PNG_COLOR_TYPE_RGB
                              : PNG_COLOR_TYPE_RGBA;
  png_set_write_fn(png, &out, png_write_fn, png_flush_fn);
  png_set_IHDR(png, info, width, height, 8, color, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, opts.level);
  png_set_compression_buffer_size(png, 256 * 1024);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, opts.filter == PngFilter::None ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
  png_write_info(png, info);
  const size_t stride = size_t(width) * channels;
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(data + size_t(y) * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct PngHeader {
  uint32_t width = 0, height = 0, channels = 0;
};

bool png_decode_impl(PngErr& e, PngReadSrc& src, uint64_t max_pixels, PngHeader& hdr,
                     std::vector<uint8_t>& out, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &e, png_error_fn, png_warning_fn);
  if (!png) {
    e.message = "cannot create PNG reader";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    e.message = "cannot create PNG info";
    return false;
  }
  if (setjmp(e.jmp)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &src, png_read_fn);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Refuse before any pixel memory is taken.
  if (w == 0 || h == 0 || uint64_t(w) * h > max_pixels) {
    e.message = "image dimensions " + std::to_string(w) + "x" + std::to_string(h) + " exceed the limit of " +
                std::to_string(max_pixels) + " pixels";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  int color = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  hdr.width = w;
  hdr.height = h;
  hdr.channels = png_get_channels(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  if (stride != size_t(w) * hdr.channels) {
    e.message = "unsupported PNG layout";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  out.resize(stride * h);
  rows.resize(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = out.data() + size_t(y) * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- JPEG ----
struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jmp;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jmp, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

bool jpeg_encode_impl(JpegErr& e, const uint8_t* rgb, uint32_t width, uint32_t height, int quality,
                      unsigned char** buf, unsigned long* len) {
  jpeg_compress_struct c;
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = jpeg_error_exit;
  e.mgr.emit_message = jpeg_quiet;
  if (setjmp(e.jmp)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buf, len);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = size_t(width) * 3;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(c.next_scanline) * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

bool jpeg_decode_impl(JpegErr& e, const uint8_t* data, size_t size, uint64_t max_pixels, PngHeader& hdr,
                      std::vector<uint8_t>& out) {
  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = jpeg_error_exit;
  e.mgr.emit_message = jpeg_quiet;
  if (setjmp(e.jmp)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d, TRUE);
  if (d.image_width == 0 || d.image_height == 0 || uint64_t(d.image_width) * d.image_height > max_pixels) {
    std::snprintf(e.message, sizeof e.message, "image dimensions %ux%u exceed the limit of %llu pixels",
                  unsigned(d.image_width), unsigned(d.image_height), static_cast<unsigned long long>(max_pixels));
    jpeg_destroy_decompress(&d);
    return false;
  }
  if (d.jpeg_color_space == JCS_GRAYSCALE) {
    d.out_color_space = JCS_GRAYSCALE;
  } else if (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) {
    std::snprintf(e.message, sizeof e.message, "CMYK JPEG images are not supported");
    jpeg_destroy_decompress(&d);
    return false;
  } else {
    d.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&d);
  hdr.width = d.output_width;
  hdr.height = d.output_height;
  hdr.channels = uint32_t(d.output_components);
  const size_t stride = size_t(d.output_width) * d.output_components;
  out.resize(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + size_t(d.output_scanline) * stride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels,
                                        const PngOptions& opts) {
  if (width == 0 || height == 0) return err("Invalid image dimensions " + std::to_string(width) + "x" + std::to_string(height));
  if (channels < 1 || channels > 4) return err("Unsupported channel count");
  if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) return err("Image too large for PNG");
  std::vector<uint8_t> out;
  out.reserve(size_t(width) * height * channels / 4 + 1024);
  PngErr e;
  if (!png_encode_impl(e, out, data, width, height, channels, opts)) return err(e.message);
  return out;
}

Result<std::vector<uint8_t>> encode_jpeg(const uint8_t* rgb, uint32_t width, uint32_t height, int quality) {
  if (width == 0 || height == 0) return err("Invalid image dimensions");
  if (width > 65500 || height > 65500) return err("Image too large for JPEG (limit 65500 pixels per side)");
  quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  JpegErr e{};
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  bool ok = jpeg_encode_impl(e, rgb, width, height, quality, &buf, &len);
  std::vector<uint8_t> out;
  if (ok) out.assign(buf, buf + len);
  std::free(buf);
  if (!ok) return err(e.message);
  return out;
}

Result<std::vector<uint8_t>> encode_webp_lossless(const Decoded& img) {
  if (img.width == 0 || img.height == 0) return err("Invalid image dimensions");
  if (img.width > WEBP_MAX_DIMENSION || img.height > WEBP_MAX_DIMENSION)
    return err("Image too large for WebP (limit 16383 pixels per side)");
  // Exact mode keeps the colour under fully transparent pixels, so a round trip is lossless.
  Decoded rgba_copy;
  const Decoded* src = &img;
  if (img.channels < 3) {
    Image expanded = to_rgba(img);
    rgba_copy = Decoded{img.width, img.height, 4, std::move(expanded.pixels)};
    src = &rgba_copy;
  }
  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 1)) return err("WebP encoder setup failed");
  config.exact = 1;
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return err("WebP encoder setup failed");
  pic.use_argb = 1;
  pic.width = int(src->width);
  pic.height = int(src->height);
  int imported = src->channels == 4 ? WebPPictureImportRGBA(&pic, src->data.data(), int(src->width * 4))
                                    : WebPPictureImportRGB(&pic, src->data.data(), int(src->width * 3));
  if (!imported) {
    WebPPictureFree(&pic);
    return err("WebP encoding failed: out of memory");
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  bool ok = WebPEncode(&config, &pic) != 0;
  int code = pic.error_code;
  WebPPictureFree(&pic);
  std::vector<uint8_t> out;
  if (ok) out.assign(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) return err("WebP encoding failed (error " + std::to_string(code) + ")");
  return out;
}

Result<Decoded> decode_as(std::span<const uint8_t> bytes, Format format, uint64_t max_pixels) {
  if (bytes.empty()) return err("empty image data");
  Decoded d;
  PngHeader hdr;
  switch (format) {
    case Format::Png: {
      PngErr e;
      PngReadSrc src{bytes.data(), bytes.size(), 0};
      std::vector<png_bytep> rows;
      if (!png_decode_impl(e, src, max_pixels, hdr, d.data, rows)) return err("PNG decoding failed: " + e.message);
      break;
    }
    case Format::Jpeg: {
      JpegErr e{};
      if (!jpeg_decode_impl(e, bytes.data(), bytes.size(), max_pixels, hdr, d.data))
        return err(std::string("JPEG decoding failed: ") + e.message);
      break;
    }
    case Format::Webp: {
      WebPBitstreamFeatures f;
      if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK)
        return err("WebP decoding failed: invalid bitstream");
      if (f.width <= 0 || f.height <= 0 || uint64_t(f.width) * uint64_t(f.height) > max_pixels)
        return err("WebP decoding failed: image dimensions exceed the pixel limit");
      hdr.width = uint32_t(f.width);
      hdr.height = uint32_t(f.height);
      hdr.channels = f.has_alpha ? 4 : 3;
      const size_t stride = size_t(hdr.width) * hdr.channels;
      d.data.resize(stride * hdr.height);
      uint8_t* r = f.has_alpha
                       ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), d.data.data(), d.data.size(), int(stride))
                       : WebPDecodeRGBInto(bytes.data(), bytes.size(), d.data.data(), d.data.size(), int(stride));
      if (!r) return err("WebP decoding failed: corrupt image data");
      break;
    }
  }
  d.width = hdr.width;
  d.height = hdr.height;
  d.channels = hdr.channels;
  return d;
}

}  // namespace vorn::platform::image
