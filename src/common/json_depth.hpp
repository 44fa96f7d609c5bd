#pragma once
// How deep JSON from a page, a file or the network may nest. The JSON library copies, writes and
// compares values by recursion, so a list nested some tens of thousands deep ran the main thread
// out of stack; nothing the program stores or sends comes near this.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn {

inline constexpr std::size_t kMaxJsonDepth = 128;

inline std::string json_too_deep_error(std::size_t limit = kMaxJsonDepth) {
  return "nesting deeper than " + std::to_string(limit) + " levels";
}

// The byte offset where a JSON text first opens more than `limit` levels, or npos. Brackets in
// strings do not count; a text that is not JSON gets an answer the parser then refutes.
inline std::size_t json_text_too_deep_at(std::string_view text, std::size_t limit = kMaxJsonDepth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

// Whether a value nests more than `limit` levels (a scalar is level 0); walked without recursion.
inline bool json_value_too_deep(const nlohmann::json& value, std::size_t limit = kMaxJsonDepth) {
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace vorn
