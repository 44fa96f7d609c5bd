#pragma once
// The shell's global hot-key service over X11: key combinations are grabbed on the root windows
// through a connection of its own and delivered on a listener thread of its own, so neither
// registration nor delivery ever waits for the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace shell::hotkeys {

enum Modifier : uint32_t { Alt = 1u << 0, Ctrl = 1u << 1, Shift = 1u << 2, Super = 1u << 3 };

// A key combination: modifier set plus one physical key named by its W3C `code` ("KeyA").
struct Shortcut {
  uint32_t mods = 0;
  std::string code;
  bool operator==(const Shortcut&) const = default;
  auto operator<=>(const Shortcut&) const = default;
  std::string to_string() const;  // "Ctrl+Shift+KeyA"
};

// Parses "+"-separated modifier and key tokens (case ignored); errors are the grammar's messages.
vorn::Result<Shortcut> parse_hotkey(std::string_view text);

// The X keysym a key code produces on its unshifted level (nullopt for an unknown code).
std::optional<uint32_t> code_keysym(const std::string& code);

enum class KeyState { Pressed, Released };
struct KeyEvent {
  KeyState state = KeyState::Pressed;
};

// ---- X11 layer ----------------------------------------------------------------------------
// Passive key grabs on every root window of one display. Auto-repeated presses of a held key are
// not reported.
class KeyGrabber {
 public:
  using Callback = std::function<void(const Shortcut&, KeyState)>;
  // display: nullptr for $DISPLAY.
  static vorn::Result<std::unique_ptr<KeyGrabber>> open(const char* display, Callback callback);
  virtual ~KeyGrabber() = default;
  // Grabs the combination with every lock variant (plain, CapsLock, NumLock, both); all or none.
  virtual vorn::Status grab(const Shortcut& shortcut) = 0;
  virtual vorn::Status ungrab(const Shortcut& shortcut) = 0;
  virtual vorn::Status ungrab_all() = 0;
};

// ---- what program code needs of the service ---------------------------------------------------
using Handler = std::function<void(App&, const Shortcut&, const KeyEvent&)>;

class HotkeyRegistry {
 public:
  virtual ~HotkeyRegistry() = default;
  virtual bool is_registered(const Shortcut& shortcut) = 0;
  virtual vorn::Status register_shortcut(const Shortcut& shortcut, Handler handler) = 0;
  virtual vorn::Status unregister_all() = 0;
};

inline constexpr const char* kServiceName = "global-shortcut";

class GlobalHotkeyService : public Service, public HotkeyRegistry {
 public:
  GlobalHotkeyService();
  ~GlobalHotkeyService() override;
  std::string name() const override { return kServiceName; }
  vorn::Status init(App& app) override;

  bool is_registered(const Shortcut& shortcut) override;
  vorn::Status register_shortcut(const Shortcut& shortcut, Handler handler) override;
  vorn::Status unregister_all() override;

 private:
  // Opened on first use so a desktop without an X display only fails registrations.
  vorn::Status ensure_grabber();
  void deliver(const Shortcut& shortcut, KeyState state);

  App* app_ = nullptr;
  std::mutex mutex_;
  std::unique_ptr<KeyGrabber> grabber_;
  std::map<Shortcut, Handler> handlers_;
};

// The service as registered with the application (nullptr when absent).
HotkeyRegistry* registry(App& app);

}  // namespace shell::hotkeys
