#pragma once
// The shell's application object and its windows, shared by the files that implement them:
// app_impl.cpp (lifecycle, events, builder), window.cpp, scheme.cpp, command_channel.cpp and
// task_pool.cpp.
#include <condition_variable>
#include <deque>
#include <set>
#include <thread>

#include "shell/drag_box.hpp"
#include "shell/internal.hpp"

namespace shell {

inline constexpr const char* kScheme = "vorn";
inline constexpr const char* kOrigin = "vorn://localhost";

class AppImpl;
struct PagePart;

class TaskPool {
 public:
  explicit TaskPool(unsigned n);
  ~TaskPool();
  void push(std::function<void()> task);

 private:
  void loop();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

// What an operation on a window GTK has already destroyed answers.
inline constexpr const char* kGone = "the window is closed";

class WindowImpl final : public Window, public std::enable_shared_from_this<WindowImpl> {
 public:
  WindowImpl(AppImpl& app, WindowConfig cfg) : app_(app), cfg_(std::move(cfg)) {}
  ~WindowImpl() override = default;

  // related: a view whose web process the new one shares (none for the first window).
  void build(WebKitWebContext* ctx, bool automation, WebKitWebView* related);

  const std::string& label() const override { return cfg_.label; }
  GtkWindow* gtk_window() const override { return GTK_WINDOW(window_); }
  GtkWidget* web_view() const override { return GTK_WIDGET(view_); }

  void show() override;
  void hide() override;
  void minimize() override;
  void unminimize() override;
  void set_focus() override;
  void toggle_maximize() override;
  void close() override;
  void destroy() override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  void eval_js(const std::string& script) override;
  // Runs the script and calls `lost` (main thread) when it never ran: the page was gone or going.
  void eval_js(const std::string& script, std::function<void()> lost);
  vorn::Status set_outer_position(int32_t x, int32_t y) override;
  vorn::Status set_inner_size(uint32_t width, uint32_t height) override;
  vorn::Result<std::pair<uint32_t, uint32_t>> inner_size() const override;
  vorn::Status try_show() override;
  vorn::Status try_focus() override;
  vorn::Status post_destroy() override;
  void set_underlay(std::shared_ptr<const Underlay> underlay) override;
  vorn::Status set_screen_underlay(int32_t x, int32_t y, uint32_t width, uint32_t height, Rgba dim) override;
  void reveal_content() override;
  void hold_input(std::function<void()> cancel) override;
  json take_held_input() override;
  // Main thread: true when the event was kept for the page (the window holds its input).
  bool keep_input(GdkEvent* event);
  bool cancel_held();  // main thread: the hold's cancel, once
  void set_holding(bool on);  // main thread
  void arm_region_drag(bool on, std::vector<std::array<double, 4>> controls) override;
  void end_region_drag() override;
  void keep_keyboard(bool on) override;
  void keyboard_lost();  // main thread: the window's focus went elsewhere
  // Main thread: draws a region drag in the server; true when the event is kept from the page.
  bool take_drag_event(GdkEvent* event);
  void drop_region_drag();  // main thread: gone at once, armed no more

  bool from_own_page() const;
  // Main thread: the page drew its first frame; a show held back until then happens now.
  void page_drawn();

  std::set<std::string> subscriptions;  // events this page listens to (main thread only)
  // Its web process ended and the page loads again: events it does not listen to yet are held.
  bool page_restarting = false;
  const WindowConfig& config() const { return cfg_; }
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

 private:
  void paint_underlay(cairo_t* cr);
  void drop_underlay();
  void arm_underlay_timer();
  void free_underlay_pixmap();
  bool map_cover(uint32_t width, uint32_t height);
  void cut_cover(const PagePart& part);
  void count_drag();
  bool ensure_drag_window();
  void paint_drag(double x, double y);
  void cancel_drag();
  void poll_drag(bool on);
  void drag_to(double x, double y);
  void unmap_drag();
  void unmap_drag_when_uncovered();
  void free_drag_window();
  void sync_drag(double x, double y, bool start);
  bool holding_show() const { return cfg_.show_when_drawn && !drawn_; }
  void hold_show();
  void map_now();
  void build_view(WebKitWebContext* ctx, bool automation, WebKitWebView* related);
  void build_window();
  void connect_window_signals();
  void stage_view();
  void unstage_view(bool mapping);
  void paint_staged_background();
  void clear_staged_background();

  AppImpl& app_;
  WindowConfig cfg_;
  // Main thread only: input kept from the page while it may not listen yet.
  bool holding_input_ = false;
  json held_input_ = json::array();
  std::function<void()> hold_cancel_;
  // The hold's cancel, for an Escape or a right click while the page has taken its input but the
  // cover is up: a busy page can lose a key that a grab's focus change follows, and answers a
  // click late.
  std::function<void()> cover_cancel_;
  void set_cover_cancel(std::function<void()> cancel);  // main thread
  guint hold_timer_ = 0;
  void bound_hold(guint ms);
  // Main thread only.
  std::shared_ptr<const Underlay> underlay_;
  cairo_surface_t* underlay_surface_ = nullptr;
  // The server-made cover (kept for the next session) and whether it is the window's background.
  unsigned long underlay_pixmap_ = 0;
  uint32_t underlay_pixmap_w_ = 0, underlay_pixmap_h_ = 0;
  bool underlay_background_ = false;
  // The same copy undimmed, for the inside of a drag's rectangle.
  unsigned long clear_pixmap_ = 0;
  // The cover as a child window over the view, with the pixmap as its background.
  unsigned long cover_window_ = 0;
  uint32_t cover_w_ = 0, cover_h_ = 0;
  bool cover_cut_ = false;  // the page shows through it
  // Main thread only: a region drag drawn by the server on a child window over the view.
  bool drag_armed_ = false;
  bool drag_unmap_after_cover_ = false;  // the ended drag goes once the cover shows the page there, or goes
  bool drag_counted_ = false;  // in the app's count of windows that look at events for a drag
  int drag_origin_x_ = 0, drag_origin_y_ = 0;  // the window's root position, taken at the press
  std::vector<std::array<double, 4>> drag_controls_;
  bool drag_active_ = false;
  double drag_press_x_ = 0, drag_press_y_ = 0, drag_last_x_ = 0, drag_last_y_ = 0;
  size_t drag_held_from_ = 0;  // where its press is in the held list, while held
  bool drag_held_ = false;
  unsigned long drag_window_ = 0;
  int drag_window_w_ = 0, drag_window_h_ = 0;
  bool drag_mapped_ = false;
  cairo_surface_t* drag_surface_ = nullptr;
  cairo_surface_t* drag_dim_ = nullptr;
  cairo_surface_t* drag_clear_ = nullptr;
  std::optional<DragFrame> drag_frame_;  // what is on screen of it
  guint drag_drop_timer_ = 0;
  guint drag_poll_ = 0;  // reads the pointer while a drag is held down
  gint64 drag_synced_us_ = 0;
  guint underlay_timer_ = 0;
  static constexpr guint kCoverWaitMs = 2000;
  guint underlay_limit_ms_ = kCoverWaitMs;  // how long the cover waits for the page
  // Where the window was when it was hidden: a window manager places a re-mapped window anew.
  std::optional<GdkRectangle> hidden_at_;  // its frame, in root coordinates
  void keep_place_for_show();
  void restore_place();
  // Main thread only: the focus is taken back while this lasts.
  bool keep_keyboard_ = false;
  guint refocus_timer_ = 0;
  bool drawn_ = false;
  bool show_held_ = false;
  guint drawn_wait_ = 0;
  gint64 show_asked_us_ = 0;
  GtkWidget* stage_ = nullptr;  // offscreen window the view draws its first frame in
  bool staged_background_ = false;  // that frame is the window's X background until GTK draws
  int view_request_w_ = -1, view_request_h_ = -1;  // the view's own size request, kept while staged
};

// The command queue: one synchronous command at a time, in arrival order.
struct Pending {
  std::string window_label;
  std::string text;
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the message's own context; answers are made in it
};

struct Builder::Impl {
  std::vector<std::unique_ptr<Service>> services;
  CommandHandler handler;
  WindowEventHandler window_handler;
  std::function<vorn::Status(App&)> setup;
  bool automation = false;
};

class AppImpl final : public App {
 public:
  AppImpl(Builder::Impl impl, Manifest manifest, std::vector<std::string> args)
      : impl_(std::move(impl)), manifest_(std::move(manifest)), args_(std::move(args)), pool_(4), scheme_worker_(1) {}

  const Manifest& manifest() const override { return manifest_; }
  const std::vector<std::string>& args() const override { return args_; }

  Window* window(const std::string& label) override;
  std::vector<Window*> windows() override;
  vorn::Result<Window*> create_window(const WindowConfig& config) override;
  WindowRef window_ref(const std::string& label) override;
  std::vector<WindowRef> window_refs() override;
  vorn::Result<WindowRef> create_window_ref(const WindowConfig& config) override;

  void emit(const std::string& event, const json& payload) override;
  void emit_to(const std::string& label, const std::string& event, const json& payload) override;
  void emit_raw(const std::string& event, std::string payload_json) override;
  void emit_to_raw(const std::string& label, const std::string& event, std::string payload_json) override;
  void emit_when_heard(const std::string& label, const std::string& event, const json& payload) override;
  void emit_to_when_heard(const std::string& label, const std::string& event, const json& payload) override;
  ListenerId listen(const std::string& event, std::function<void(const json&)> fn) override;
  void unlisten(ListenerId id) override;

  void spawn(std::function<void()> task) override { pool_.push(std::move(task)); }
  void hold_pointer(bool on);
  // Main thread: `w`, holding its input, has just mapped; it takes the pointer if the press is its.
  void hand_pointer_to(WindowImpl& w);

  void exit(int code) override;
  void restart() override;

  bool allowed(const std::string& label, const std::string& key) const override;

  Service* service(const std::string& name) override;

  // ---- lifecycle (app_impl.cpp) ----
  vorn::Status init_services();
  int run_loop(RunEventHandler on_event);
  void on_activate();
  void on_shutdown();

  // ---- web context and scheme (scheme.cpp) ----
  void make_context();
  void on_automation(WebKitAutomationSession* session);
  std::string csp() const;
  static void respond(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
                      const std::string& csp_header);
  WindowImpl* window_of_view(WebKitWebView* view);
  void serve(WebKitURISchemeRequest* request);
  void serve_service(WebKitURISchemeRequest* request, const std::string& path);

  // ---- commands (command_channel.cpp) ----
  void on_message(WindowImpl& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void drain();
  Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* ctx);
  void handle_one(Pending& p);
  bool handle_plugin(Request& req);
  bool handle_event_op(const std::string& op, Request& req);
  bool handle_app_op(const std::string& op, Request& req);

  // ---- windows (window.cpp) ----
  bool handle_window_op(const std::string& op, Request& req);
  void window_event(WindowImpl& w, WindowEvent& ev);
  void forget_window(WindowImpl* w);

  // ---- events (app_impl.cpp) ----
  void deliver(const std::string* only, const std::string& event, std::string payload_text, const json* payload);
  void release_held(const std::string& label, const std::string& event);  // main thread
  void hold_for(const std::string& label, const std::string& event, json payload);  // main thread
  void keep_lost_event(const std::string& label, const std::string& event, const std::string& text);

  GtkApplication* gtk_app() const { return gtk_app_; }

 private:
  Builder::Impl impl_;
  Manifest manifest_;
  std::vector<std::string> args_;
  TaskPool pool_;
  TaskPool scheme_worker_;  // the services' scheme routes, in arrival order
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  RunEventHandler on_event_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};
  bool activated_ = false;
  bool ready_ = false;

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WindowImpl>> windows_;
  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 0;
  std::map<ListenerId, std::pair<std::string, std::function<void(const json&)>>> listeners_;

  std::deque<Pending> queue_;
  bool busy_ = false;

  struct Held {
    std::string label, event;
    json payload;
    bool to_one = false;  // delivered to `label` alone, else broadcast
  };
  void hold_event(Held held);  // main thread
  std::deque<Held> held_;  // main thread only
  int input_holds_ = 0;     // windows holding their input (main thread only)
  int cover_escapes_ = 0;   // windows whose Escape or right click ends their session here while covered (main thread only)
  // Main thread only: the pointer grabbed before a selection's window mapped, and what it got
  // meanwhile (root pixels; only the last motion between two button events).
  struct EarlyPointer {
    GdkEventType type;
    unsigned button;
    int x, y;
    guint32 time;
  };
  bool pointer_held_ = false;
  bool pointer_filter_ = false;
  guint pointer_hold_timer_ = 0;
  std::vector<EarlyPointer> early_pointer_;
  // The window that took them over; it gets those still to come (the grab ends at the release).
  std::weak_ptr<WindowImpl> pointer_target_;
  void release_pointer();
  void give_pointer(WindowImpl& w, const EarlyPointer& p);
  static GdkFilterReturn filter_early_pointer(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  int drag_arms_ = 0;       // windows armed for or in a server-drawn drag (main thread only)

  friend class WindowImpl;
};

}  // namespace shell
