/*
 * Maps failure kinds to their text names and back, and reads a kind from a JSON command argument.
 * Both JSON forms, a bare name and a one-key object, go through event_from_name, so they accept
 * the same names and give the same error for an unknown one.
 */
#include "diagnostics/diagnostics.hpp"

namespace vorn::diagnostics {

namespace {
// Indexed by the enum's numeric value, so the order here must follow Event; a swapped pair would
// silently count one failure as another.
constexpr std::array<const char*, kEventCount> kNames{
    "frontend_error", "unhandled_rejection",  "capture_failed", "clipboard_failed",
    "shortcut_recovery_failed", "update_failed", "settings_failed", "native_panic"};

const char* json_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "unit value";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::number_integer: return "integer";
    case nlohmann::json::value_t::number_unsigned: return "integer";
    default: return "value";
  }
}
}  // namespace

const char* event_name(Event e) { return kNames[static_cast<std::size_t>(e)]; }

Result<Event> event_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kEventCount; ++i)
    if (name == kNames[i]) return static_cast<Event>(i);
  std::string msg = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < kEventCount; ++i) msg += (i ? ", `" : "`") + std::string(kNames[i]) + "`";
  return err(msg);
}

Result<Event> event_from_json(const nlohmann::json& value) {
  if (value.is_string()) return event_from_name(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return err("invalid value: map, expected map with a single key");
    auto it = value.begin();
    // The name is checked before the value: {"capture_failed":null} is accepted,
    // {"capture_failed":1} fails on its integer, and an unknown key is reported as such whatever
    // its value.
    auto e = event_from_name(it.key());
    if (!e) return e;
    if (!it.value().is_null()) return err(std::string("invalid type: ") + json_kind(it.value()) + ", expected unit");
    return e;
  }
  return err(std::string("invalid type: ") + json_kind(value) + ", expected string or map");
}

}  // namespace vorn::diagnostics
