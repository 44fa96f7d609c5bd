/*
 * Splits, trims and parses tool output without copying: the pieces returned are views into the
 * caller's text, which must outlive them. White space is judged by decoded UTF-8 character, not by
 * byte, and white_space_at is the one test that the trimming and run splitting share. Bytes that
 * do not decode count as ordinary text, so malformed input never stops a scan. Lines and decimal
 * numbers are handled by plain byte comparisons.
 */
#include "window_target/text.hpp"

#include <cstdint>

namespace vorn::window_target {

namespace {

bool is_white(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the (valid) sequence at s[i]; 0 length when it is not one.
size_t decode(std::string_view s, size_t i, uint32_t& cp) {
  const auto b = [&](size_t k) { return uint32_t(static_cast<unsigned char>(s[k])); };
  const uint32_t c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The mask keeps the lead byte's payload bits. For E2 80 83, n is 3 and the mask 0x0F leaves 2;
  // the two following bytes add six bits each, giving U+2003, a white space character.
  cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  return n;
}

// Start of the character that ends just before s[end].
size_t char_start_before(std::string_view s, size_t end) {
  // Steps back over at most three continuation bytes, the most a four-byte character has. end must
  // be above 0.
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

size_t white_space_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  uint32_t cp = 0;
  size_t n = decode(s, i, cp);
  return n > 0 && is_white(cp) ? n : 0;
}

std::string_view trim_white_start(std::string_view s) {
  size_t i = 0;
  while (size_t n = white_space_at(s, i)) i += n;
  return s.substr(i);
}

std::string_view trim_white(std::string_view s) {
  s = trim_white_start(s);
  size_t end = s.size();
  while (end > 0) {
    size_t start = char_start_before(s, end);
    // The character must be white space and reach exactly to end. Stray continuation bytes fail
    // this and stop the trimming.
    if (white_space_at(s, start) != end - start) break;
    end = start;
  }
  return s.substr(0, end);
}

std::vector<std::string_view> split_white_runs(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, begin = 0;
  while (i < s.size()) {
    if (size_t n = white_space_at(s, i)) {
      // Empty pieces are skipped, so leading, trailing and repeated white space adds no tokens.
      if (i > begin) out.push_back(s.substr(begin, i - begin));
      i += n;
      begin = i;
    } else {
      // Moving one byte is enough inside a multi-byte character, because a continuation byte does
      // not decode on its own.
      ++i;
    }
  }
  if (begin < s.size()) out.push_back(s.substr(begin));
  return out;
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      // Reached only when text follows the last newline, so a final "\n" adds no empty line. Empty
      // lines in the middle are kept.
      out.push_back(s.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && s[end - 1] == '\r') --end;
    out.push_back(s.substr(start, end - start));
    start = nl + 1;
  }
  return out;
}

std::optional<int64_t> parse_decimal(std::string_view s, bool allow_minus, int64_t lo, int64_t hi) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // The extra 1 lets the lowest negative value through: with int32 limits, "-2147483648" reaches
    // hi + 1 here, and once negated it equals lo.
    if (v > hi + 1) return std::nullopt;  // stays far from int64 overflow
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace vorn::window_target
