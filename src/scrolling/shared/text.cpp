/*
 * Formats numbers as log text, writes finished lines to standard error and copies a frame view
 * into a frame of its own; the functions share no state.
 */
#include "scrolling/shared/text.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "scrolling/shared/frame.hpp"

namespace vorn::scrolling::shared {

LineSink stderr_sink() {
  return [](std::string_view line) {
    std::string out(line);
    out.push_back('\n');
    // One write per line so lines from elsewhere do not interleave inside it.
    std::size_t off = 0;
    // write may take only part of the line, so the loop goes on from off; an error or zero drops
    // the rest silently.
    while (off < out.size()) {
      ssize_t n = ::write(STDERR_FILENO, out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  };
}

bool debug_enabled() { return std::getenv("VORN_SCROLL_DEBUG") != nullptr; }

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

namespace {
// Kept generic so a float is shortened as a float: 0.1f gives "0.1", while widened to double it
// would show its rounding error.
template <typename F>
std::string shortest_impl(F value) {
  char buf[128];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // A whole value such as 3 comes out as "3" and becomes "3.0"; the letters n and i mark "nan" and
  // "inf", which stay as they are.
  if (s.find('.') == std::string::npos && s.find_first_of("ni") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string shortest(double value) { return shortest_impl(value); }
std::string shortest(float value) { return shortest_impl(value); }

std::string two_digits(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u", value);
  return buf;
}

Frame copy_of(const FrameView& v) {
  Frame f(v.width, v.height);
  const std::size_t row_bytes = static_cast<std::size_t>(v.width) * 4;
  for (uint32_t y = 0; y < v.height; ++y) std::memcpy(f.px(0, y), v.row(y), row_bytes);
  return f;
}

}  // namespace vorn::scrolling::shared
