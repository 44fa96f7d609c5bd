#pragma once
// Unicode White_Space in UTF-8 text: trimming and splitting as the tool readers need them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorn::window_target {

// Byte length of the White_Space character at s[i], or 0.
size_t white_space_at(std::string_view s, size_t i);
std::string_view trim_white(std::string_view s);
std::string_view trim_white_start(std::string_view s);
// Tokens between runs of white space (no empty ones).
std::vector<std::string_view> split_white_runs(std::string_view s);
// Lines split at "\n", one "\r" before each "\n" dropped; a final "\n" ends the last line.
std::vector<std::string_view> split_lines(std::string_view s);
// One optional sign (only "+" when unsigned), then ASCII digits and nothing else, within [lo, hi].
std::optional<int64_t> parse_decimal(std::string_view s, bool allow_minus, int64_t lo, int64_t hi);

}  // namespace vorn::window_target
