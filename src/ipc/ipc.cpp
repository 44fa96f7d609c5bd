#include "lib/ipc.hpp"

#include <cmath>
#include <limits>
#include <mutex>

namespace vorn::ipc {

namespace {
std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Command>& table() {
  static std::map<std::string, Command> t;
  return t;
}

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
  if (!v) throw ArgDecodeError{key, "missing required key " + key};
  long double n;
  if (v->is_number_unsigned()) {
    n = static_cast<long double>(v->get<uint64_t>());
  } else if (v->is_number_integer()) {
    n = static_cast<long double>(v->get<int64_t>());
  } else if (v->is_number_float()) {
    double d = v->get<double>();
    if (std::floor(d) != d) throw ArgDecodeError{key, std::string("invalid type: floating point `") + v->dump() + "`, expected " + kind};
    n = d;
  } else {
    throw ArgDecodeError{key, std::string("invalid type: ") + type_name(*v) + ", expected " + kind};
  }
  if (n < lo || n > hi) throw ArgDecodeError{key, "invalid value: integer `" + v->dump() + "`, expected " + kind};
  return static_cast<T>(n);
}
}  // namespace

const json* Args::find(const std::string& key) {
  auto it = req_.args.find(key);
  return it == req_.args.end() ? nullptr : &*it;
}
bool Args::given(const std::string& key) {
  if (req_.byte_lists.count(key)) return true;
  const json* v = find(key);
  return v && !v->is_null();
}

int32_t Args::i32(const std::string& key) {
  return integer_in<int32_t>(key, find(key), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "i32");
}
uint32_t Args::u32(const std::string& key) {
  return integer_in<uint32_t>(key, find(key), 0, std::numeric_limits<uint32_t>::max(), "u32");
}
uint64_t Args::index(const std::string& key) {
  return integer_in<uint64_t>(key, find(key), 0, static_cast<long double>(std::numeric_limits<uint64_t>::max()), "usize");
}
uint8_t Args::byte(const std::string& key) { return integer_in<uint8_t>(key, find(key), 0, 255, "u8"); }
bool Args::flag(const std::string& key) {
  const json* v = find(key);
  if (!v) throw ArgDecodeError{key, "missing required key " + key};
  if (!v->is_boolean()) throw ArgDecodeError{key, std::string("invalid type: ") + type_name(*v) + ", expected a boolean"};
  return v->get<bool>();
}
std::string Args::text(const std::string& key) {
  const json* v = find(key);
  if (!v) throw ArgDecodeError{key, "missing required key " + key};
  if (!v->is_string()) throw ArgDecodeError{key, std::string("invalid type: ") + type_name(*v) + ", expected a string"};
  return v->get<std::string>();
}
std::vector<uint8_t> Args::bytes(const std::string& key) {
  auto bl = req_.byte_lists.find(key);
  if (bl != req_.byte_lists.end()) return bl->second;
  const json* v = find(key);
  if (!v) throw ArgDecodeError{key, "missing required key " + key};
  if (!v->is_array()) throw ArgDecodeError{key, std::string("invalid type: ") + type_name(*v) + ", expected a sequence"};
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (auto& e : *v) out.push_back(integer_in<uint8_t>(key, &e, 0, 255, "u8"));
  return out;
}
json Args::any(const std::string& key) {
  auto bl = req_.byte_lists.find(key);
  if (bl != req_.byte_lists.end()) return json(bl->second);
  const json* v = find(key);
  if (!v) throw ArgDecodeError{key, "missing required key " + key};
  return *v;
}
std::optional<uint32_t> Args::opt_u32(const std::string& key) {
  if (!given(key)) return std::nullopt;
  return u32(key);
}
std::optional<bool> Args::opt_flag(const std::string& key) {
  if (!given(key)) return std::nullopt;
  return flag(key);
}
std::optional<std::string> Args::opt_text(const std::string& key) {
  if (!given(key)) return std::nullopt;
  return text(key);
}
std::optional<std::vector<uint8_t>> Args::opt_bytes(const std::string& key) {
  if (!given(key)) return std::nullopt;
  return bytes(key);
}

void register_command(Command command) {
  std::lock_guard lock(table_mutex());
  table()[command.name] = std::move(command);
}

bool has_command(const std::string& name) {
  std::lock_guard lock(table_mutex());
  return table().count(name) > 0;
}

namespace {
void run_command(const Command& cmd, shell::App& app, shell::Request& req) {
  Args args(req);
  try {
    auto result = cmd.work(app, args);
    if (!result) {
      req.responder.reject(result.error());
      return;
    }
    auto& answer = result.value();
    if (answer.value)
      req.responder.resolve(*answer.value);
    else
      req.responder.resolve_raw(std::move(answer.raw));
  } catch (const ArgDecodeError& e) {
    req.responder.reject(shell::argument_error(req.name, e.key, e.reason));
  }
}
}  // namespace

bool dispatch_ipc_command(shell::App& app, shell::Request& req) {
  Command cmd;
  {
    std::lock_guard lock(table_mutex());
    auto it = table().find(req.name);
    if (it == table().end()) return false;
    cmd = it->second;
  }
  if (cmd.runs == Runs::Pool) {
    app.spawn([cmd, &app, req]() mutable {
      bool ok = shell::run_guarded(req.name.c_str(), [&] { run_command(cmd, app, req); });
      if (!ok) req.responder.reject("command " + req.name + " failed unexpectedly");
    });
    return true;
  }
  bool ok = shell::run_guarded(req.name.c_str(), [&] { run_command(cmd, app, req); });
  if (!ok) req.responder.reject("command " + req.name + " failed unexpectedly");
  return true;
}

}  // namespace vorn::ipc
