// The frozen desktop: crop rounding, the stale-session drop and the PNG each window receives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

#include "fake_shell.hpp"
#include "overlay/screenshot.hpp"
#include "overlay/session_api.hpp"
#include "platform/image/image.hpp"

using namespace vorn::overlay;

namespace {

// Works on the process-wide window table and frozen picture directly, so most tests here need no
// session and no shell. Both are cleared before and after each test.
class Frozen : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_selector_state();
    screens = std::make_shared<testov::FakeScreens>();
    vorn::capture::set_capture_library(screens);
  }
  void TearDown() override {
    vorn::capture::set_capture_library(nullptr);
    reset_selector_state();
  }
  // Records where a window lies, as scale, width, height, x and y in that order. The temporary
  // lock lasts until the end of the statement.
  void place(const std::string& label, OverlayWindowState s) { (**OVERLAY_WINDOWS.lock())[label] = s; }
  void store(OverlayScreenshotState s) { **OVERLAY_SCREENSHOT.lock() = std::move(s); }
  std::shared_ptr<testov::FakeScreens> screens;
};

// Describes a picture without pixels, which is enough for the crop arithmetic. Tests that read the
// picture add four bytes per image pixel. Image size and desktop extent are separate because their
// ratio is the scale between the two.
OverlayScreenshotState shot(uint32_t iw, uint32_t ih, int32_t ox, int32_t oy, uint32_t ew, uint32_t eh) {
  OverlayScreenshotState s;
  s.image_width = iw;
  s.image_height = ih;
  s.origin_x = ox;
  s.origin_y = oy;
  s.extent_width = ew;
  s.extent_height = eh;
  return s;
}

// Takes the PNG bytes out of an answer's data URL. The prefix check does not stop the function, so
// a wrong prefix shows up both here and in the decoding that follows.
std::vector<uint8_t> png_of(const std::string& answer) {
  auto j = nlohmann::json::parse(answer);
  std::string url = j["dataUrl"];
  const std::string head = "data:image/png;base64,";
  EXPECT_EQ(url.rfind(head, 0), 0u);
  gsize n = 0;
  // GLib allocates this buffer, so the bytes are copied into the vector before `g_free`.
  guchar* raw = g_base64_decode(url.c_str() + head.size(), &n);
  std::vector<uint8_t> out(raw, raw + n);
  g_free(raw);
  return out;
}

}  // namespace

TEST_F(Frozen, CropRounding) {
  struct Case {
    const char* name;
    OverlayScreenshotState s;
    OverlayWindowState m;
    CropRect want;
  };
  // The crop is the window's place minus the desktop origin, times image over extent, rounded,
  // then cut to the image. Above the strip: 0 - (-200) = 200. Half size: 1921 * 0.5 = 960.5, which
  // becomes 961. Quarter scale: 1 * 0.25 would round to 0 and is kept at 1. Past the edge: 50 + 80
  // exceeds 100, so 50 columns remain, and 60 + 80 leaves 40 rows.
  const std::vector<Case> cases = {
      {"second monitor above the origin", shot(4480, 1640, 0, -200, 4480, 1640), {1.0, 2560, 1440, 1920, -200, 1},
       {1920, 0, 2560, 1440}},
      {"first monitor below the strip", shot(4480, 1640, 0, -200, 4480, 1640), {1.0, 1920, 1080, 0, 0, 0},
       {0, 200, 1920, 1080}},
      {"half-size image rounds halves away from zero", shot(2000, 500, 0, 0, 4000, 1000), {1.0, 100, 100, 1921, 0, 0},
       {961, 0, 50, 50}},
      {"quarter scale keeps one pixel", shot(100, 100, 0, 0, 400, 400), {1.0, 1, 1, 8, 8, 0}, {2, 2, 1, 1}},
      {"zero extent counts as scale 1", shot(50, 40, 0, 0, 0, 0), {1.0, 20, 10, 5, 5, 0}, {5, 5, 20, 10}},
      {"runs past the edge: clipped", shot(100, 100, 0, 0, 100, 100), {1.0, 80, 80, 50, 60, 0}, {50, 60, 50, 40}},
      {"starts at the right edge: empty", shot(100, 100, 0, 0, 100, 100), {1.0, 10, 10, 100, 0, 0}, {100, 0, 0, 10}},
  };
  for (const auto& c : cases) {
    CropRect got = overlay_crop(c.s, c.m);
    EXPECT_EQ(std::tie(got.x, got.y, got.width, got.height), std::tie(c.want.x, c.want.y, c.want.width, c.want.height))
        << c.name;
  }
}

TEST_F(Frozen, EachWindowGetsItsMonitorsPixels) {
  // The right monitor starts two rows higher than the left one, so their union has its origin at y
  // = -2 and two rows that the left monitor does not reach.
  screens->monitors = {{{"L", 0, 0, 8, 6, true}, {255, 0, 0, 255}}, {{"R", 8, -2, 4, 4, false}, {0, 0, 255, 255}}};
  // The picture is kept only if this id still matches the one passed to the capture, so the two
  // have to agree.
  OVERLAY_SESSION_ID = 5;
  // The bounds are edges: left, top, right, bottom. The union is 12 wide and 6 - (-2) = 8 high.
  ASSERT_TRUE(prepare_overlay_screenshot(5, {0, -2, 12, 6}).ok());
  place("overlay", {1.0, 8, 6, 0, 0, 0});
  place("overlay-1", {1.0, 4, 4, 8, -2, 1});

  auto right = get_overlay_screenshot("overlay-1");
  ASSERT_TRUE(right.ok()) << right.error();
  auto j = nlohmann::json::parse(*right);
  EXPECT_EQ(j["width"], 4);
  EXPECT_EQ(j["height"], 4);
  EXPECT_EQ(j["offsetX"], 8);
  EXPECT_EQ(j["offsetY"], -2);
  auto img = vorn::platform::image::decode_rgba(png_of(*right));
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width, 4u);
  EXPECT_EQ(img->height, 4u);
  // Blue is the third byte of an RGBA pixel. Checking it in every pixel shows that no red from the
  // left monitor slipped into the crop.
  for (size_t i = 0; i < img->pixels.size(); i += 4) ASSERT_EQ(img->pixels[i + 2], 255) << i;

  auto left = get_overlay_screenshot("overlay");
  auto limg = vorn::platform::image::decode_rgba(png_of(*left)).value();
  EXPECT_EQ(limg.width, 8u);
  EXPECT_EQ(limg.height, 6u);
  EXPECT_EQ(limg.pixels[0], 255) << "row 0 of the crop is row 2 of the union";
  EXPECT_EQ(get_overlay_screenshot("overlay-1").value(), *right) << "same answer twice";

  auto slice = get_overlay_slice("overlay-1");
  ASSERT_TRUE(slice.ok());
  // The raw slice and the decoded PNG hold the same bytes, so a page may use either route.
  EXPECT_EQ(slice->rgba, img->pixels);
}

// Each step gets one check further than the last: window metadata, then a picture, then a buffer
// of the right length, then a crop with something in it.
TEST_F(Frozen, CommandErrors) {
  EXPECT_EQ(get_overlay_screenshot("main").error(), "No overlay metadata available for main");
  place("overlay", {1.0, 10, 10, 0, 0, 0});
  EXPECT_EQ(get_overlay_screenshot("overlay").error(), "No overlay screenshot available");
  auto short_buffer = shot(10, 10, 0, 0, 10, 10);
  // A 10 x 10 picture needs 10 * 10 * 4 = 400 bytes, so this is one byte short.
  short_buffer.pixels.resize(399);
  store(short_buffer);
  EXPECT_EQ(get_overlay_screenshot("overlay").error(), "Failed to rebuild overlay screenshot buffer");
  auto off = shot(10, 10, 0, 0, 10, 10);
  off.pixels.resize(400);
  store(off);
  // The window starts at y = 10, exactly at the bottom edge of a 10-row picture, so no rows are
  // left.
  place("overlay", {1.0, 10, 10, 0, 10, 0});
  EXPECT_EQ(get_overlay_screenshot("overlay").error(), "Overlay screenshot crop is empty");
}

TEST_F(Frozen, FreezingFailuresAndStaleSessions) {
  // A zero width is refused before the screen library is asked, which the capture count confirms.
  EXPECT_EQ(prepare_overlay_screenshot(1, {0, 0, 0, 10}).error(), "Invalid region size");
  EXPECT_EQ(screens->captures, 0);

  testing::internal::CaptureStderr();
  OVERLAY_SESSION_ID = 7;
  auto none = prepare_overlay_screenshot(7, {0, 0, 10, 10});
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(none.error(), "No monitors found");
  // The error is both returned and logged, and the log line carries the session it belongs to.
  EXPECT_EQ(log, "[selector/session 7] phase=screenshot_capture_failed error=No monitors found\n");

  screens->monitors = {{{"A", 0, 0, 10, 10, true}}};
  testov::FakeApp app;
  // The close moves the session id on while the capture for session 7 is still running, so its
  // result arrives stale.
  screens->during_capture = [&] { (void)close_overlay_windows(app); };
  testing::internal::CaptureStderr();
  // Dropping a stale picture is not a failure: the call still succeeds and simply stores nothing.
  EXPECT_TRUE(prepare_overlay_screenshot(7, {0, 0, 10, 10}).ok());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_FALSE((**OVERLAY_SCREENSHOT.lock()).has_value()) << "a clean-up during the capture wins";
}

// Unpacks one zlib stream. A damaged or cut-off stream ends the loop like a finished one and
// returns what was unpacked so far, so the caller has to check the size.
std::vector<uint8_t> inflate(const uint8_t* data, std::size_t size) {
  GZlibDecompressor* z = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB);
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(4096);
  while (true) {
    gsize read = 0, written = 0;
    // Each round offers all the remaining input and takes up to 4096 bytes of output. The
    // converter reports how much it consumed, and the input moves forward by that much.
    GConverterResult r = g_converter_convert(G_CONVERTER(z), data, size, buf.data(), buf.size(), G_CONVERTER_INPUT_AT_END,
                                             &read, &written, nullptr);
    data += read;
    size -= read;
    out.insert(out.end(), buf.begin(), buf.begin() + long(written));
    if (r == G_CONVERTER_FINISHED || r == G_CONVERTER_ERROR) break;
  }
  g_object_unref(z);
  return out;
}

// The page's expansion of a band's runs: a word with the top bit set repeats the next one.
std::vector<uint8_t> expand(const std::vector<uint8_t>& bytes) {
  // The bytes are copied into words rather than read through a cast pointer, since a byte buffer
  // need not be aligned for 32-bit reads.
  std::vector<uint32_t> words(bytes.size() / 4), px;
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  for (std::size_t i = 0; i < words.size();) {
    const uint32_t w = words[i++];
    // Two kinds of run. The words 0x80000003, c give c, c, c; the words 2, a, b give a, b as they
    // stand.
    if (w & 0x80000000u) {
      // `at` throws if the repeated word is missing, so a truncated band fails the test instead of
      // reading past the end.
      px.insert(px.end(), w & 0x7fffffffu, words.at(i++));
    } else {
      EXPECT_GT(w, 0u);
      px.insert(px.end(), words.begin() + long(i), words.begin() + long(i + w));
      i += w;
    }
  }
  std::vector<uint8_t> out(px.size() * 4);
  std::memcpy(out.data(), px.data(), out.size());
  return out;
}

// The page rebuilds the slice from the head and the bands alone: every row once, in order, runs
// of one colour across row ends included.
TEST_F(Frozen, PackedSliceUnpacksToItsRows) {
  OverlaySlice slice;
  slice.width = 5;
  slice.height = 7;
  // Pixels 10 to 24 are rows 2 to 4 of a 5-wide slice, so one run of 15 crosses two row ends. The
  // other values start at 11 and differ from each other, so they cannot join the runs of 7 or 9.
  for (uint32_t p = 0; p < 5 * 7; ++p) {
    // Rows 2 to 4 one colour, a pair in row 0, every other pixel its own.
    const uint32_t v = p >= 10 && p < 25 ? 7 : p == 1 || p == 2 ? 9 : p * 37 + 11;
    for (int k = 0; k < 4; ++k) slice.rgba.push_back(uint8_t(v >> (8 * k)));
  }
  // Reads a word with its low byte first. The step through `uint8_t` matters: a negative char
  // would otherwise spread its sign over the upper bytes.
  auto word = [](const std::string& b, std::size_t at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(uint8_t(b[at + k])) << (8 * k);
    return v;
  };
  // The band count is held between one and the number of rows: ten asked for 7 rows gives 7, and
  // zero gives 1.
  for (auto [asked, bands] : {std::pair{1u, 1u}, {3u, 3u}, {10u, 7u}, {0u, 1u}}) {
    auto body = pack_overlay_slice(slice, asked);
    ASSERT_TRUE(body.ok()) << body.error();
    // The head is width, height and band count, four bytes each. After it comes a pair per band,
    // its row count and its packed length.
    ASSERT_EQ(std::make_tuple(word(*body, 0), word(*body, 4), word(*body, 8)),
              std::make_tuple(5u, 7u, bands));
    std::vector<uint8_t> rows;
    // The packed bands follow the table directly. With three bands they begin at 12 + 3 * 8 = 36.
    std::size_t at = 12 + bands * 8;
    for (uint32_t i = 0; i < bands; ++i) {
      const uint32_t n = word(*body, 12 + i * 8), len = word(*body, 16 + i * 8);
      auto band = expand(inflate(reinterpret_cast<const uint8_t*>(body->data()) + at, len));
      EXPECT_EQ(band.size(), std::size_t(n) * 5 * 4) << asked << " bands, band " << i;
      rows.insert(rows.end(), band.begin(), band.end());
      at += len;
    }
    // Ending exactly at the body's size shows that the lengths in the table account for everything
    // after it.
    EXPECT_EQ(at, body->size()) << asked;
    EXPECT_EQ(rows, slice.rgba) << asked;
  }
  EXPECT_EQ(pack_overlay_slice(OverlaySlice{}, 2).error(), "Overlay slice is empty");
}

// Escape's clean-up takes the same lock on the main thread: a large slice's PNG (noise, so it
// does not compress away) must not be made while the lock is held.
TEST_F(Frozen, OtherReadersDoNotWaitForTheEncode) {
  auto big = shot(1920, 1080, 0, 0, 1920, 1080);
  big.pixels.resize(std::size_t(1920) * 1080 * 4);
  // A fixed seed gives the same noise on each run. The top byte is used because the low bits of
  // such a generator repeat quickly, and repeating data would compress well and shorten the encode
  // this test depends on.
  uint32_t seed = 12345;
  for (std::size_t i = 0; i < big.pixels.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    big.pixels[i] = i % 4 == 3 ? 255 : uint8_t(seed >> 24);
  }
  store(std::move(big));
  place("overlay", {1.0, 1920, 1080, 0, 0, 0});

  using Clock = std::chrono::steady_clock;
  std::atomic<bool> done{false};
  // `encode` is written by the worker and read after the join, so it needs no lock; `longest`
  // belongs to this thread.
  Clock::duration longest{}, encode{};
  std::thread worker([&] {
    const auto t0 = Clock::now();
    auto answer = get_overlay_screenshot("overlay");
    encode = Clock::now() - t0;
    EXPECT_TRUE(answer.ok());
    done = true;
  });
  // While the worker encodes, this thread keeps taking and dropping the picture's lock and
  // remembers its longest wait.
  while (!done) {
    const auto t0 = Clock::now();
    { auto held = OVERLAY_SCREENSHOT.lock(); }
    longest = std::max(longest, Clock::now() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  // Only the copy in and the finished answer's copy back hold the lock; the encode is most of the time.
  EXPECT_LT(longest * 2, encode) << "longest wait " << std::chrono::duration<double, std::milli>(longest).count()
                                  << " ms of a " << std::chrono::duration<double, std::milli>(encode).count() << " ms answer";
}

// The natively painted slice must match the page's dim layer over its image: premultiplied,
// in cairo's byte order, cut from the window's own part of the desktop.
TEST_F(Frozen, UnderlayIsTheDimmedSliceOfTheWindow) {
  OverlayScreenshotState s = shot(3, 1, 0, 0, 3, 1);
  // Pixels (RGBA): the other monitor's, the desktop colour, one no monitor covers.
  s.pixels = {255, 255, 255, 255, 60, 120, 180, 255, 0, 0, 0, 0};
  store(std::move(s));
  // The window covers columns 1 and 2 of a desktop three wide, so the white pixel of the other
  // monitor must not show up in its slice.
  place("overlay-1", OverlayWindowState{1.0, 2, 1, 1, 0, 1});
  auto u = get_overlay_underlay("overlay-1");
  ASSERT_TRUE(u.ok()) << u.error();
  ASSERT_EQ((*u)->width, 2u);
  ASSERT_EQ((*u)->height, 1u);
  const auto* px = reinterpret_cast<const uint32_t*>((*u)->argb.data());
  EXPECT_EQ(px[0], 0xFF203E5Du);  // rgb(60, 120, 180) under rgba(7, 9, 14, 0.52): 32, 62, 93
  // Worked through: alpha is 0.52 * 255 = 132.6, so 133 or 0x85. The colour 7, 9, 14 times 0.52 is
  // 3.6, 4.7 and 7.3, giving 4, 5 and 7.
  EXPECT_EQ(px[1], 0x85040507u);  // the dim alone, premultiplied
  EXPECT_EQ(get_overlay_underlay("main").error(), "No overlay metadata available for main");

  // A slice large enough to be shared among threads: every row is converted, none twice.
  OverlayScreenshotState big = shot(1200, 1000, 0, 0, 1200, 1000);
  big.pixels.resize(1200u * 1000 * 4);
  for (std::size_t i = 0; i < big.pixels.size(); i += 4) big.pixels[i] = 60, big.pixels[i + 1] = 120, big.pixels[i + 2] = 180, big.pixels[i + 3] = 255;
  store(std::move(big));
  place("overlay", OverlayWindowState{1.0, 1200, 1000, 0, 0, 0});
  auto all = get_overlay_underlay("overlay");
  ASSERT_TRUE(all.ok()) << all.error();
  const auto* p = reinterpret_cast<const uint32_t*>((*all)->argb.data());
  // Counts over the whole slice, so a single row missed where two threads' shares meet would lower
  // the result.
  EXPECT_EQ(std::count(p, p + 1200u * 1000, 0xFF203E5Du), 1200 * 1000);
}

// A part of a window's slice under a page rectangle: widened to whole slice pixels, cut to the
// slice, and its pixels those of the slice there.
TEST_F(Frozen, SlicePartIsTheSliceUnderAPageRectangle) {
  // A 12 x 6 desktop whose pixel (x, y) holds x in red and y in green; the window covers x 4..11.
  auto s = shot(12, 6, 0, 0, 12, 6);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 12; ++x) s.pixels.insert(s.pixels.end(), {uint8_t(x), uint8_t(y), 0, 255});
  store(s);
  place("overlay", {1.0, 8, 6, 4, 0, 0});

  struct Case {
    const char* what;
    PageRect rect;
    uint32_t x, y, width, height;
  };
  // The rectangle is x, y, width and height, then the page's size. In the second case a page of 4
  // x 3 over a slice of 8 x 6 doubles everything: x runs from 1.5 to 3.5 and widens to 1..4, y
  // from 1.2 to 3.2 and widens to 1..4, so 3 x 3. In the third, x from -2 to 18 is cut to 0..8 and
  // y from 4 to 13 to 4..6.
  for (const Case& c : {
           Case{"page pixels are slice pixels", {1, 2, 3, 2, 8, 6}, 1, 2, 3, 2},
           Case{"a page of half the size, fractions widened", {0.75, 0.6, 1, 1, 4, 3}, 1, 1, 3, 3},
           Case{"cut at the slice's edges", {-2, 4, 20, 9, 8, 6}, 0, 4, 8, 2},
       }) {
    auto part = get_overlay_slice_part("overlay", c.rect);
    ASSERT_TRUE(part.ok()) << c.what << ": " << part.error();
    EXPECT_EQ(std::vector<uint32_t>({part->x, part->y, part->pixels.width, part->pixels.height, part->slice_width, part->slice_height}),
              std::vector<uint32_t>({c.x, c.y, c.width, c.height, 8, 6}))
        << c.what;
    ASSERT_EQ(part->pixels.rgba.size(), std::size_t(c.width) * c.height * 4) << c.what;
    // Its first and last pixels: the desktop's at the window's left (4) plus the part's place.
    EXPECT_EQ(part->pixels.rgba[0], 4 + c.x) << c.what;
    EXPECT_EQ(part->pixels.rgba[1], c.y) << c.what;
    // The last pixel starts four bytes before the end. For the second case its red is 4 + 1 + 3 -
    // 1 = 7, the desktop column.
    EXPECT_EQ(part->pixels.rgba[part->pixels.rgba.size() - 4], 4 + c.x + c.width - 1) << c.what;
    EXPECT_EQ(part->pixels.rgba[part->pixels.rgba.size() - 3], c.y + c.height - 1) << c.what;
  }
  const double nan = std::nan("");
  // No width, no page width to scale by, and a position that is not a number. Comparisons with NaN
  // are false, so a plain "less than" check would let the last one through.
  for (const PageRect& r : {PageRect{0, 0, 0, 2, 8, 6}, PageRect{0, 0, 2, 2, 0, 6}, PageRect{nan, 0, 2, 2, 8, 6}})
    EXPECT_EQ(get_overlay_slice_part("overlay", r).error(), "Overlay slice part is not a rectangle of the page");
  // A rectangle that starts beyond the 8-wide slice has nothing left to cut to, and gets an error
  // of its own instead of an empty part.
  EXPECT_EQ(get_overlay_slice_part("overlay", {9, 0, 2, 2, 8, 6}).error(), "Overlay slice part is outside the slice");
  EXPECT_EQ(get_overlay_slice_part("overlay-1", {0, 0, 2, 2, 8, 6}).error(), "No overlay metadata available for overlay-1");
}
