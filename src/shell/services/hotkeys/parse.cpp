// Hot-key text grammar and the key table (W3C codes, their aliases and X keysyms).
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cctype>
#include <unordered_map>

#include "shell/services/hotkeys/hotkeys.hpp"

namespace shell::hotkeys {
namespace {

// Two lookups filled once: lower-case token to code, used when parsing, and exact code to keysym,
// used when grabbing. Codes such as "KeyA" are the form kept in a Shortcut.
struct KeyTable {
  std::unordered_map<std::string, std::string> token_to_code;
  std::unordered_map<std::string, uint32_t> code_to_keysym;

  // Registers the code's own lower-cased spelling as a token besides the aliases, so "keya" and
  // "a" both give "KeyA". Aliases are stored as written and must be lower case, because key_of
  // lowers its input before the lookup; a token added twice keeps the later code.
  void add(const std::string& code, uint32_t keysym, std::initializer_list<const char*> aliases) {
    std::string lower;
    for (char c : code) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    token_to_code[lower] = code;
    for (const char* a : aliases) token_to_code[a] = code;
    code_to_keysym[code] = keysym;
  }

  KeyTable() {
    // Relies on the letter keysyms being consecutive: 'c' gives XK_a + 2, which is XK_c. The
    // lower-case keysyms are the ones found on a key's unshifted level.
    for (char c = 'a'; c <= 'z'; ++c) {
      std::string letter(1, c);
      add(std::string("Key") + static_cast<char>(std::toupper(c)), XK_a + (c - 'a'), {letter.c_str()});
    }
    for (char c = '0'; c <= '9'; ++c) {
      std::string digit(1, c);
      add(std::string("Digit") + c, XK_0 + (c - '0'), {digit.c_str()});
      // The keypad digit needs its own token, since the bare digit already names the main row: "7"
      // is Digit7 and "num7" is Numpad7.
      std::string num = std::string("num") + c;
      add(std::string("Numpad") + c, XK_KP_0 + (c - '0'), {num.c_str()});
    }
    add("Backquote", XK_grave, {"`"});
    add("Backslash", XK_backslash, {"\\"});
    add("BracketLeft", XK_bracketleft, {"["});
    add("BracketRight", XK_bracketright, {"]"});
    add("Comma", XK_comma, {","});
    add("Equal", XK_equal, {"="});
    add("Minus", XK_minus, {"-"});
    add("Period", XK_period, {"."});
    add("Quote", XK_apostrophe, {"'"});
    add("Semicolon", XK_semicolon, {";"});
    add("Slash", XK_slash, {"/"});
    add("Pause", XK_Pause, {"pausebreak"});
    add("Backspace", XK_BackSpace, {});
    add("CapsLock", XK_Caps_Lock, {});
    add("Enter", XK_Return, {});
    add("Space", XK_space, {});
    add("Tab", XK_Tab, {});
    add("Delete", XK_Delete, {});
    add("End", XK_End, {});
    add("Home", XK_Home, {});
    add("Insert", XK_Insert, {});
    add("PageDown", XK_Page_Down, {});
    add("PageUp", XK_Page_Up, {});
    add("PrintScreen", XK_Print, {});
    add("ScrollLock", XK_Scroll_Lock, {});
    add("NumLock", XK_Num_Lock, {});
    add("ArrowDown", XK_Down, {"down"});
    add("ArrowLeft", XK_Left, {"left"});
    add("ArrowRight", XK_Right, {"right"});
    add("ArrowUp", XK_Up, {"up"});
    add("NumpadAdd", XK_KP_Add, {"numadd", "numpadplus", "numplus"});
    add("NumpadDecimal", XK_KP_Decimal, {"numdecimal"});
    add("NumpadDivide", XK_KP_Divide, {"numdivide"});
    add("NumpadEnter", XK_KP_Enter, {"numenter"});
    add("NumpadEqual", XK_KP_Equal, {"numequal"});
    add("NumpadMultiply", XK_KP_Multiply, {"nummultiply"});
    add("NumpadSubtract", XK_KP_Subtract, {"numsubtract"});
    add("Escape", XK_Escape, {"esc"});
    for (int i = 1; i <= 24; ++i) add("F" + std::to_string(i), XK_F1 + (i - 1), {});
    add("AudioVolumeDown", XF86XK_AudioLowerVolume, {"volumedown"});
    add("AudioVolumeUp", XF86XK_AudioRaiseVolume, {"volumeup"});
    add("AudioVolumeMute", XF86XK_AudioMute, {"volumemute"});
    add("MediaPlay", XF86XK_AudioPlay, {});
    add("MediaPause", XF86XK_AudioPause, {});
    // X has no separate play/pause keysym; the play key serves both.
    add("MediaPlayPause", XF86XK_AudioPlay, {});
    add("MediaStop", XF86XK_AudioStop, {});
    add("MediaTrackNext", XF86XK_AudioNext, {});
    add("MediaTrackPrevious", XF86XK_AudioPrev, {"mediatrackprev"});
  }
};

// Built on the first call, exactly once even when threads race for it, and only read afterwards.
const KeyTable& table() {
  static const KeyTable t;
  return t;
}

// Expects a lower-case token. The plain command names map to Super, but the "command or control"
// spellings map to Ctrl.
std::optional<uint32_t> modifier_of(const std::string& token) {
  static const std::unordered_map<std::string, uint32_t> mods = {
      {"alt", Alt},           {"option", Alt},          {"ctrl", Ctrl},
      {"control", Ctrl},      {"cmd", Super},           {"command", Super},
      {"super", Super},       {"shift", Shift},         {"cmdorctrl", Ctrl},
      {"cmdorcontrol", Ctrl}, {"commandorctrl", Ctrl},  {"commandorcontrol", Ctrl},
  };
  auto it = mods.find(token);
  if (it == mods.end()) return std::nullopt;
  return it->second;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Walks both ends inward: " K " ends with b = 1 and e = 2 and gives "K". With only blanks b
// reaches e and the result is empty.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

vorn::Error unrecognized(const std::string& key) {
  return vorn::err("Couldn't recognize \"" + key +
                   "\" as a valid key for hotkey (use a letter, a digit, F1 to F24 or a key name "
                   "such as \"printscreen\")");
}

vorn::Error empty_token(std::string_view text) {
  return vorn::err("Found empty token while parsing hotkey: " + std::string(text));
}

vorn::Error invalid_format(std::string_view text) {
  return vorn::err("Invalid hotkey format: \"" + std::string(text) +
                   "\", an hotkey should have the modifiers first and only one main key, for "
                   "example: \"Shift + Alt + K\"");
}

// Modifier names are not in this table, so they yield nullopt here.
std::optional<std::string> key_of(const std::string& token) {
  auto& t = table().token_to_code;
  auto it = t.find(lower(token));
  if (it == t.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The order is fixed whatever order was typed: "shift+alt+k" comes back as "Alt+Shift+KeyK".
std::string Shortcut::to_string() const {
  std::string out;
  if (mods & Ctrl) out += "Ctrl+";
  if (mods & Alt) out += "Alt+";
  if (mods & Shift) out += "Shift+";
  if (mods & Super) out += "Super+";
  return out + code;
}

// Matches the exact spelling of the code, not aliases or other case: "KeyA" is found, "keya" is
// not.
std::optional<uint32_t> code_keysym(const std::string& code) {
  auto& t = table().code_to_keysym;
  auto it = t.find(code);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// Splits at each '+' and ORs modifiers together until one key ends the list. "Ctrl + Shift + K"
// gives mods 2 | 4 = 6 and code "KeyK"; a repeated modifier changes nothing.
vorn::Result<Shortcut> parse_hotkey(std::string_view text) {
  // Without a '+' the text can only be a key, so a lone "ctrl" is reported as unrecognized.
  if (text.find('+') == std::string_view::npos) {
    if (trim(text).empty()) return empty_token(text);
    auto code = key_of(std::string(text));
    if (!code) return unrecognized(std::string(text));
    return Shortcut{0, *code};
  }
  Shortcut out;
  bool have_key = false;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    std::string token = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // Covers a leading, trailing or doubled '+', so that character can't name a key itself; the
    // keypad one is reached by "numplus".
    if (token.empty()) return empty_token(text);
    // Anything after the key is refused, modifier or second key: "K+Ctrl" and "Ctrl+K+J" both end
    // here.
    if (have_key) return invalid_format(text);
    if (auto m = modifier_of(lower(token))) {
      out.mods |= *m;
    } else if (auto code = key_of(token)) {
      out.code = *code;
      have_key = true;
    } else {
      return unrecognized(token);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Only modifiers were given, as in "Ctrl+Shift".
  if (!have_key) return invalid_format(text);
  return out;
}

}  // namespace shell::hotkeys
