// Passive key grabs over a private xcb connection, with a listener thread that owns the event
// queue. Keycodes and modifier bits are read from the server's maps at every grab, never assumed.
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <tuple>

#include "shell/services/hotkeys/hotkeys.hpp"

namespace shell::hotkeys {
namespace {

// The X protocol's error code for a key grab that another client already holds.
constexpr uint8_t kBadAccess = 10;

// One passive grab as the server tells them apart. The ordering exists so that it can be the key
// of by_grab_.
struct Grab {
  xcb_window_t root;
  xcb_keycode_t keycode;
  uint16_t mask;
  bool operator<(const Grab& o) const {
    return std::tie(root, keycode, mask) < std::tie(o.root, o.keycode, o.mask);
  }
};

// The server's keyboard layout as needed for grabbing: keycodes per keysym, and which modifier
// bits carry Alt, Super and NumLock.
struct KeyboardMaps {
  xcb_keycode_t min_keycode = 8;
  uint8_t per_keycode = 0;
  // One flat table with per_keycode entries in a row for each keycode, starting at min_keycode.
  std::vector<xcb_keysym_t> keysyms;
  // Zero means that no modifier of the layout carries the key; core_mask turns that into an error
  // for Alt and Super.
  uint16_t alt = 0, super = 0, num_lock = 0;

  // With min_keycode 8 and 7 keysyms per keycode, keycode 38 in column 1 is entry (38 - 8) * 7 + 1
  // = 211. Past the end it answers 0, the value for no symbol.
  xcb_keysym_t at(xcb_keycode_t kc, int col) const {
    size_t i = static_cast<size_t>(kc - min_keycode) * per_keycode + col;
    return i < keysyms.size() ? keysyms[i] : 0;
  }
  int keycode_count() const { return per_keycode ? static_cast<int>(keysyms.size() / per_keycode) : 0; }

  // Stops after the first column with a match but collects each keycode in that column, so two
  // keys that both produce the keysym there are both grabbed, while a key that has it only on a
  // later level is left alone.
  std::vector<xcb_keycode_t> keycodes_for(xcb_keysym_t sym) const {
    std::vector<xcb_keycode_t> out;
    // A key's unshifted level first; keypad digits only appear on the NumLock level.
    for (int col = 0; col < per_keycode && out.empty(); ++col) {
      for (int i = 0; i < keycode_count(); ++i) {
        auto kc = static_cast<xcb_keycode_t>(min_keycode + i);
        if (at(kc, col) == sym) out.push_back(kc);
      }
    }
    return out;
  }
  // Looks at every column, unlike keycodes_for, because a modifier key counts whichever level
  // carries its keysym.
  bool produces(xcb_keycode_t kc, xcb_keysym_t sym) const {
    if (kc < min_keycode) return false;
    for (int col = 0; col < per_keycode; ++col)
      if (at(kc, col) == sym) return true;
    return false;
  }
};

// Owns the connection and the wake-up descriptor. Callers' threads send the grab requests while
// the listener thread reads events; mutex_ guards the maps they share. Where both locks are
// needed, mutex_ is taken before mods_mutex_.
class X11KeyGrabber final : public KeyGrabber {
 public:
  X11KeyGrabber(xcb_connection_t* conn, int wake_fd, Callback cb)
      : conn_(conn), wake_fd_(wake_fd), callback_(std::move(cb)) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (; it.rem; xcb_screen_next(&it)) roots_.push_back(it.data->root);
    // Started last, when roots_ is filled and the other members are constructed, since the
    // listener uses them at once.
    thread_ = std::thread([this] { listen(); });
  }

  ~X11KeyGrabber() override {
    // The flag must be set before the wake-up, or the listener could wake, see it still false and
    // sleep again. The connection and descriptor are closed only after the join because the
    // listener uses both. Must not run on the listener thread, which would then join itself.
    stop_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(conn_);
    close(wake_fd_);
  }

  vorn::Status grab(const Shortcut& shortcut) override {
    vorn::Status s;
    {
      std::lock_guard lock(mutex_);
      s = grab_locked(shortcut);
    }
    // Needed after a failed grab too, as waiting for its replies may already have moved key events
    // into xcb's queue.
    wake();
    return s;
  }

  vorn::Status ungrab(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    return ungrab_locked(shortcut);
  }

  vorn::Status ungrab_all() override {
    std::lock_guard lock(mutex_);
    std::string failure;
    // Ends because ungrab_locked removes the entry whatever the server answers.
    while (!grabs_.empty()) {
      auto s = ungrab_locked(grabs_.begin()->first);
      if (!s && failure.empty()) failure = s.error();
    }
    if (!failure.empty()) return vorn::err(failure);
    return {};
  }

 private:
  // The caller holds mutex_ throughout, so a key pressed right after the server accepts a grab
  // waits in handle until the maps know it. A combination already held succeeds without new
  // requests.
  vorn::Status grab_locked(const Shortcut& shortcut) {
    if (grabs_.count(shortcut)) return {};
    auto maps = read_maps();
    if (!maps) return vorn::err(maps.error());
    auto sym = code_keysym(shortcut.code);
    if (!sym) return vorn::err("Unknown key " + shortcut.code);
    auto keycodes = maps->keycodes_for(*sym);
    if (keycodes.empty()) return vorn::err("No key of the keyboard produces " + shortcut.code);
    auto core = core_mask(shortcut.mods, *maps);
    if (!core) return vorn::err(core.error() + " (" + shortcut.to_string() + ")");

    // A passive grab matches the modifier state exactly, so each lock state needs its own mask.
    // For Ctrl (4) with CapsLock (2) and NumLock on Mod2 (16) these are 4, 6, 20 and 22; without a
    // NumLock modifier the set folds the duplicates and leaves 4 and 6.
    std::set<uint16_t> masks;
    for (uint16_t lock_bits : {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK), maps->num_lock,
                               uint16_t(XCB_MOD_MASK_LOCK | maps->num_lock)})
      masks.insert(static_cast<uint16_t>(*core | lock_bits));

    // All requests go out before the first answer is awaited, which saves a round trip per grab.
    // One root, one keycode and four masks make four requests.
    std::vector<std::pair<Grab, xcb_void_cookie_t>> sent;
    for (auto root : roots_)
      for (auto kc : keycodes)
        for (auto mask : masks)
          sent.push_back({Grab{root, kc, mask},
                          xcb_grab_key_checked(conn_, 1, root, mask, kc, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC)});
    std::vector<Grab> done;
    std::string failure;
    // Goes on after a failure, because done must list every accepted grab for the rollback below.
    for (auto& [g, cookie] : sent) {
      xcb_generic_error_t* e = xcb_request_check(conn_, cookie);
      if (!e) {
        done.push_back(g);
        continue;
      }
      if (failure.empty()) {
        failure = e->error_code == kBadAccess
                      ? "BadAccess: " + shortcut.to_string() + " is already grabbed by another X client"
                      : "X error " + std::to_string(e->error_code) + " while grabbing " + shortcut.to_string();
      }
      free(e);
    }
    if (!failure.empty()) {
      for (auto& g : done) xcb_ungrab_key(conn_, g.keycode, g.root, g.mask);
      // Nothing waits for an answer to these requests, so without the flush they could stay in
      // xcb's output buffer and the keys stay grabbed.
      xcb_flush(conn_);
      return vorn::err(failure);
    }
    // Has to come before the move, which takes the list out of done.
    for (auto& g : done) by_grab_[g] = shortcut;
    grabs_[shortcut] = std::move(done);
    return {};
  }

  // The caller holds mutex_. A combination that is not held counts as success.
  vorn::Status ungrab_locked(const Shortcut& shortcut) {
    auto it = grabs_.find(shortcut);
    if (it == grabs_.end()) return {};
    std::vector<xcb_void_cookie_t> cookies;
    for (auto& g : it->second) {
      cookies.push_back(xcb_ungrab_key_checked(conn_, g.keycode, g.root, g.mask));
      by_grab_.erase(g);
    }
    grabs_.erase(it);
    std::string failure;
    for (auto c : cookies) {
      if (xcb_generic_error_t* e = xcb_request_check(conn_, c)) {
        if (failure.empty()) failure = "X error " + std::to_string(e->error_code) + " while releasing " + shortcut.to_string();
        free(e);
      }
    }
    wake();
    if (!failure.empty()) return vorn::err(failure);
    return {};
  }

  // Sends both requests before reading either reply. It also refreshes relevant_, so handle
  // compares events using the same modifier bits as the newest grab.
  vorn::Result<KeyboardMaps> read_maps() {
    KeyboardMaps m;
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    m.min_keycode = setup->min_keycode;
    auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto kcookie = xcb_get_keyboard_mapping(conn_, setup->min_keycode, count);
    auto mcookie = xcb_get_modifier_mapping(conn_);
    xcb_generic_error_t* e = nullptr;
    xcb_get_keyboard_mapping_reply_t* kr = xcb_get_keyboard_mapping_reply(conn_, kcookie, &e);
    if (!kr) {
      free(e);
      // The second request is already on its way; its reply is collected and freed so that it does
      // not stay queued in the connection.
      free(xcb_get_modifier_mapping_reply(conn_, mcookie, nullptr));
      return vorn::err("Failed to read the keyboard mapping");
    }
    m.per_keycode = kr->keysyms_per_keycode;
    auto* syms = xcb_get_keyboard_mapping_keysyms(kr);
    // Copied because syms points into the reply freed on the next line.
    m.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(kr));
    free(kr);
    xcb_get_modifier_mapping_reply_t* mr = xcb_get_modifier_mapping_reply(conn_, mcookie, &e);
    if (!mr) {
      free(e);
      return vorn::err("Failed to read the modifier mapping");
    }
    xcb_keycode_t* mkc = xcb_get_modifier_mapping_keycodes(mr);
    int per = mr->keycodes_per_modifier;
    // Bits 3..7 are Mod1..Mod5; Shift, Lock and Control have fixed bits.
    for (int mod = 3; mod < 8; ++mod) {
      uint16_t bit = static_cast<uint16_t>(1u << mod);
      for (int k = 0; k < per; ++k) {
        // The reply lists per keycodes for each of the eight modifiers in turn: with per = 4, the
        // second key of Mod1 (mod 3) is entry 3 * 4 + 1 = 13. A zero marks an unused slot.
        xcb_keycode_t kc = mkc[mod * per + k];
        if (!kc) continue;
        // The lowest modifier bit that carries the key wins; later ones are ignored.
        if (!m.alt && (m.produces(kc, XK_Alt_L) || m.produces(kc, XK_Alt_R))) m.alt = bit;
        if (!m.super && (m.produces(kc, XK_Super_L) || m.produces(kc, XK_Super_R))) m.super = bit;
        if (!m.num_lock && m.produces(kc, XK_Num_Lock)) m.num_lock = bit;
      }
    }
    free(mr);
    std::lock_guard lock(mods_mutex_);
    // CapsLock and NumLock are left out on purpose, so their state does not affect the comparison
    // in handle.
    relevant_ = static_cast<uint16_t>(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | m.alt | m.super);
    return m;
  }

  // Translates the shortcut's own bits to the server's: Ctrl+Alt with Alt on Mod1 gives 4 | 8 =
  // 12. A missing modifier is an error, since dropping it would grab the key with fewer modifiers
  // than asked for.
  static vorn::Result<uint16_t> core_mask(uint32_t mods, const KeyboardMaps& m) {
    uint16_t mask = 0;
    if (mods & Shift) mask |= XCB_MOD_MASK_SHIFT;
    if (mods & Ctrl) mask |= XCB_MOD_MASK_CONTROL;
    if (mods & Alt) {
      if (!m.alt) return vorn::err("No modifier of the keyboard carries Alt");
      mask |= m.alt;
    }
    if (mods & Super) {
      if (!m.super) return vorn::err("No modifier of the keyboard carries Super");
      mask |= m.super;
    }
    return mask;
  }

  void wake() {
    uint64_t one = 1;
    // The result can be ignored: the write adds to a counter, and if that is too full to take
    // more, the descriptor is readable already. Several wake-ups may merge into one read.
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;
  }

  // Another thread waiting for a reply may read events off the socket into xcb's queue, so every
  // grab call wakes this loop to drain the queue as well as the socket.
  void listen() {
    pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!stop_) {
      // Empties xcb's queue before sleeping, because events already read off the socket no longer
      // make poll return.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
        handle(ev);
        free(ev);
      }
      // A broken connection ends the thread, and no further keys are reported.
      if (xcb_connection_has_error(conn_) || stop_) break;
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        uint64_t v;
        // Resets the counter; otherwise each later poll would return at once.
        ssize_t n = read(wake_fd_, &v, sizeof v);
        (void)n;
      }
    }
  }

  void handle(xcb_generic_event_t* ev) {
    // The top bit only marks events sent by another client. Errors from unchecked requests arrive
    // here with type 0 and are dropped by the next line.
    uint8_t type = ev->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
    bool press = type == XCB_KEY_PRESS;
    // Noted before the lookup, so that the press following it can be recognised as a repeat.
    if (!press) last_release_ = {k->detail, k->time};
    std::optional<Shortcut> hit;
    {
      std::lock_guard lock(mutex_);
      uint16_t relevant;
      {
        std::lock_guard ml(mods_mutex_);
        relevant = relevant_;
      }
      // Every grabbed lock variant maps to the same combination: compare without lock bits.
      for (auto& [g, s] : by_grab_) {
        // With NumLock on, Ctrl arrives as state 4 | 16 = 20. If relevant is 1 | 4 | 8 | 64 = 77,
        // both 20 & 77 and the plain grab's 4 & 77 give 4, so they match.
        if (g.root == k->root && g.keycode == k->detail && (g.mask & relevant) == (k->state & relevant)) {
          hit = s;
          break;
        }
      }
    }
    if (!hit) return;
    if (press) {
      // The server repeats a held key as release+press pairs sharing one timestamp (this
      // connection never asks for detectable repeat): only the first press counts. No "held"
      // state is kept, so a release that never arrives cannot swallow later presses.
      if (last_release_ && last_release_->first == k->detail && last_release_->second == k->time) return;
    }
    // Called with no lock held. The service takes its own mutex in the callback but holds that
    // mutex while calling grab, so holding mutex_ here could deadlock the two threads.
    callback_(*hit, press ? KeyState::Pressed : KeyState::Released);
  }

  xcb_connection_t* conn_;
  int wake_fd_;
  Callback callback_;
  std::vector<xcb_window_t> roots_;
  std::mutex mutex_;  // grabs_, by_grab_ and the connection's grab requests
  std::map<Shortcut, std::vector<Grab>> grabs_;
  std::map<Grab, Shortcut> by_grab_;
  std::mutex mods_mutex_;
  // Assumes Alt on Mod1 and Super on Mod4 until the first read_maps replaces it.
  uint16_t relevant_ = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
  // Listener thread only.
  std::optional<std::pair<xcb_keycode_t, xcb_timestamp_t>> last_release_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

vorn::Result<std::unique_ptr<KeyGrabber>> KeyGrabber::open(const char* display, Callback callback) {
  int screen = 0;
  xcb_connection_t* conn = xcb_connect(display, &screen);
  // xcb_connect returns an object even on failure, and that object still has to be released.
  if (int code = xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return vorn::err("Failed to connect to the X display (xcb error " + std::to_string(code) + ")");
  }
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    xcb_disconnect(conn);
    return vorn::err("Failed to create the hot-key wake-up channel");
  }
  // From here the grabber owns both the connection and the descriptor; the error paths above
  // release by hand what they had opened.
  return std::unique_ptr<KeyGrabber>(new X11KeyGrabber(conn, fd, std::move(callback)));
}

}  // namespace shell::hotkeys
