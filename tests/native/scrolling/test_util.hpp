#pragma once
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "scrolling/shared/capture.hpp"
#include "scrolling/shared/frame.hpp"

namespace scroll_test {

using vorn::scrolling::shared::Frame;
using vorn::scrolling::shared::FrameView;

inline Frame solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Frame f(w, h);
  for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
    f.pixels[i] = r;
    f.pixels[i + 1] = g;
    f.pixels[i + 2] = b;
    f.pixels[i + 3] = a;
  }
  return f;
}

inline void set_px(Frame& f, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = f.px(x, y);
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = 255;
}

inline void fill_row(Frame& f, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
  for (uint32_t x = 0; x < f.width; ++x) set_px(f, x, y, r, g, b);
}

// Random noise rows: strongly textured, and no two rows alike.
inline Frame noise(uint32_t w, uint32_t h, uint32_t seed) {
  Frame f(w, h);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
    f.pixels[i] = static_cast<uint8_t>(rng());
    f.pixels[i + 1] = static_cast<uint8_t>(rng());
    f.pixels[i + 2] = static_cast<uint8_t>(rng());
    f.pixels[i + 3] = 255;
  }
  return f;
}

// A tall page of "text": white paper, lines of dark glyph blocks of varying width, left margin.
inline Frame text_document(uint32_t w, uint32_t h, uint32_t seed) {
  Frame f = solid(w, h, 255, 255, 255);
  std::mt19937 rng(seed);
  uint32_t y = 6;
  while (y + 14 < h) {
    const uint32_t line_h = 10 + rng() % 4;
    uint32_t x = 8 + rng() % 10;
    const uint32_t end = w - 8 - rng() % (w / 4 + 1);
    while (x + 4 < end) {
      // Glyphs are strokes that run the height of the line plus one bar: rows inside a line
      // look alike, as in real text, so a search a few rows off still scores well.
      const uint32_t glyph = 3 + rng() % 6;
      const uint8_t shade = static_cast<uint8_t>(rng() % 90);
      const uint32_t mask = rng() | 1;
      const uint32_t bar = rng() % line_h;
      for (uint32_t gy = 0; gy < line_h; ++gy)
        for (uint32_t gx = 0; gx < glyph && x + gx < end; ++gx)
          if (((mask >> gx) & 1) != 0 || gy == bar) set_px(f, x + gx, y + gy, shade, shade, static_cast<uint8_t>(shade + 20));
      x += glyph + 1 + (rng() % 7 == 0 ? 5 : 0);
    }
    y += line_h + 4 + rng() % 6;
  }
  return f;
}

inline bool rows_equal(const FrameView& a, uint32_t ya, const FrameView& b, uint32_t yb, uint32_t w) {
  for (uint32_t x = 0; x < w; ++x)
    for (int c = 0; c < 4; ++c)
      if (a.px(x, ya)[c] != b.px(x, yb)[c]) return false;
  return true;
}

struct EnvVar {
  std::string name;
  bool had;
  std::string old;
  EnvVar(std::string n, const char* value) : name(std::move(n)) {
    const char* o = std::getenv(name.c_str());
    had = o != nullptr;
    if (had) old = o;
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvVar() {
    if (had) ::setenv(name.c_str(), old.c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

// Monitors with fixed images; counts grabs.
class FakeScreen : public vorn::scrolling::shared::ScreenSource {
 public:
  std::vector<vorn::scrolling::shared::MonitorInfo> list;
  std::vector<Frame> images;
  std::string list_error, capture_error;
  int grabs = 0;
  vorn::Result<std::vector<vorn::scrolling::shared::MonitorInfo>> monitors() override {
    if (!list_error.empty()) return vorn::err(list_error);
    return list;
  }
  vorn::Result<Frame> capture_monitor(const vorn::scrolling::shared::MonitorInfo&, std::size_t i) override {
    ++grabs;
    if (!capture_error.empty()) return vorn::err(capture_error);
    return images.at(i);
  }
};

}  // namespace scroll_test
