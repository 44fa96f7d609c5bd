// counters.json: strict reading and compact writing.
#include <limits>
#include <set>

#include "common/json_depth.hpp"
#include "diagnostics/diagnostics.hpp"

namespace vorn::diagnostics {

namespace {

using json = nlohmann::json;

// A parsed value that keeps duplicate keys and rejects every number that is not a plain
// unsigned integer (the only numbers the file holds).
struct Value {
  // kind says which field below carries the value; the rest keep their defaults. Null is also what
  // a member holds between its key and its value.
  enum Kind { Object, Array, String, Unsigned, Bool, Null } kind = Null;
  std::string text;
  uint64_t number = 0;
  bool flag = false;
  std::vector<std::pair<std::string, Value>> members;
  std::vector<Value> items;
};

// Turns the parser's callbacks into a Value tree: scalars go through put(), containers through
// open(), and both ask slot() where the next value belongs. A callback that returns false ends the
// parse, and sax_parse then reports failure to read_record().
class Builder : public nlohmann::json_sax<json> {
 public:
  Value root;

  bool null() override { return put(Value{Value::Null}); }
  bool boolean(bool v) override {
    Value x{Value::Bool};
    x.flag = v;
    return put(std::move(x));
  }
  // A minus sign (also "-0") always arrives here: refused.
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t v) override {
    Value x{Value::Unsigned};
    x.number = v;
    return put(std::move(x));
  }
  // Fractions, exponents and integers beyond 64 bits.
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& v) override {
    Value x{Value::String};
    x.text = std::move(v);
    return put(std::move(x));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value{Value::Object}); }
  bool key(string_t& k) override {
    stack_.back()->members.emplace_back(std::move(k), Value{});
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Value{Value::Array}); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Place for the next value: the root while nothing is open, a fresh item in an array, or the
  // member key() has just added to an object. For {"runs":[7]} it returns the root, then the
  // "runs" member, then items[0].
  Value* slot() {
    if (stack_.empty()) return &root;
    Value* top = stack_.back();
    if (top->kind == Value::Array) {
      top->items.emplace_back();
      return &top->items.back();
    }
    return &top->members.back().second;
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value v) {
    // A record nests four levels; the values are freed by recursion.
    if (stack_.size() >= kMaxJsonDepth) return false;
    Value* s = slot();
    *s = std::move(v);
    stack_.push_back(s);
    return true;
  }
  // Containers still open, outermost first. The pointers stay valid because a vector of children
  // grows only while its owner is on top, when no pointer to one of its elements is on the stack.
  std::vector<Value*> stack_;
};

// Thrown by the helpers below when a value has the wrong shape; read_record() catches it and
// returns an error.
struct Fail {};

// Members of an object by key: every key known, none twice; missing ones are nullptr.
template <std::size_t N>
std::array<const Value*, N> fields(const Value& obj, const std::array<const char*, N>& keys) {
  if (obj.kind != Value::Object) throw Fail{};
  // The result follows the order of keys, not of the file, and points into obj, which must outlive
  // it.
  std::array<const Value*, N> out{};
  for (auto& [k, v] : obj.members) {
    bool known = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (k != keys[i]) continue;
      // The slot is already filled, so the key occurs twice, as in {"runs":[],"runs":[]}.
      if (out[i]) throw Fail{};
      out[i] = &v;
      known = true;
    }
    if (!known) throw Fail{};
  }
  return out;
}

const Value& need(const Value* v) {
  if (!v) throw Fail{};
  return *v;
}
// The bound is inclusive and is checked before callers narrow the type: with max 255, 255 passes
// and 256 throws, where a bare cast to uint8_t would give 0.
uint64_t unsigned_in(const Value& v, uint64_t max) {
  if (v.kind != Value::Unsigned || v.number > max) throw Fail{};
  return v.number;
}
std::string text_of(const Value& v) {
  if (v.kind != Value::String) throw Fail{};
  return v.text;
}

Run read_run(const Value& v) {
  auto f = fields<7>(v, {"appVersion", "platform", "arch", "startedUnixSeconds", "cleanExit", "nativeReadyMs", "errors"});
  Run run;
  run.app_version = text_of(need(f[0]));
  run.platform = text_of(need(f[1]));
  run.arch = text_of(need(f[2]));
  run.started_unix_seconds = unsigned_in(need(f[3]), std::numeric_limits<uint64_t>::max());
  const Value& clean = need(f[4]);
  if (clean.kind != Value::Bool) throw Fail{};
  run.clean_exit = clean.flag;
  // A missing key and a null both leave native_ready_ms unset; write_record() writes null for
  // that. The other six fields must be present.
  if (f[5] && f[5]->kind != Value::Null) run.native_ready_ms = unsigned_in(*f[5], std::numeric_limits<uint64_t>::max());
  const Value& errors = need(f[6]);
  if (errors.kind != Value::Object) throw Fail{};
  for (auto& [k, count] : errors.members) {
    auto e = event_from_name(k);
    if (!e) throw Fail{};
    run.errors[*e] = static_cast<uint32_t>(unsigned_in(count, std::numeric_limits<uint32_t>::max()));
  }
  return run;
}

// Adds the quotes and escapes. The replace handler puts U+FFFD in place of invalid UTF-8, where
// the default one would throw.
void append_text(std::string& out, const std::string& s) {
  out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Result<Record> read_record(std::string_view bytes) {
  // The JSON library skips a UTF-8 byte-order mark by itself, so it has to be refused before
  // parsing.
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF)
    return err("byte-order mark");
  // The JSON reader takes a NUL byte for the end of its input; no JSON text holds one.
  if (bytes.find('\0') != std::string_view::npos) return err("NUL byte");
  Builder b;
  bool ok = false;
  try {
    // The last argument makes the parse strict: text after the first complete value, as in "{}
    // {}", is an error.
    ok = json::sax_parse(bytes.begin(), bytes.end(), &b, json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return err("malformed counters file");
  try {
    auto f = fields<2>(b.root, {"schemaVersion", "runs"});
    Record r;
    r.schema_version = static_cast<uint8_t>(unsigned_in(need(f[0]), 255));
    const Value& runs = need(f[1]);
    if (runs.kind != Value::Array) throw Fail{};
    for (auto& v : runs.items) r.runs.push_back(read_run(v));
    return r;
  } catch (const Fail&) {
    return err("counters file does not hold a record");
  }
}

// The keys must match the lists that read_record() and read_run() pass to fields(), or the file
// would be refused at the next read.
std::string write_record(const Record& record) {
  std::string out = "{\"schemaVersion\":" + std::to_string(record.schema_version) + ",\"runs\":[";
  for (std::size_t i = 0; i < record.runs.size(); ++i) {
    const Run& r = record.runs[i];
    if (i) out += ',';
    out += "{\"appVersion\":";
    append_text(out, r.app_version);
    out += ",\"platform\":";
    append_text(out, r.platform);
    out += ",\"arch\":";
    append_text(out, r.arch);
    out += ",\"startedUnixSeconds\":" + std::to_string(r.started_unix_seconds);
    out += std::string(",\"cleanExit\":") + (r.clean_exit ? "true" : "false");
    out += ",\"nativeReadyMs\":" + (r.native_ready_ms ? std::to_string(*r.native_ready_ms) : std::string("null"));
    out += ",\"errors\":{";
    bool first = true;
    for (auto& [e, count] : r.errors) {
      if (!first) out += ',';
      first = false;
      // The name goes in unescaped, so event names must need no JSON escaping, and
      // event_from_name() has to recognise them on reading.
      out += std::string("\"") + event_name(e) + "\":" + std::to_string(count);
    }
    out += "}}";
  }
  out += "]}";
  return out;
}

}  // namespace vorn::diagnostics
