/*
 * Exercises the image library from size checks through pixel operations to the PNG, JPEG and WebP
 * codecs. Inputs are built in memory, mostly by pattern() or make_image, and results are compared
 * with the source bytes or with values worked out by hand. Lossless formats must give back
 * identical bytes, while JPEG and resizing get a tolerance. The PNG tests also look inside the
 * encoded file through testpng, because a decoded picture alone cannot show which row filters were
 * used.
 */
#include "platform/image/image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/png_inspect.hpp"

namespace img = vorn::platform::image;

namespace {

// Each channel depends on position, so a shifted row or swapped channel changes the bytes. Pixel
// (7, 6) is 97, 42, 1, for example. Larger values wrap modulo 256.
img::Image pattern(uint32_t w, uint32_t h, bool alpha = false) {
  auto im = img::make_image(w, h).value();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = im.row(y) + x * 4;
      p[0] = uint8_t(x * 13 + y);
      p[1] = uint8_t(y * 7);
      p[2] = uint8_t(x ^ y);
      p[3] = alpha ? uint8_t((x * 31 + y * 17) & 0xFF) : 255;
    }
  return im;
}

}  // namespace

TEST(ImageSize, OverflowAndPixelCapAreRefused) {
  EXPECT_EQ(*img::checked_byte_size(1920, 1080), 1920u * 1080 * 4);
  EXPECT_FALSE(img::checked_byte_size(UINT64_MAX / 2, 3).ok());
  // The pixel count still fits in 64 bits here, but four bytes per pixel would overflow.
  EXPECT_FALSE(img::checked_byte_size(0xFFFFFFFFu, 0xFFFFFFFFu).ok());
  EXPECT_FALSE(img::checked_byte_size(img::kMaxPixels + 1, 1).ok());
  EXPECT_TRUE(img::checked_byte_size(4096, 60000).ok());  // a tall scrolling capture fits
  EXPECT_FALSE(img::make_image(70000, 70000).ok());
}

TEST(ImageOps, CropClampsToTheImage) {
  auto im = pattern(10, 8);
  // Only columns 7 to 9 and rows 6 to 7 exist from this corner, so the 10x10 request shrinks to
  // 3x2.
  auto c = img::crop(im, 7, 6, 10, 10);
  ASSERT_EQ(c.width, 3u);
  ASSERT_EQ(c.height, 2u);
  // Row 1 of the crop is source row 7 from column 7, and 12 bytes are its three RGBA pixels.
  EXPECT_EQ(0, std::memcmp(c.row(1), im.row(7) + 7 * 4, 12));
  // Starting exactly at the width leaves no columns, which gives an empty image rather than an
  // error.
  EXPECT_TRUE(img::crop(im, 10, 0, 5, 5).empty());
}

TEST(ImageOps, TriangleResizeKeepsRampsAndFlatColour) {
  // A horizontal ramp halved stays the ramp (away from the edges); a flat image stays flat.
  auto ramp = img::make_image(256, 4).value();
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      uint8_t* p = ramp.row(y) + x * 4;
      p[0] = p[1] = p[2] = uint8_t(x);
      p[3] = 255;
    }
  auto half = img::resize_triangle(ramp, 128, 2).value();
  // Output pixel x is centred on source position 2x + 0.5, so x = 10 should be near 20.5. Two
  // pixels at either end are skipped because the filter lacks neighbours there.
  for (uint32_t x = 2; x < 126; ++x) ASSERT_NEAR(half.row(1)[x * 4], 2 * x + 0.5, 1.0) << x;
  EXPECT_EQ(half.row(0)[3], 255);
  auto flat = img::make_image(3, 5, 77).value();
  auto big = img::resize_triangle(flat, 17, 9).value();
  // Filter weights must sum to one at every position, or a flat 77 would drift.
  for (uint8_t b : big.pixels) ASSERT_EQ(b, 77);
  auto small = img::resize_triangle(flat, 1, 1).value();
  EXPECT_EQ(small.pixels, std::vector<uint8_t>(4, 77));
}

TEST(ImageOps, PasteOverClipsAndBlends) {
  auto dst = img::make_image(4, 4, 0).value();
  auto src = img::make_image(3, 3, 255).value();
  // The source covers columns -1 to 1 and rows 2 to 4, so columns 0 to 1 and rows 2 to 3 remain.
  img::paste_over(dst, src, -1, 2);  // only a 2x2 corner lands
  int opaque = 0;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) opaque += dst.row(y)[x * 4 + 3] == 255;
  EXPECT_EQ(opaque, 4);
  EXPECT_EQ(dst.row(2)[0], 255);
  EXPECT_EQ(dst.row(1)[3], 0);
  // Cut down to 32 bits, 2^40 becomes 0 and the source would land on the visible origin.
  img::paste_over(dst, src, int64_t(1) << 40, 0);  // far away: nothing, no wrap-around
  EXPECT_EQ(dst.row(0)[3], 0);

  // Half-transparent red over opaque blue.
  auto blue = img::make_image(1, 1).value();
  blue.pixels = {0, 0, 255, 255};
  auto red = img::make_image(1, 1).value();
  red.pixels = {255, 0, 0, 128};
  img::paste_over(blue, red, 0, 0);
  // Alpha 128 is about 0.502, so red becomes roughly 255 * 0.502 = 128 and blue keeps the
  // remaining 127.
  EXPECT_NEAR(blue.pixels[0], 128, 1);
  EXPECT_NEAR(blue.pixels[2], 127, 1);
  EXPECT_EQ(blue.pixels[3], 255);
  // Fully transparent source leaves the destination.
  red.pixels[3] = 0;
  img::paste_over(blue, red, 0, 0);
  EXPECT_NEAR(blue.pixels[0], 128, 1);
}

TEST(Png, RoundTripsEveryChannelCount) {
  for (uint32_t ch = 1; ch <= 4; ++ch) {
    img::Decoded d{5, 3, ch, {}};
    for (size_t i = 0; i < 5 * 3 * ch; ++i) d.data.push_back(uint8_t(i * 11));
    auto png = img::encode_png(d, {}).value();
    auto back = img::decode(png).value();
    EXPECT_EQ(back.channels, ch);
    EXPECT_EQ(back.data, d.data) << ch;
  }
}

TEST(Png, FilterBytesFollowTheOption) {
  auto im = pattern(64, 32);
  auto none = img::encode_png(im, {img::kPngFastLevel, img::PngFilter::None}).value();
  // None must still write a filter byte for each row, with the value 0.
  auto f = testpng::row_filters(none, 64, 32, 4);
  ASSERT_EQ(f.size(), 32u);
  for (uint8_t b : f) EXPECT_EQ(b, 0);
  auto adaptive = img::encode_png(im, {img::kPngFastLevel, img::PngFilter::Adaptive}).value();
  auto g = testpng::row_filters(adaptive, 64, 32, 4);
  ASSERT_EQ(g.size(), 32u);
  EXPECT_TRUE(std::any_of(g.begin(), g.end(), [](uint8_t b) { return b != 0; }));
  // Filtering is reversible, so the chosen filters must not alter any pixel.
  EXPECT_EQ(img::decode_rgba(adaptive).value().pixels, im.pixels);
}

TEST(Png, DeclaredSizeOverTheCapIsRefusedBeforeDecoding) {
  auto png = img::encode_png(pattern(1, 1), {}).value();
  testpng::set_ihdr_size(png, 100000, 100000);
  auto r = img::decode(png);
  ASSERT_FALSE(r.ok());
  // Matching the message separates the size refusal from an ordinary failure on the single row of
  // pixel data really present.
  EXPECT_NE(r.error().find("exceed"), std::string::npos) << r.error();
  // A small cap applies as given.
  auto ok = img::encode_png(pattern(10, 10), {}).value();
  // 10x10 is 100 pixels, so a cap of 99 refuses it and a cap of 100, being inclusive, accepts it.
  EXPECT_FALSE(img::decode(ok, 99).ok());
  EXPECT_TRUE(img::decode(ok, 100).ok());
}

TEST(Decode, SniffsAndRejectsNonImages) {
  EXPECT_FALSE(img::decode({}).ok());
  std::string text = "hello, not an image";
  auto r = img::decode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_FALSE(r.ok());
  auto png = img::encode_png(pattern(4, 4), {}).value();
  // Half the file still carries the PNG signature, so the format is recognised and the decoder
  // itself has to report the failure.
  png.resize(png.size() / 2);  // truncated
  EXPECT_FALSE(img::decode(png).ok());
  EXPECT_EQ(*img::format_from_extension("/a/b.JPEG"), img::Format::Jpeg);
  // The dot belongs to a directory name, so the path has no extension.
  EXPECT_FALSE(img::format_from_extension("/a.b/file").ok());
}

TEST(Jpeg, EncodesRgbAndDecodesClose) {
  auto im = img::make_image(16, 16, 200).value();
  img::Decoded d{16, 16, 4, im.pixels};
  // JPEG has no alpha channel, so the four-byte pixels are packed to three before encoding.
  auto rgb = img::to_rgb(d);
  auto jpg = img::encode_jpeg(rgb.data(), 16, 16, 90).value();
  EXPECT_EQ(*img::sniff_format(jpg), img::Format::Jpeg);
  auto back = img::decode(jpg).value();
  EXPECT_EQ(back.channels, 3u);
  EXPECT_NEAR(back.data[0], 200, 2);
  // Quality outside 1..100 is clamped, not an error.
  EXPECT_TRUE(img::encode_jpeg(rgb.data(), 16, 16, 0).ok());
  EXPECT_TRUE(img::encode_jpeg(rgb.data(), 16, 16, 255).ok());
}

TEST(Webp, LosslessKeepsAlphaExactly) {
  auto im = pattern(33, 17, true);
  auto webp = img::encode_webp_lossless(im).value();
  EXPECT_EQ(*img::sniff_format(webp), img::Format::Webp);
  auto back = img::decode(webp).value();
  EXPECT_EQ(back.channels, 4u);
  // Colour under transparent pixels has to survive too: pixel (16, 16) has alpha 768 mod 256 = 0
  // but red 224.
  EXPECT_EQ(back.data, im.pixels);
}

TEST(Png, LargeImagesEncodeInBandsIntoOneValidStream) {
  // Big enough for the multi-threaded path; libpng's decoder checks every CRC and the Adler-32.
  for (uint32_t ch : {1u, 3u, 4u}) {
    img::Decoded d{1031, 700, ch, {}};
    d.data.resize(size_t(1031) * 700 * ch);
    // Here i counts bytes, not pixels. Slow ramps with a small bump every seventh byte give the
    // adaptive filter something to gain from.
    for (size_t i = 0; i < d.data.size(); ++i) d.data[i] = uint8_t((i % 1031) / 9 + (i / 50000) * 3 + (i % 7 == 0));
    for (auto filter : {img::PngFilter::None, img::PngFilter::Adaptive}) {
      auto png = img::encode_png(d, {img::kPngFastLevel, filter}).value();
      auto back = img::decode(png);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(back->data, d.data) << ch;
      auto f = testpng::row_filters(png, 1031, 700, ch);
      ASSERT_EQ(f.size(), 700u);
      bool any = std::any_of(f.begin(), f.end(), [](uint8_t b) { return b != 0; });
      EXPECT_EQ(any, filter == img::PngFilter::Adaptive) << ch;
    }
  }
}
