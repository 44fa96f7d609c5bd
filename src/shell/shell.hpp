#pragma once
// The web-view application shell: a GTK application whose windows each host one web view that
// shows the embedded front end. Program code talks to the page through commands (page → native)
// and events (native → page), and to the desktop through the shell's services.
#include <gtk/gtk.h>

#include <any>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "common/result.hpp"
#include "common/temp_dir.hpp"
#include "shell/assets.hpp"

namespace shell {

using json = nlohmann::json;

// ---- main-thread helpers -------------------------------------------------------------------
bool on_main_thread();
// Queue work for the main loop; safe from any thread.
void post_to_main(std::function<void()> fn);
// Run on the main thread and wait; runs inline when already there so nothing deadlocks.
void call_on_main(const std::function<void()>& fn);
// A callback that throws on the main loop is reported as a panic there; the caller then gets an
// error (or, for a plain value, the type's empty value) instead of a result that was never made.
template <typename T>
T call_on_main_result(const std::function<T()>& fn) {
  std::optional<T> out;
  call_on_main([&] { out.emplace(fn()); });
  if (out) return std::move(*out);
  if constexpr (std::is_constructible_v<T, vorn::Error>) return T(vorn::err("the main loop's part of the call failed"));
  else return T{};
}

// ---- commands ---------------------------------------------------------------------------------
// One-shot answer to a page request. Copyable handle; the first resolve/reject wins, from any thread.
class Responder {
 public:
  struct Impl;
  Responder() = default;
  explicit Responder(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void resolve(const json& value) const;        // value is serialised with dump()
  void resolve_raw(std::string json_text) const;  // already-serialised JSON
  void reject(const std::string& message) const;
  bool answered() const;

 private:
  std::shared_ptr<Impl> impl_;
};

struct Request {
  std::string name;
  json args;  // always an object; large byte arrays are moved out into byte_lists
  // Top-level argument arrays of 64+ integers that all lie in 0..255, taken out of `args` while
  // parsing so a 10 MB image never becomes a JSON array of millions of values.
  std::map<std::string, std::vector<uint8_t>> byte_lists;
  std::string window_label;  // label of the calling window
  Responder responder;
};

// Parses the page's {"name":…, "args":{…}} envelope with streaming byte-list extraction.
vorn::Result<Request> parse_request(std::string_view text);
// Writes bytes as a JSON array of numbers without building a JSON value per byte.
void append_byte_list(std::string& out, const uint8_t* data, std::size_t size);

class App;
// Returns false when the command is not handled; the shell then rejects with its not-found error.
using CommandHandler = std::function<bool(App&, Request&)>;

// Errors of the shell's own making, worded once.
std::string not_found_error(const std::string& command);
std::string argument_error(const std::string& command, const std::string& key, const std::string& reason);
std::string state_error(const std::string& type_name);
std::string not_allowed_error(const std::string& operation);

// ---- windows ----------------------------------------------------------------------------------
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
  std::string label;
  std::string url = "index.html";
  std::string title;
  int width = 800, height = 600;
  std::optional<int> x, y;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;
  bool zoom_hotkeys = false;
  bool minimizable = true;
  bool maximizable = true;
  // false: the window manager's close request is swallowed (the window-event hook still hears it).
  bool closable = true;
  bool fullscreen = false;
  bool all_workspaces = false;
  std::optional<Rgba> background;  // of the window and its web view
  // The window is not mapped before its page reports its first frame (the page event
  // kPageDrawnEvent), or kPageDrawnWaitMs after the show was asked for: never a blank window.
  bool show_when_drawn = false;
};
inline constexpr const char* kPageDrawnEvent = "vorn-page-drawn";
inline constexpr unsigned kPageDrawnWaitMs = 3000;

// A still image painted over the window's web view until the page's own frame is up: cairo's
// ARGB32 layout (premultiplied, native byte order), rows of width * 4 bytes, physical pixels.
struct Underlay {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> argb;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual GtkWindow* gtk_window() const = 0;
  virtual GtkWidget* web_view() const = 0;
  // All of these may be called from any thread; they run on the main thread.
  virtual void show() = 0;
  virtual void hide() = 0;  // returns after the unmap has reached the X server
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual void toggle_maximize() = 0;
  virtual void close() = 0;    // as if the user closed it (window-event hook runs)
  virtual void destroy() = 0;  // no hook
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual void eval_js(const std::string& script) = 0;

  // Physical pixels: GTK works in logical ones, so these divide or multiply by the window's scale.
  virtual vorn::Status set_outer_position(int32_t x, int32_t y) {
    (void)x, (void)y;
    return vorn::err("not supported");
  }
  virtual vorn::Status set_inner_size(uint32_t width, uint32_t height) {
    (void)width, (void)height;
    return vorn::err("not supported");
  }
  virtual vorn::Result<std::pair<uint32_t, uint32_t>> inner_size() const { return vorn::err("not supported"); }
  // show and set_focus that report a window that is gone.
  virtual vorn::Status try_show() {
    show();
    return {};
  }
  virtual vorn::Status try_focus() {
    set_focus();
    return {};
  }
  // Covers the page with the image (null: drops it) until reveal_content, or two seconds at most,
  // so a reused web view's last frame never shows.
  virtual void set_underlay(std::shared_ptr<const Underlay> underlay) { (void)underlay; }
  // The same cover made by the X server: a copy of the screen's rectangle (root coordinates,
  // physical pixels) as it is now, with `dim` laid over it. No pixels cross to or from the
  // client, so even a large screen costs only a server-side copy. An error leaves no cover.
  virtual vorn::Status set_screen_underlay(int32_t x, int32_t y, uint32_t width, uint32_t height, Rgba dim) {
    (void)x, (void)y, (void)width, (void)height, (void)dim;
    return vorn::err("not supported");
  }
  virtual void reveal_content() {}
  // From now until take_held_input (or a hide), pointer and key input to the window is kept from
  // its page, which may not listen yet: presses, releases and keys in order, with only the last
  // motion between them. Taking ends the hold and answers the list, each entry
  // {type: "press"|"release"|"move"|"key", x, y (page pixels), button (0 primary, 2 secondary), key}.
  // Escape and a secondary press are not kept: they call `cancel` (main thread) at once, so that a
  // page that never takes over cannot leave the window impossible to close. The hold ends by itself
  // (what it kept dropped) 5 s after reveal_content, or 15 s after it began.
  virtual void hold_input(std::function<void()> cancel) { (void)cancel; }
  virtual json take_held_input() { return json::array(); }
  // While armed, a left press outside `controls` (page rectangles the page keeps its clicks in)
  // starts a region drag the X server draws over the page: the cover's dimmed copy of the screen
  // outside the rectangle, an undimmed copy made with it inside. Its events are kept
  // from the page: while the input is held they join the held list, after it the release sends
  // "overlay-native-drag" {press, move, release} (page pixels) to the page, or {cancel: true} for
  // a right press. A drag leaves it disarmed until the page arms it again.
  virtual void arm_region_drag(bool on, std::vector<std::array<double, 4>> controls) { (void)on, (void)controls; }
  // The page has drawn what the drag ended in: the server's drawing of it goes.
  virtual void end_region_drag() {}
  // While on (until a hide), the window takes the keyboard focus back from a window that is not
  // the program's own (one mapped meanwhile), so its keys, Escape first, still reach its page.
  virtual void keep_keyboard(bool on) { (void)on; }
  // Queues the destroy on the main loop and returns at once.
  virtual vorn::Status post_destroy() {
    destroy();
    return {};
  }
};

// A handle that stays valid after its window is destroyed; operations on it then do nothing or
// report the window as gone. Hold these, not raw pointers, across turns of the main loop.
using WindowRef = std::shared_ptr<Window>;

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };
struct WindowEvent {
  WindowEventKind kind;
  bool prevent_close = false;  // set by the hook to cancel a CloseRequested
};
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

enum class RunEvent { Ready, Exit };
using RunEventHandler = std::function<void(App&, RunEvent)>;

// Requests that services serve through the custom scheme at "/__<service>/<op>" (raw bodies, so
// large file bytes never cross the message channel as JSON).
struct SchemeRequest {
  std::string op;  // path after "/__<service>/"
  std::map<std::string, std::string> query;
  std::string method;
  std::string body;
  std::string window_label;
};
// A body the page sends through the scheme is refused past this size (answered 413).
inline constexpr std::size_t kMaxSchemeBodyBytes = std::size_t(1) << 30;
// Images the page hands over (decoded to RGBA) are refused past this many pixels: well above the
// largest desktop one could grab (16 monitors of 3840 x 2160 are 133 million).
inline constexpr uint64_t kMaxPageImagePixels = 200'000'000;
struct SchemeResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string body;
};

// ---- services ---------------------------------------------------------------------------------
// A service is initialised in registration order when the application is built; it may handle
// page operations named "plugin:<name>|<operation>" (checked against the allow-list first).
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string name() const = 0;
  // Called once while building; returning an error aborts the build. A service may end the
  // process here (single instance hand-over).
  virtual vorn::Status init(App& app) { (void)app; return {}; }
  // Handles "plugin:<name>|<op>"; returns false when the operation is unknown.
  // Arguments are in req.args (byte lists in req.byte_lists).
  virtual bool handle(App& app, const std::string& op, Request& req) {
    (void)app; (void)op; (void)req;
    return false;
  }
  // Called before the process replaces itself with a fresh start (names and grabs let go).
  virtual void before_restart() {}
  // Serves "/__<name>/<op>"; returns false when the operation is unknown (answered 404).
  virtual bool handle_scheme(App& app, const SchemeRequest& req, SchemeResponse& res) {
    (void)app; (void)req; (void)res;
    return false;
  }
};

struct Manifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;  // script digests are added when served
  const AssetTable* assets = nullptr;
  std::vector<uint8_t> default_icon_rgba;  // 32 x 32
  json updater;                            // endpoints, pubkey
  // allow-list: operation key ("window|show") -> window labels it is granted to
  std::map<std::string, std::vector<std::string>> permissions;
  std::vector<std::string> fs_scope;   // patterns such as "$APPLOCALDATA/**"
  std::vector<std::string> url_scope;  // patterns such as "https://*"
};

// ---- the application --------------------------------------------------------------------------
class App {
 public:
  virtual ~App() = default;
  virtual const Manifest& manifest() const = 0;
  virtual const std::vector<std::string>& args() const = 0;  // argv without the program name

  // Windows by label (nullptr when absent). Creation and lookup are thread-safe.
  virtual Window* window(const std::string& label) = 0;
  virtual std::vector<Window*> windows() = 0;
  virtual vorn::Result<Window*> create_window(const WindowConfig& config) = 0;
  // Shared handles (the defaults only alias the raw pointers, for stand-in applications).
  virtual WindowRef window_ref(const std::string& label) { return WindowRef(std::shared_ptr<void>(), window(label)); }
  virtual std::vector<WindowRef> window_refs() {
    std::vector<WindowRef> out;
    for (Window* w : windows()) out.emplace_back(std::shared_ptr<void>(), w);
    return out;
  }
  virtual vorn::Result<WindowRef> create_window_ref(const WindowConfig& config) {
    auto w = create_window(config);
    if (!w) return vorn::err(w.error());
    return WindowRef(std::shared_ptr<void>(), w.value());
  }

  // Events to pages (and to native listeners). Payload is any JSON value.
  virtual void emit(const std::string& event, const json& payload) = 0;
  virtual void emit_to(const std::string& label, const std::string& event, const json& payload) = 0;
  // Same, with the payload already serialised (records with byte lists keep field order and
  // never become a JSON tree). Native listeners receive the parsed value.
  virtual void emit_raw(const std::string& event, std::string payload_json) {
    emit(event, json::parse(payload_json, nullptr, false));
  }
  virtual void emit_to_raw(const std::string& label, const std::string& event, std::string payload_json) {
    emit_to(label, event, json::parse(payload_json, nullptr, false));
  }
  // Broadcasts the event as soon as the window `label` listens to it: at once when it already
  // does, else held (in order) until its page first listens, so nothing sent while the page is
  // still loading is lost.
  virtual void emit_when_heard(const std::string& label, const std::string& event, const json& payload) {
    (void)label;
    emit(event, payload);
  }
  // Sends the event to the window `label` alone once its page listens to it. Only the latest
  // payload is kept while it does not: the event names a state, and an older one is stale.
  virtual void emit_to_when_heard(const std::string& label, const std::string& event, const json& payload) {
    emit_to(label, event, payload);
  }
  using ListenerId = uint64_t;
  virtual ListenerId listen(const std::string& event, std::function<void(const json&)> fn) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // Asynchronous task pool.
  virtual void spawn(std::function<void()> task) = 0;

  // Ends the event loop with the code (Exit run event follows).
  virtual void exit(int code) = 0;
  // Replaces this process with a fresh start of the executable.
  virtual void restart() = 0;

  // True when the allow-list grants the operation key ("window|show") to the window label.
  virtual bool allowed(const std::string& label, const std::string& key) const = 0;

  // Services by name (nullptr when absent).
  virtual Service* service(const std::string& name) = 0;
  template <typename T>
  T* service_as(const std::string& name) { return dynamic_cast<T*>(service(name)); }

  // Shared state registry: one value per type.
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  template <typename T>
  std::shared_ptr<T> state() {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  std::mutex state_mutex_;
  std::map<std::type_index, std::any> state_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  Builder& service(std::unique_ptr<Service> s);
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(std::function<vorn::Status(App&)> fn);
  // Enables WebDriver automation of the windows (tests only).
  Builder& automation(bool enabled);
  vorn::Result<std::unique_ptr<App>> build(int argc, char** argv, Manifest manifest);
  // Runs the event loop; returns the exit code.
  static int run(std::unique_ptr<App> app, RunEventHandler on_event);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A panic: an exception or fatal error that would end a thread. Every thread and task boundary
// of the shell catches and reports here; the hook (installed by the program) runs first, then the
// message is printed to standard error.
using PanicHook = std::function<void(const std::string& message)>;
// Installs a hook and returns the one it replaces.
PanicHook set_panic_hook(PanicHook hook);
void report_panic(const std::string& message);
// Runs fn, reporting any exception as a panic; returns false when it threw.
bool run_guarded(const char* where, const std::function<void()>& fn);

// Folders the shell resolves (empty when unknown).
std::string home_dir();
std::string config_dir();
std::string data_dir();
std::string app_local_data_dir(const std::string& identifier);
using vorn::temp_dir;
// True for "/", HOME and any folder above HOME (symbolic links resolved): never a scope root.
bool covers_home(const std::string& dir);
std::string download_dir();
// The fall-back Downloads folder may not exist yet; it is made when the page first reaches it.
void ensure_download_dir();
std::string picture_dir();
std::string desktop_dir();

}  // namespace shell
