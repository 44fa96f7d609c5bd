/*
 * Decodes the arguments of one request into C++ types, throwing ArgError with the key and a reason
 * when a value is missing or does not fit. Lookups go through the request's JSON args, while
 * bytes, any and given look first at byte_lists, where the parser puts long byte arrays instead of
 * args. The opt_ readers ask given first and then hand over to the plain reader of the same type.
 * Apart from that, refuse searches the whole args for NUL bytes, so the channel can reject a
 * request before a handler reads it.
 */
#include "shell/args.hpp"

#include <cmath>
#include <limits>

namespace shell {

namespace {

// The words fit between "invalid type: " and ", expected ...". Integers, signed or unsigned, reach
// the default.
const char* type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a floating-point number";
    default: return "a number";
  }
}

// Integer value of v within [lo, hi], or a reason why not.
template <typename T>
T integer_in(const std::string& key, const json* v, long double lo, long double hi, const char* kind) {
  if (!v) throw ArgError{key, "missing required key " + key};
  long double n;
  // Must come before the is_number_integer test, which is true for unsigned values too: reading
  // 18446744073709551615 as int64_t would turn it negative.
  if (v->is_number_unsigned()) {
    n = static_cast<long double>(v->get<uint64_t>());
  } else if (v->is_number_integer()) {
    n = static_cast<long double>(v->get<int64_t>());
  } else if (v->is_number_float()) {
    double d = v->get<double>();
    // A float passes if it is whole: 3.0 is read as 3, while 3.5 is refused.
    if (std::floor(d) != d) throw ArgError{key, std::string("invalid type: floating point `") + v->dump() + "`, expected " + kind};
    n = d;
  } else {
    throw ArgError{key, std::string("invalid type: ") + type_name(*v) + ", expected " + kind};
  }
  // Comparing as long double keeps signs intact, so -1 is below 0 for a u32 instead of wrapping.
  // The cast that follows relies on this check, since converting an out-of-range floating value is
  // undefined.
  if (n < lo || n > hi) throw ArgError{key, "invalid value: integer `" + v->dump() + "`, expected " + kind};
  return static_cast<T>(n);
}

std::string checked_text(const std::string& key, const json& v) {
  if (!v.is_string()) throw ArgError{key, std::string("invalid type: ") + type_name(v) + ", expected a string"};
  const auto& s = v.get_ref<const std::string&>();
  if (gate::has_nul(s)) throw ArgError{key, gate::kNulReason};
  return s;
}

// Walks arrays and objects recursively and tests object keys as well as values; numbers, booleans
// and null cannot hold a NUL.
bool nul_inside(const json& v) {
  if (v.is_string()) return gate::has_nul(v.get_ref<const std::string&>());
  if (v.is_array()) {
    for (auto& e : v)
      if (nul_inside(e)) return true;
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (gate::has_nul(it.key()) || nul_inside(it.value())) return true;
  }
  return false;
}

}  // namespace

// Args that are not an object count as having no keys. The pointer refers into the request, so it
// is valid only while args stays unchanged.
const json* ArgReader::find(const std::string& key) {
  if (!req_.args.is_object()) return nullptr;
  auto it = req_.args.find(key);
  return it == req_.args.end() ? nullptr : &*it;
}
bool ArgReader::given(const std::string& key) {
  // A long byte list is absent from args, so find alone would report it as not given.
  if (req_.byte_lists.count(key)) return true;
  const json* v = find(key);
  return v && !v->is_null();
}

int32_t ArgReader::i32(const std::string& key) {
  return integer_in<int32_t>(key, find(key), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "i32");
}
uint32_t ArgReader::u32(const std::string& key) {
  return integer_in<uint32_t>(key, find(key), 0, std::numeric_limits<uint32_t>::max(), "u32");
}
uint64_t ArgReader::index(const std::string& key) {
  return integer_in<uint64_t>(key, find(key), 0, static_cast<long double>(std::numeric_limits<uint64_t>::max()), "usize");
}
uint8_t ArgReader::byte(const std::string& key) { return integer_in<uint8_t>(key, find(key), 0, 255, "u8"); }
bool ArgReader::flag(const std::string& key) {
  const json* v = find(key);
  if (!v) throw ArgError{key, "missing required key " + key};
  if (!v->is_boolean()) throw ArgError{key, std::string("invalid type: ") + type_name(*v) + ", expected a boolean"};
  return v->get<bool>();
}
std::string ArgReader::text(const std::string& key) {
  const json* v = find(key);
  if (!v) throw ArgError{key, "missing required key " + key};
  return checked_text(key, *v);
}
std::vector<uint8_t> ArgReader::bytes(const std::string& key) {
  auto bl = req_.byte_lists.find(key);
  // Copied, not moved, so the same key can be read again.
  if (bl != req_.byte_lists.end()) return bl->second;
  const json* v = find(key);
  if (!v) throw ArgError{key, "missing required key " + key};
  if (!v->is_array()) throw ArgError{key, std::string("invalid type: ") + type_name(*v) + ", expected a sequence"};
  std::vector<uint8_t> out;
  out.reserve(v->size());
  // Shorter lists arrive here, as do long ones with an element that is not a plain byte: 1.0 still
  // decodes to 1, but 256 throws under the list's key.
  for (auto& e : *v) out.push_back(integer_in<uint8_t>(key, &e, 0, 255, "u8"));
  return out;
}
json ArgReader::any(const std::string& key) {
  auto bl = req_.byte_lists.find(key);
  // Turned back into an ordinary array of numbers, so the caller sees the same shape whatever the
  // list's length.
  if (bl != req_.byte_lists.end()) return json(bl->second);
  const json* v = find(key);
  if (!v) throw ArgError{key, "missing required key " + key};
  if (nul_inside(*v)) throw ArgError{key, gate::kNulReason};
  return *v;
}
// Only a missing or null value gives nullopt; a value of the wrong type or range still throws, as
// in the other opt_ readers.
std::optional<uint32_t> ArgReader::opt_u32(const std::string& key) {
  if (!given(key)) return std::nullopt;
  return u32(key);
}
std::optional<bool> ArgReader::opt_flag(const std::string& key) {
  if (!given(key)) return std::nullopt;
  return flag(key);
}
std::optional<std::string> ArgReader::opt_text(const std::string& key) {
  if (!given(key)) return std::nullopt;
  return text(key);
}
std::optional<std::vector<uint8_t>> ArgReader::opt_bytes(const std::string& key) {
  if (!given(key)) return std::nullopt;
  return bytes(key);
}
std::vector<std::string> ArgReader::texts(const std::string& key) {
  const json* v = find(key);
  if (!v) throw ArgError{key, "missing required key " + key};
  if (!v->is_array()) throw ArgError{key, std::string("invalid type: ") + type_name(*v) + ", expected a sequence"};
  std::vector<std::string> out;
  // One bad element fails the whole list, and the error names the list's key, not the position.
  for (auto& e : *v) out.push_back(checked_text(key, e));
  return out;
}
std::optional<std::vector<std::string>> ArgReader::opt_texts(const std::string& key) {
  if (!given(key)) return std::nullopt;
  return texts(key);
}

namespace gate {

std::optional<std::string> key_with_nul(const json& args) {
  if (!args.is_object()) return nul_inside(args) ? std::optional<std::string>("args") : std::nullopt;
  for (auto it = args.begin(); it != args.end(); ++it) {
    // The key itself holds the NUL, so "args" is reported in its place.
    if (has_nul(it.key())) return std::string("args");
    if (nul_inside(it.value())) return it.key();
  }
  return std::nullopt;
}

std::optional<std::string> refuse(const Request& req) {
  auto key = key_with_nul(req.args);
  if (!key) return std::nullopt;
  return argument_error(req.name, *key, kNulReason);
}

}  // namespace gate

}  // namespace shell
