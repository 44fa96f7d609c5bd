// PNG, JPEG and WebP through libpng, libjpeg(-turbo) and libwebp, all in memory.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <gio/gio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/image/image.hpp"

namespace vorn::platform::image {

namespace {

// ---- PNG ----
struct PngErr {
  // Where png_error_fn lands. One lives on the stack of each encode or decode call, so concurrent
  // calls do not share a jump target.
  jmp_buf jmp;
  std::string message;
};

// libpng requires that an error handler never returns, hence the longjmp. The text is copied first
// because libpng may have built it in a stack frame that the jump discards.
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

// A cursor over the caller's bytes, which are not copied and must outlive the decode. pos never
// passes size, so size - pos cannot wrap.
struct PngReadSrc {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
void png_read_fn(png_structp png, png_bytep out, png_size_t len) {
  auto* s = static_cast<PngReadSrc*>(png_get_io_ptr(png));
  // libpng expects exactly len bytes or an error; there is no short read. png_error jumps out, so
  // the memcpy runs only when the bytes are there.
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
  // An error raised by libpng below comes back here with a nonzero value. png and info are set
  // before setjmp and not changed after it, so both still hold their values and can be destroyed.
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
  // libpng writes an IDAT chunk whenever this buffer fills, so a larger one gives fewer chunks and
  // fewer calls to png_write_fn.
  png_set_compression_buffer_size(png, 256 * 1024);
  // Adaptive lets libpng choose among all five filters per row, where filter_row tries three. The
  // pixels decode the same on both paths, but the file bytes differ.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, opts.filter == PngFilter::None ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
  png_write_info(png, info);
  const size_t stride = size_t(width) * channels;
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(data + size_t(y) * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Size and channel count of a decoded image. The JPEG and WebP decoders fill it too, despite the
// name.
struct PngHeader {
  uint32_t width = 0, height = 0, channels = 0;
};

// Reads the header, refuses an image over max_pixels, then has libpng convert whatever the file
// holds to 8 bits per channel. The result has 1 to 4 channels: grey, grey with alpha, RGB or RGBA.
// out and rows belong to the caller, so a longjmp back into this frame skips no vector destructor.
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
  // Lifts libpng's own default limit on each side to the format's maximum, which leaves the
  // max_pixels test below to decide.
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
  // These conversions bring each colour type to whole bytes: a palette becomes RGB, 1, 2 and 4-bit
  // grey becomes 8-bit, tRNS transparency becomes an alpha channel, and 16-bit samples lose their
  // low byte. A palette image with tRNS therefore comes out as RGBA with 4 channels.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  png_set_interlace_handling(png);
  // Applies the conversions to info. The channel count and row size read below describe the output
  // only after this call; before it they describe the file.
  png_read_update_info(png, info);
  hdr.width = w;
  hdr.height = h;
  hdr.channels = png_get_channels(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  // Callers take rows to be packed at one byte per channel. A row size that differs means the
  // conversions did not reach that layout, so the image is refused before the buffer is sized.
  if (stride != size_t(w) * hdr.channels) {
    e.message = "unsupported PNG layout";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  out.resize(stride * h);
  rows.resize(h);
  // png_read_image wants a pointer for every row, since an interlaced image is filled in over
  // several passes across the whole picture. out must not be resized after this, or the pointers
  // dangle.
  for (uint32_t y = 0; y < h; ++y) rows[y] = out.data() + size_t(y) * stride;
  png_read_image(png, rows.data());
  // Reads on to the end of the file, so an error in the chunks after the pixels fails the decode
  // although the image is already complete.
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

// Replaces libjpeg's default handler, which ends the process. Like png_error_fn it must not
// return, so it formats the message and jumps.
void jpeg_error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jmp, 1);
}
// libjpeg sends its warnings and trace messages here. They are dropped, so damage that libjpeg can
// recover from does not fail a decode; only errors passed to error_exit do.
void jpeg_quiet(j_common_ptr, int) {}

bool jpeg_encode_impl(JpegErr& e, const uint8_t* rgb, uint32_t width, uint32_t height, int quality,
                      unsigned char** buf, unsigned long* len) {
  jpeg_compress_struct c;
  // jpeg_std_error fills in the whole table, so the two overrides have to come after it.
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = jpeg_error_exit;
  e.mgr.emit_message = jpeg_quiet;
  if (setjmp(e.jmp)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  // With *buf null, libjpeg allocates the buffer with malloc and enlarges it as needed. The
  // pointer and length are final once jpeg_finish_compress has run.
  jpeg_mem_dest(&c, buf, len);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Derives its defaults from in_color_space, which must be set first. The quality call follows
  // because it replaces the tables set here.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = size_t(width) * 3;
  // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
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
  // The header alone gives the size, so an oversized image is refused before any pixel memory is
  // taken. The 64-bit product keeps large sides from wrapping below the limit.
  if (d.image_width == 0 || d.image_height == 0 || uint64_t(d.image_width) * d.image_height > max_pixels) {
    std::snprintf(e.message, sizeof e.message, "image dimensions %ux%u exceed the limit of %llu pixels",
                  unsigned(d.image_width), unsigned(d.image_height), static_cast<unsigned long long>(max_pixels));
    jpeg_destroy_decompress(&d);
    return false;
  }
  // The output format has to be chosen before jpeg_start_decompress, which fixes output_components
  // from it. Grey stays at one channel and other accepted images become RGB with three.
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


// ---- PNG, banded ----
// Large images are filtered and deflated in row bands on several threads; each band but the
// last ends on a sync flush, so the pieces join into one zlib stream (as pigz does).
uint32_t crc_table_entry(uint32_t c) {
  for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  return c;
}
// Start with crc 0. The value is inverted on entry and again on return, so a result can be passed
// back in to continue over more bytes. The table is built on first use, and C++ makes that
// initialisation thread-safe.
uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) t[i] = crc_table_entry(i);
    return t;
  }();
  uint32_t c = ~crc;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

constexpr uint32_t kAdlerBase = 65521;
uint32_t adler32_update(uint32_t adler, const uint8_t* p, size_t n) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (n > 0) {
    // 5552 is the longest run of 255 bytes whose sums still fit in 32 bits, so the costly modulo
    // is needed only once per run.
    size_t k = std::min<size_t>(n, 5552);
    n -= k;
    while (k--) {
      a += *p++;
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
  return a | (b << 16);
}
// Gives the Adler-32 of two joined pieces from their separate checksums and the length of the
// second. The second sum started from 1 rather than from a1, so that 1 is taken off, and a1's low
// half counts once more for each of the len2 bytes. For "a" (98, 98) and "b" (99, 99) with len2 =
// 1: the low half is 98 + 99 - 1 = 196 and the high half is 98 + 98 + 99 - 1 = 294, the same as
// for "ab".
uint32_t adler32_combine(uint32_t a1, uint32_t a2, uint64_t len2) {
  uint32_t rem = uint32_t(len2 % kAdlerBase);
  uint32_t sum1 = a1 & 0xFFFF;
  uint32_t sum2 = uint32_t((uint64_t(rem) * sum1) % kAdlerBase);
  // Adding kAdlerBase before subtracting keeps the unsigned sums from going below zero; the
  // conditional subtractions afterwards bring them back under the base.
  sum1 += (a2 & 0xFFFF) + kAdlerBase - 1;
  sum2 += (a1 >> 16) + (a2 >> 16) + kAdlerBase - rem;
  if (sum1 >= kAdlerBase) sum1 -= kAdlerBase;
  if (sum1 >= kAdlerBase) sum1 -= kAdlerBase;
  if (sum2 >= (kAdlerBase << 1)) sum2 -= (kAdlerBase << 1);
  if (sum2 >= kAdlerBase) sum2 -= kAdlerBase;
  return sum1 | (sum2 << 16);
}

// Filtered bytes are differences modulo 256, so high values stand for small negative ones: 255
// counts as 1, 250 as 6, and 128 is the largest cost.
inline uint32_t sad_byte(uint8_t v) { return v < 128 ? v : 256u - v; }

// One filtered row (type byte first) into out; adaptive picks the smallest sum of absolute
// values among None, Sub and Up, as libpng's heuristic does.
void filter_row(const uint8_t* cur, const uint8_t* prev, size_t stride, uint32_t bpp, bool adaptive, uint8_t* out,
                std::vector<uint8_t>& sub, std::vector<uint8_t>& up) {
  if (!adaptive) {
    out[0] = 0;
    std::memcpy(out + 1, cur, stride);
    return;
  }
  uint32_t s_none = 0, s_sub = 0, s_up = 0;
  for (size_t i = 0; i < stride; ++i) {
    // PNG takes the missing left pixel and the missing row above as zero. Left means the same
    // channel one pixel back, hence bpp and not 1.
    uint8_t l = i >= bpp ? cur[i - bpp] : 0;
    uint8_t u = prev ? prev[i] : 0;
    sub[i] = uint8_t(cur[i] - l);
    up[i] = uint8_t(cur[i] - u);
    s_none += sad_byte(cur[i]);
    s_sub += sad_byte(sub[i]);
    s_up += sad_byte(up[i]);
  }
  // Sub wins a tie with Up, but either must be strictly smaller than None. A row of zeros, where
  // all three sums can be 0, thus stays unfiltered. The first byte is the PNG filter type: 0 None,
  // 1 Sub, 2 Up.
  if (s_sub <= s_up && s_sub < s_none) {
    out[0] = 1;
    std::memcpy(out + 1, sub.data(), stride);
  } else if (s_up < s_none) {
    out[0] = 2;
    std::memcpy(out + 1, up.data(), stride);
  } else {
    out[0] = 0;
    std::memcpy(out + 1, cur, stride);
  }
}

// What one band's thread hands back: its deflate data, and the checksum and length of the filtered
// bytes, which adler32_combine needs. A non-empty error means the band failed. 1 is the Adler-32
// of no data.
struct BandOut {
  std::vector<uint8_t> deflated;
  uint32_t adler = 1;
  uint64_t raw_len = 0;
  std::string error;
};

// Filters and deflates rows y0 up to but not including y1, using a compressor of its own. It
// writes only to out and reads only the source pixels, so bands can run at the same time.
void encode_band(const uint8_t* data, uint32_t width, uint32_t y0, uint32_t y1, uint32_t channels, bool adaptive,
                 int level, bool last, BandOut& out) {
  const size_t stride = size_t(width) * channels;
  // The raw format carries no zlib header or checksum. Both may occur only once in the joined
  // stream, so png_encode_banded adds them.
  GZlibCompressor* z = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_RAW, level);
  std::vector<uint8_t> sub(stride), up(stride);
  // Works in chunks of about 1 MiB, to keep the filtered copy small. At 1920 RGBA pixels a
  // filtered row takes 7681 bytes, which gives 136 rows per chunk; a row longer than the chunk
  // still goes through alone.
  const uint32_t rows_per_chunk = std::max<uint32_t>(1, uint32_t((1u << 20) / (stride + 1)));
  std::vector<uint8_t> raw;
  std::vector<uint8_t> buf(1 << 18);
  out.deflated.reserve(stride * (y1 - y0) / 4 + 1024);
  for (uint32_t y = y0; y < y1; y += rows_per_chunk) {
    uint32_t ye = std::min(y1, y + rows_per_chunk);
    raw.resize(size_t(ye - y) * (stride + 1));
    // The row above comes from the source image, so a band's first row can refer to the last row
    // of the band before without waiting for it. Only row 0 of the image has none.
    for (uint32_t r = y; r < ye; ++r)
      filter_row(data + size_t(r) * stride, r ? data + size_t(r - 1) * stride : nullptr, stride, channels, adaptive,
                 raw.data() + size_t(r - y) * (stride + 1), sub, up);
    // The zlib checksum covers the data before compression, which here means the filtered rows
    // with their type bytes.
    out.adler = adler32_update(out.adler, raw.data(), raw.size());
    out.raw_len += raw.size();
    const bool final_chunk = ye == y1;
    // Chunks inside a band just feed the compressor. The band's last chunk is flushed to a byte
    // boundary so that the next band can follow, and the last band closes the stream instead. A
    // closing mark in an earlier band would end the image there.
    GConverterFlags flags = final_chunk ? (last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_FLUSH) : G_CONVERTER_NO_FLAGS;
    size_t pos = 0;
    while (true) {
      gsize read = 0, written = 0;
      GError* e = nullptr;
      GConverterResult res = g_converter_convert(G_CONVERTER(z), raw.data() + pos, raw.size() - pos, buf.data(),
                                                 buf.size(), flags, &read, &written, &e);
      if (res == G_CONVERTER_ERROR) {
        out.error = e ? e->message : "deflate failed";
        if (e) g_error_free(e);
        g_object_unref(z);
        return;
      }
      pos += read;
      out.deflated.insert(out.deflated.end(), buf.begin(), buf.begin() + long(written));
      // With a flush or end flag, the call is repeated until the compressor reports that it is
      // done, because the output may need buf several times.
      if (res == G_CONVERTER_FINISHED || res == G_CONVERTER_FLUSHED) break;
      // Without a flag there is no such report, so the loop ends once the input is used up. Output
      // the compressor still holds comes out with a later chunk.
      if (res == G_CONVERTER_CONVERTED && flags == G_CONVERTER_NO_FLAGS && pos == raw.size()) break;
    }
  }
  g_object_unref(z);
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// Appends a PNG chunk: length, type, data, CRC. type must have four characters. The length counts
// the data alone, while the CRC covers type and data, hence start after the length and len + 4.
void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t len) {
  put_be32(out, uint32_t(len));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (len) out.insert(out.end(), data, data + len);
  put_be32(out, crc32_update(0, out.data() + start, len + 4));
}

// Needs bands between 1 and height, so that no band is empty; encode_png sees to that. The
// compressed bands are all held in memory until they are joined.
Result<std::vector<uint8_t>> png_encode_banded(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels,
                                               const PngOptions& opts, uint32_t bands) {
  // Sized once before the threads start, since each thread keeps a reference to its own element.
  std::vector<BandOut> outs(bands);
  std::vector<std::thread> threads;
  const bool adaptive = opts.filter == PngFilter::Adaptive;
  for (uint32_t b = 0; b < bands; ++b) {
    // A band ends where the next begins, and the remainder is spread out: 100 rows in 6 bands
    // start at 0, 16, 33, 50, 66 and 83. The product is taken in 64 bits so that a tall image does
    // not overflow it.
    uint32_t y0 = uint32_t(uint64_t(height) * b / bands), y1 = uint32_t(uint64_t(height) * (b + 1) / bands);
    threads.emplace_back(encode_band, data, width, y0, y1, channels, adaptive, opts.level, b + 1 == bands,
                         std::ref(outs[b]));
  }
  for (auto& t : threads) t.join();
  // Starting from 1 leaves the first band's checksum unchanged. The bands must be combined in
  // image order, as Adler-32 depends on position.
  uint32_t adler = 1;
  size_t total = 0;
  for (auto& o : outs) {
    if (!o.error.empty()) return err(o.error);
    adler = adler32_combine(adler, o.adler, o.raw_len);
    total += o.deflated.size();
  }
  std::vector<uint8_t> out;
  out.reserve(total + 128);
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.insert(out.end(), sig, sig + 8);
  uint8_t ihdr[13];
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = uint8_t(width >> (24 - 8 * i));
    ihdr[4 + i] = uint8_t(height >> (24 - 8 * i));
  }
  // Bit depth 8, then the PNG colour type for the channel count, then zeros for the standard
  // compression and filter methods and no interlacing.
  ihdr[8] = 8;
  ihdr[9] = uint8_t(channels == 1 ? 0 : channels == 2 ? 4 : channels == 3 ? 2 : 6);
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  put_chunk(out, "IHDR", ihdr, 13);
  // One IDAT per band; the first carries the zlib header, the last the Adler-32 trailer.
  for (uint32_t b = 0; b < bands; ++b) {
    std::vector<uint8_t>& d = outs[b].deflated;
    if (b == 0) d.insert(d.begin(), {0x78, 0x01});
    if (b + 1 == bands) {
      d.push_back(uint8_t(adler >> 24));
      d.push_back(uint8_t(adler >> 16));
      d.push_back(uint8_t(adler >> 8));
      d.push_back(uint8_t(adler));
    }
    put_chunk(out, "IDAT", d.data(), d.size());
    // clear() would keep the capacity; swapping with an empty vector frees each band as soon as it
    // has been copied.
    std::vector<uint8_t>().swap(d);
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace

// data must hold width * height * channels bytes, packed without row padding. Small images, a
// compression level of 0 or below and single-core machines take the libpng path; the rest are
// encoded in bands.
Result<std::vector<uint8_t>> encode_png(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels,
                                        const PngOptions& opts) {
  if (width == 0 || height == 0) return err("Invalid image dimensions " + std::to_string(width) + "x" + std::to_string(height));
  if (channels < 1 || channels > 4) return err("Unsupported channel count");
  if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) return err("Image too large for PNG");
  const size_t bytes = size_t(width) * height * channels;
  // hardware_concurrency may return 0 when the count is unknown, which is treated as one core.
  const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  if (bytes >= (1u << 20) && cores > 1 && height >= 64 && opts.level > 0) {
    // At least 16 rows per band and at most 8 bands. A 1920x1080 RGBA image on 8 cores gets min(8,
    // 8, 67) = 8 bands of 135 rows; one of 64 rows gets no more than 4.
    uint32_t bands = std::min<uint32_t>({cores, 8u, height / 16});
    return png_encode_banded(data, width, height, channels, opts, bands);
  }
  std::vector<uint8_t> out;
  out.reserve(bytes / 4 + 1024);
  PngErr e;
  if (!png_encode_impl(e, out, data, width, height, channels, opts)) return err(e.message);
  return out;
}

// rgb must hold three packed bytes per pixel. A quality outside 1 to 100 is moved to the nearer
// end, not refused.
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

namespace {
// quality 0: lossless, exact; 1..100: lossy at that quality.
Result<std::vector<uint8_t>> encode_webp_with(const Decoded& img, int quality) {
  if (img.width == 0 || img.height == 0) return err("Invalid image dimensions");
  if (img.width > WEBP_MAX_DIMENSION || img.height > WEBP_MAX_DIMENSION)
    return err("Image too large for WebP (limit 16383 pixels per side)");
  // Exact mode keeps the colour under fully transparent pixels, so a round trip is lossless.
  Decoded rgba_copy;
  const Decoded* src = &img;
  // The WebP importers used below take RGB or RGBA only, so grey images are widened first.
  // rgba_copy is declared outside this block because src points to it until the import.
  if (img.channels < 3) {
    Image expanded = to_rgba(img);
    rgba_copy = Decoded{img.width, img.height, 4, std::move(expanded.pixels)};
    src = &rgba_copy;
  }
  WebPConfig config;
  if (!WebPConfigInit(&config)) return err("WebP encoder setup failed");
  if (quality == 0) {
    if (!WebPConfigLosslessPreset(&config, 1)) return err("WebP encoder setup failed");
    config.exact = 1;
  } else {
    config.quality = float(quality);
  }
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return err("WebP encoder setup failed");
  // Selects ARGB storage for the import. Lossless coding needs it, as the YUV form would already
  // have lost colour detail.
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
  // The writer owns its memory and WebPMemoryWriterClear frees it, so the bytes are copied out
  // first. The clear runs after a failed encode too, as part of the output may have been written.
  if (ok) out.assign(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) return err("WebP encoding failed (error " + std::to_string(code) + ")");
  return out;
}
}  // namespace

Result<std::vector<uint8_t>> encode_webp_lossless(const Decoded& img) { return encode_webp_with(img, 0); }

Result<std::vector<uint8_t>> encode_webp(const Decoded& img, int quality) {
  // The lower bound is 1 because encode_webp_with takes 0 as lossless: a caller asking for quality
  // 0 gets the lowest lossy setting.
  return encode_webp_with(img, quality < 1 ? 1 : quality > 100 ? 100 : quality);
}

// Decodes bytes as the given format, without detecting it. The channel count depends on the file:
// 1 to 4 for PNG, 1 or 3 for JPEG, 3 or 4 for WebP. Callers must read it from the result.
Result<Decoded> decode_as(std::span<const uint8_t> bytes, Format format, uint64_t max_pixels) {
  if (bytes.empty()) return err("empty image data");
  Decoded d;
  PngHeader hdr;
  switch (format) {
    case Format::Png: {
      PngErr e;
      PngReadSrc src{bytes.data(), bytes.size(), 0};
      // Held here, outside the function that calls setjmp, so that it is destroyed normally after
      // a libpng error.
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
      // The size comes from the header, checked against max_pixels just above. The Into decoders
      // write to this buffer and return null if they fail.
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
