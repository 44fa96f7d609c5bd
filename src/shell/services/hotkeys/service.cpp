/*
 * Keeps a map from key combinations to handlers under one mutex and backs its entries with key
 * grabs. Registering refuses a combination already in the map, opens the grabber if needed, grabs,
 * and stores the handler last, so a failed grab leaves no entry. Key events come back through
 * deliver on the grabber's listener thread, and are dropped until init has set the application.
 */
#include "shell/services/hotkeys/hotkeys.hpp"

namespace shell::hotkeys {

GlobalHotkeyService::GlobalHotkeyService() = default;

GlobalHotkeyService::~GlobalHotkeyService() {
  // The listener thread must stop before the handlers it may call go away.
  std::unique_ptr<KeyGrabber> grabber;
  {
    std::lock_guard lock(mutex_);
    grabber = std::move(grabber_);
  }
  // Done outside the lock: this joins the listener, which may be waiting for mutex_ in deliver.
  grabber.reset();
}

vorn::Status GlobalHotkeyService::init(App& app) {
  app_ = &app;
  return {};
}

vorn::Status GlobalHotkeyService::ensure_grabber() {
  if (grabber_) return {};
  auto g = KeyGrabber::open(nullptr, [this](const Shortcut& s, KeyState st) { deliver(s, st); });
  if (!g) return vorn::err(g.error());
  grabber_ = std::move(g.value());
  return {};
}

bool GlobalHotkeyService::is_registered(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  return handlers_.count(shortcut) > 0;
}

vorn::Status GlobalHotkeyService::register_shortcut(const Shortcut& shortcut, Handler handler) {
  std::lock_guard lock(mutex_);
  if (handlers_.count(shortcut)) return vorn::err("HotKey already registered: " + shortcut.to_string());
  if (auto s = ensure_grabber(); !s) return s;
  if (auto s = grabber_->grab(shortcut); !s) return s;
  handlers_[shortcut] = std::move(handler);
  return {};
}

vorn::Status GlobalHotkeyService::unregister_all() {
  std::lock_guard lock(mutex_);
  vorn::Status result;
  if (grabber_) result = grabber_->ungrab_all();
  handlers_.clear();
  return result;
}

void GlobalHotkeyService::deliver(const Shortcut& shortcut, KeyState state) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(shortcut);
    if (it == handlers_.end() || !app_) return;
    handler = it->second;
  }
  // Runs a copy with mutex_ released, so a handler may itself register or unregister combinations
  // without deadlocking.
  run_guarded("global hot-key handler", [&] { handler(*app_, shortcut, KeyEvent{state}); });
}

HotkeyRegistry* registry(App& app) { return app.service_as<GlobalHotkeyService>(kServiceName); }

}  // namespace shell::hotkeys
