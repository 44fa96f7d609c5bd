/*
 * Turns the "captureHotkeys" object of the settings file into lists of key bindings, one list per
 * capture mode. The parsed JSON is looked up mode by mode, and each list is trimmed, lower-cased
 * and checked separately, so one bad entry leaves the other modes alone. Whatever is unusable
 * falls back to the built-in bindings without an error, and nothing is cached between loads.
 */
#include "shortcuts/capture_hotkeys.hpp"

#include <glib.h>

#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace vorn::capture_hotkeys {
namespace {

// Unicode trim and lower-case mapping; the text is known to be valid UTF-8 (it came from JSON).
std::string normalise(const std::string& s) {
  const char* begin = s.c_str();
  const char* end = begin + s.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back a whole character, not a byte: a space such as U+3000 takes three bytes.
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
    end = prev;
  }
  if (begin == end) return "";
  gchar* low = g_utf8_strdown(begin, end - begin);
  std::string out(low);
  g_free(low);
  return out;
}

}  // namespace

CaptureHotkeysConfig default_capture_hotkeys() {
  return {{"printscreen"}, {"ctrl+shift+m"}, {"ctrl+shift+a", "ctrl+alt+a"}, {"alt+printscreen"}, {"ctrl+shift+s"}};
}

// Entries that are not strings or are blank are dropped, and duplicates stay. [" Ctrl+M ", 5, ""]
// gives {"ctrl+m"}, while [] or [5] gives the defaults, so an empty list cannot unbind a mode.
std::vector<std::string> coerce_binding_list(const nlohmann::json* value, const std::vector<std::string>& defaults) {
  if (!value || !value->is_array()) return defaults;
  std::vector<std::string> out;
  for (const auto& entry : *value) {
    if (!entry.is_string()) continue;
    std::string s = normalise(entry.get<std::string>());
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out.empty() ? defaults : out;
}

CaptureHotkeysConfig load_capture_hotkeys_from(const std::string& path) {
  CaptureHotkeysConfig defaults = default_capture_hotkeys();
  // The settings' own reader: regular files within its bounds only, so a FIFO or a huge file in
  // the settings' place cannot hold the registration worker.
  auto read = read_settings_file(path);
  if (!read || !read->is_object()) return defaults;
  const nlohmann::json& doc = read.value();
  auto it = doc.find("captureHotkeys");
  if (it == doc.end()) return defaults;
  const nlohmann::json& hk = *it;
  auto field = [&](const char* mode) -> const nlohmann::json* {
    // A null here makes coerce_binding_list use that mode's defaults. Otherwise the pointer refers
    // into the parsed document, which must outlive it.
    if (!hk.is_object()) return nullptr;
    auto f = hk.find(mode);
    return f == hk.end() ? nullptr : &*f;
  };
  CaptureHotkeysConfig out;
  out.fullscreen = coerce_binding_list(field("fullscreen"), defaults.fullscreen);
  out.monitor = coerce_binding_list(field("monitor"), defaults.monitor);
  out.region = coerce_binding_list(field("region"), defaults.region);
  out.window = coerce_binding_list(field("window"), defaults.window);
  out.scrolling = coerce_binding_list(field("scrolling"), defaults.scrolling);
  return out;
}

CaptureHotkeysConfig load_capture_hotkeys() {
  std::string config = shell::config_dir();
  // Without a base directory the path below would start at the filesystem root.
  if (config.empty()) return default_capture_hotkeys();
  return load_capture_hotkeys_from(config + "/Vorn Screenshot/settings.json");
}

}  // namespace vorn::capture_hotkeys
