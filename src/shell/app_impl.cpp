// The shell's application: GTK application, windows with one web view each, the custom scheme,
// the command channel, events and the task pool.
#include <gdk/gdkx.h>
#include <libsoup/soup.h>
#undef Status
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <iostream>
#include <set>
#include <thread>

#include "shell/internal.hpp"

namespace shell {

namespace {

constexpr const char* kScheme = "vorn";
constexpr const char* kOrigin = "vorn://localhost";

class AppImpl;

// ---- task pool ----------------------------------------------------------------------------------
class TaskPool {
 public:
  explicit TaskPool(unsigned n) {
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~TaskPool() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.detach();  // tasks may block on the main loop that is ending
  }
  void push(std::function<void()> task) {
    {
      std::lock_guard lock(m_);
      q_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return stop_ || !q_.empty(); });
        if (stop_) return;
        task = std::move(q_.front());
        q_.pop_front();
      }
      run_guarded("async task", task);
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

// ---- windows --------------------------------------------------------------------------------------
class WindowImpl final : public Window {
 public:
  WindowImpl(AppImpl& app, WindowConfig cfg) : app_(app), cfg_(std::move(cfg)) {}
  ~WindowImpl() override = default;

  void build(WebKitWebContext* ctx, bool automation);

  const std::string& label() const override { return cfg_.label; }
  GtkWindow* gtk_window() const override { return GTK_WINDOW(window_); }
  GtkWidget* web_view() const override { return GTK_WIDGET(view_); }

  void show() override {
    call_on_main([this] {
      if (!window_) return;
      gtk_widget_show(window_);
      gtk_window_present(GTK_WINDOW(window_));
    });
  }
  void hide() override {
    call_on_main([this] {
      if (!window_) return;
      gtk_widget_hide(window_);
      // Captures photograph the screen right after a hide: make sure the unmap reached the server.
      GdkDisplay* d = gtk_widget_get_display(window_);
      gdk_display_flush(d);
      gdk_display_sync(d);
    });
  }
  void minimize() override {
    call_on_main([this] {
      if (window_) gtk_window_iconify(GTK_WINDOW(window_));
    });
  }
  void unminimize() override {
    call_on_main([this] {
      if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
    });
  }
  void set_focus() override {
    call_on_main([this] {
      if (!window_) return;
      guint32 ts = GDK_CURRENT_TIME;
      GdkWindow* gw = gtk_widget_get_window(window_);
      if (gw && GDK_IS_X11_WINDOW(gw)) ts = gdk_x11_get_server_time(gw);
      gtk_window_present_with_time(GTK_WINDOW(window_), ts);
    });
  }
  void toggle_maximize() override {
    call_on_main([this] {
      if (!window_) return;
      if (gtk_window_is_maximized(GTK_WINDOW(window_)))
        gtk_window_unmaximize(GTK_WINDOW(window_));
      else
        gtk_window_maximize(GTK_WINDOW(window_));
    });
  }
  void close() override;
  void destroy() override {
    call_on_main([this] {
      if (window_) gtk_widget_destroy(window_);
    });
  }
  bool is_visible() const override {
    return call_on_main_result<bool>([this] { return window_ && gtk_widget_get_visible(window_); });
  }
  bool is_focused() const override {
    return call_on_main_result<bool>([this] { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); });
  }
  bool is_minimized() const override {
    return call_on_main_result<bool>([this] {
      GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
      return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
    });
  }
  bool is_maximized() const override {
    return call_on_main_result<bool>([this] { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); });
  }
  void eval_js(const std::string& script) override {
    auto run = [this, script] {
      if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    if (on_main_thread())
      run();
    else
      post_to_main(run);
  }

  bool from_own_page() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!uri) return false;
    std::string u(uri);
    return u.rfind(std::string(kOrigin) + "/", 0) == 0;
  }

  std::set<std::string> subscriptions;  // events this page listens to (main thread only)
  const WindowConfig& config() const { return cfg_; }
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

 private:
  AppImpl& app_;
  WindowConfig cfg_;
};

// ---- the command queue: one synchronous command at a time, in arrival order -------------------
struct Pending {
  std::string window_label;
  std::string text;
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the message's own context; answers are made in it
};

}  // namespace

struct Builder::Impl {
  std::vector<std::unique_ptr<Service>> services;
  CommandHandler handler;
  WindowEventHandler window_handler;
  std::function<vorn::Status(App&)> setup;
  bool automation = false;
};

namespace {

class AppImpl final : public App {
 public:
  AppImpl(Builder::Impl impl, Manifest manifest, std::vector<std::string> args)
      : impl_(std::move(impl)), manifest_(std::move(manifest)), args_(std::move(args)), pool_(4) {}

  const Manifest& manifest() const override { return manifest_; }
  const std::vector<std::string>& args() const override { return args_; }

  Window* window(const std::string& label) override {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<Window*> windows() override {
    std::lock_guard lock(windows_mutex_);
    std::vector<Window*> out;
    for (auto& [_, w] : windows_) out.push_back(w.get());
    return out;
  }
  vorn::Result<Window*> create_window(const WindowConfig& config) override {
    return call_on_main_result<vorn::Result<Window*>>([&]() -> vorn::Result<Window*> {
      {
        std::lock_guard lock(windows_mutex_);
        if (windows_.count(config.label)) return vorn::err("a window with label `" + config.label + "` already exists");
      }
      auto w = std::make_unique<WindowImpl>(*this, config);
      WindowImpl* raw = w.get();
      {
        std::lock_guard lock(windows_mutex_);
        windows_[config.label] = std::move(w);
      }
      raw->build(context_, impl_.automation);
      return static_cast<Window*>(raw);
    });
  }

  void emit(const std::string& event, const json& payload) override {
    deliver(nullptr, event, payload.dump(-1, ' ', false, json::error_handler_t::replace), &payload);
  }
  void emit_to(const std::string& label, const std::string& event, const json& payload) override {
    deliver(&label, event, payload.dump(-1, ' ', false, json::error_handler_t::replace), &payload);
  }
  void emit_raw(const std::string& event, std::string payload_json) override {
    deliver(nullptr, event, std::move(payload_json), nullptr);
  }
  void emit_to_raw(const std::string& label, const std::string& event, std::string payload_json) override {
    deliver(&label, event, std::move(payload_json), nullptr);
  }
  ListenerId listen(const std::string& event, std::function<void(const json&)> fn) override {
    std::lock_guard lock(listeners_mutex_);
    ListenerId id = ++next_listener_;
    listeners_[id] = {event, std::move(fn)};
    return id;
  }
  void unlisten(ListenerId id) override {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(id);
  }

  void spawn(std::function<void()> task) override { pool_.push(std::move(task)); }

  void exit(int code) override {
    exit_code_ = code;
    post_to_main([this] { g_application_quit(G_APPLICATION(gtk_app_)); });
  }
  void restart() override {
    restart_ = true;
    exit(0);
  }

  bool allowed(const std::string& label, const std::string& key) const override {
    auto it = manifest_.permissions.find(key);
    if (it == manifest_.permissions.end()) return false;
    for (auto& l : it->second)
      if (l == label) return true;
    return false;
  }

  Service* service(const std::string& name) override {
    for (auto& s : impl_.services)
      if (s->name() == name) return s.get();
    return nullptr;
  }

  // ---- lifecycle ----
  vorn::Status init_services() {
    for (auto& s : impl_.services) {
      auto st = s->init(*this);
      if (!st) return vorn::err("service " + s->name() + ": " + st.error());
    }
    return {};
  }

  int run_loop(RunEventHandler on_event) {
    on_event_ = std::move(on_event);
    gtk_app_ = gtk_application_new(manifest_.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                       static_cast<AppImpl*>(self)->on_activate();
                     }),
                     this);
    g_signal_connect(gtk_app_, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<AppImpl*>(self)->on_shutdown();
                     }),
                     this);
    char arg0[] = "vorn-screenshot";
    char* argv[] = {arg0, nullptr};
    int status = g_application_run(G_APPLICATION(gtk_app_), 1, argv);
    g_object_unref(gtk_app_);
    if (restart_) {
      for (auto& s : impl_.services) run_guarded("restart", [&] { s->before_restart(); });
      std::vector<std::string> all{"/proc/self/exe"};
      all.insert(all.end(), args_.begin(), args_.end());
      std::vector<char*> cargv;
      for (auto& a : all) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execv("/proc/self/exe", cargv.data());
      std::cerr << "Failed to restart: execv failed" << std::endl;
    }
    return exit_code_.load() != 0 ? exit_code_.load() : status;
  }

  void on_activate() {
    if (activated_) return;
    activated_ = true;
    g_application_hold(G_APPLICATION(gtk_app_));
    make_context();
    for (auto& cfg : manifest_.windows) {
      auto w = create_window(cfg);
      if (!w) {
        std::cerr << "Failed to create window " << cfg.label << ": " << w.error() << std::endl;
      }
    }
    g_application_release(G_APPLICATION(gtk_app_));
    if (impl_.setup) {
      vorn::Status st;
      bool ok = run_guarded("setup", [&] { st = impl_.setup(*this); });
      if (!ok || !st) {
        std::string msg = ok ? st.error() : "setup panicked";
        report_panic("Failed to set up the application: " + msg);
        ::_exit(101);
      }
    }
    ready_ = true;
    if (on_event_) run_guarded("run event", [&] { on_event_(*this, RunEvent::Ready); });
  }

  void on_shutdown() {
    if (on_event_ && ready_) run_guarded("run event", [&] { on_event_(*this, RunEvent::Exit); });
  }

  // ---- web context and scheme ----
  void make_context() {
    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        context_, kScheme,
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<AppImpl*>(self)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
    if (impl_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         static_cast<AppImpl*>(self)->on_automation(session);
                       }),
                       this);
    }
  }

  void on_automation(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, manifest_.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       auto* app = static_cast<AppImpl*>(self);
                       // The driver drives the existing main window.
                       auto* w = dynamic_cast<WindowImpl*>(app->window("main"));
                       return w ? w->view_ : nullptr;
                     }),
                     this);
  }

  std::string csp() const {
    std::string policy = manifest_.content_security_policy;
    std::string digests;
    for (std::size_t i = 0; i < manifest_.assets->digest_count; ++i) {
      if (manifest_.assets->script_digests[i].empty()) continue;
      digests += " ";
      digests += manifest_.assets->script_digests[i];
    }
    auto pos = policy.find("script-src 'self'");
    if (pos != std::string::npos) policy.insert(pos + std::string("script-src 'self'").size(), digests);
    return policy;
  }

  static void respond(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
                      const std::string& csp_header) {
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(resp, status, nullptr);
    webkit_uri_scheme_response_set_content_type(resp, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (!csp_header.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp_header.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  WindowImpl* window_of_view(WebKitWebView* view) {
    std::lock_guard lock(windows_mutex_);
    for (auto& [_, w] : windows_)
      if (static_cast<WindowImpl*>(w.get())->view_ == view) return static_cast<WindowImpl*>(w.get());
    return nullptr;
  }

  void serve(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    if (path.rfind("/__", 0) == 0) {
      serve_service(request, path);
      return;
    }
    const EmbeddedAsset* asset = find_asset(*manifest_.assets, path);
    if (!asset || path == "/") asset = find_asset(*manifest_.assets, "/index.html");
    if (!asset) {
      respond(request, 404, "text/plain", "not found", "");
      return;
    }
    auto bytes = decompress_asset(*asset);
    if (!bytes) {
      respond(request, 500, "text/plain", "corrupt asset", "");
      return;
    }
    respond(request, 200, content_type_for(asset->path), std::move(*bytes), csp());
  }

  void serve_service(WebKitURISchemeRequest* request, const std::string& path) {
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    WindowImpl* w = view ? window_of_view(view) : nullptr;
    if (!w || !w->from_own_page()) {
      respond(request, 403, "text/plain", "not allowed", "");
      return;
    }
    auto slash = path.find('/', 3);
    std::string name = path.substr(3, slash == std::string::npos ? std::string::npos : slash - 3);
    SchemeRequest req;
    req.op = slash == std::string::npos ? "" : path.substr(slash + 1);
    req.window_label = w->label();
    req.method = webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_QUERY, nullptr)) {
      if (const char* q = g_uri_get_query(parsed)) {
        if (GHashTable* params = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
          GHashTableIter it;
          gpointer k, v;
          g_hash_table_iter_init(&it, params);
          while (g_hash_table_iter_next(&it, &k, &v)) req.query[static_cast<char*>(k)] = static_cast<char*>(v);
          g_hash_table_unref(params);
        }
      }
      g_uri_unref(parsed);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      char buf[65536];
      gssize n;
      while ((n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0) req.body.append(buf, n);
      g_object_unref(body);
    }
    Service* s = service(name);
    SchemeResponse res;
    bool handled = false;
    if (s) run_guarded("scheme request", [&] { handled = s->handle_scheme(*this, req, res); });
    if (!handled) {
      respond(request, 404, "text/plain", "not found", "");
      return;
    }
    respond(request, res.status, res.content_type, std::move(res.body), "");
  }

  // ---- commands ----
  void on_message(WindowImpl& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    if (!w.from_own_page()) {
      // Pages from elsewhere get no answer at all.
      webkit_script_message_reply_unref(reply);
      return;
    }
    char* text = jsc_value_to_string(value);
    JSCContext* ctx = jsc_value_get_context(value);
    if (ctx) g_object_ref(ctx);
    queue_.push_back(Pending{w.label(), text ? text : "", reply, ctx});
    g_free(text);
    drain();
  }

  void drain() {
    if (busy_) return;  // a command runs (maybe in a nested dialog loop): keep arrival order
    busy_ = true;
    while (!queue_.empty()) {
      Pending p = std::move(queue_.front());
      queue_.pop_front();
      handle_one(p);
    }
    busy_ = false;
  }

  // Creating and dropping a JSC context per answer tears down a whole VM each time, which
  // crashed at exit; the message's context lives as long as the page does.
  Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* ctx) {
    return make_responder([reply, ctx](bool ok, std::string text) {
      if (ok && ctx) {
        JSCValue* v = jsc_value_new_string(ctx, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, ok ? "no script context" : text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      if (ctx) g_object_unref(ctx);
    });
  }

  void handle_one(Pending& p) {
    Responder responder = responder_for(p.reply, p.context);
    auto parsed = parse_request(p.text);
    if (!parsed) {
      responder.reject(parsed.error());
      return;
    }
    Request req = std::move(parsed.value());
    req.window_label = p.window_label;
    req.responder = responder;
    bool handled = false;
    bool ok = run_guarded("command", [&] {
      if (req.name.rfind("plugin:", 0) == 0) {
        handled = handle_plugin(req);
      } else if (impl_.handler) {
        handled = impl_.handler(*this, req);
      }
    });
    if (!ok) {
      responder.reject("command " + req.name + " failed unexpectedly");
      return;
    }
    if (!handled) responder.reject(not_found_error(req.name));
  }

  bool handle_plugin(Request& req) {
    auto bar = req.name.find('|');
    if (bar == std::string::npos) return false;
    std::string svc = req.name.substr(7, bar - 7);
    std::string op = req.name.substr(bar + 1);
    std::string key = svc + "|" + op;
    bool ungated = key == "window|start_dragging";
    if (!ungated && !allowed(req.window_label, key)) {
      req.responder.reject(not_allowed_error(key));
      return true;
    }
    if (svc == "event") return handle_event_op(op, req);
    if (svc == "window") return handle_window_op(op, req);
    if (svc == "app") return handle_app_op(op, req);
    Service* s = service(svc);
    if (!s) {
      req.responder.reject(not_allowed_error(key));
      return true;
    }
    if (!s->handle(*this, op, req)) req.responder.reject(not_allowed_error(key));
    return true;
  }

  bool handle_event_op(const std::string& op, Request& req) {
    auto* w = dynamic_cast<WindowImpl*>(window(req.window_label));
    std::string event = req.args.value("event", "");
    if (event.empty()) {
      req.responder.reject("invalid args `event` for command `plugin:event|" + op + "`: missing event name");
      return true;
    }
    if (op == "listen") {
      if (w) w->subscriptions.insert(event);
    } else if (op == "unlisten") {
      if (w) w->subscriptions.erase(event);
    } else if (op == "emit") {
      emit(event, req.args.contains("payload") ? req.args["payload"] : json(nullptr));
    } else if (op == "emit_to") {
      std::string target = req.args.value("target", "");
      emit_to(target, event, req.args.contains("payload") ? req.args["payload"] : json(nullptr));
    } else {
      return false;
    }
    req.responder.resolve(nullptr);
    return true;
  }

  bool handle_window_op(const std::string& op, Request& req) {
    std::string label = req.args.value("label", req.window_label);
    auto* w = dynamic_cast<WindowImpl*>(window(label));
    if (!w) {
      req.responder.reject("window not found: " + label);
      return true;
    }
    GtkWindow* gw = w->gtk_window();
    json out = nullptr;
    if (op == "show") w->show();
    else if (op == "hide") w->hide();
    else if (op == "minimize") w->minimize();
    else if (op == "unminimize") w->unminimize();
    else if (op == "set_focus") w->set_focus();
    else if (op == "toggle_maximize" || op == "internal_toggle_maximize") w->toggle_maximize();
    else if (op == "close") w->close();
    else if (op == "is_visible") out = w->is_visible();
    else if (op == "is_focused") out = w->is_focused();
    else if (op == "is_minimized") out = w->is_minimized();
    else if (op == "is_maximized") out = w->is_maximized();
    else if (op == "is_decorated") out = static_cast<bool>(gtk_window_get_decorated(gw));
    else if (op == "is_resizable") out = static_cast<bool>(gtk_window_get_resizable(gw));
    else if (op == "title") out = gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "";
    else if (op == "scale_factor") out = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
    else if (op == "inner_size" || op == "outer_size") {
      int width = 0, height = 0;
      if (op == "inner_size") {
        width = gtk_widget_get_allocated_width(w->web_view());
        height = gtk_widget_get_allocated_height(w->web_view());
      } else {
        gtk_window_get_size(gw, &width, &height);
      }
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
      out = {{"width", width * scale}, {"height", height * scale}};
    } else if (op == "outer_position" || op == "inner_position") {
      int x = 0, y = 0;
      gtk_window_get_position(gw, &x, &y);
      out = {{"x", x}, {"y", y}};
    } else if (op == "start_dragging") {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gw));
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      int px = 0, py = 0;
      if (pointer) gdk_device_get_position(pointer, nullptr, &px, &py);
      gtk_window_begin_move_drag(gw, 1, px, py, GDK_CURRENT_TIME);
    } else {
      return false;
    }
    req.responder.resolve(out);
    return true;
  }

  bool handle_app_op(const std::string& op, Request& req) {
    if (op == "version") req.responder.resolve(manifest_.version);
    else if (op == "name") req.responder.resolve(manifest_.product_name);
    else if (op == "identifier") req.responder.resolve(manifest_.identifier);
    else if (op == "shell_version") req.responder.resolve("1.0.0");
    else if (op == "supports_multiple_windows") req.responder.resolve(true);
    else if (op == "bundle_type") req.responder.resolve(nullptr);
    else return false;
    return true;
  }

  // ---- events ----
  void deliver(const std::string* only, const std::string& event, std::string payload_text, const json* payload) {
    std::string script = "window.__vorn_dispatch&&window.__vorn_dispatch(" + json(event).dump() + ",";
    script += payload_text;
    script += ")";
    std::string target = only ? *only : "";
    bool to_one = only != nullptr;
    post_to_main([this, script = std::move(script), event, target, to_one] {
      for (Window* win : windows()) {
        auto* w = static_cast<WindowImpl*>(win);
        if (to_one && w->label() != target) continue;
        if (!w->subscriptions.count(event)) continue;
        if (!w->from_own_page()) continue;
        w->eval_js(script);
      }
    });
    std::vector<std::function<void(const json&)>> natives;
    {
      std::lock_guard lock(listeners_mutex_);
      for (auto& [_, l] : listeners_)
        if (l.first == event) natives.push_back(l.second);
    }
    if (natives.empty()) return;
    json parsed = payload ? *payload : json::parse(payload_text, nullptr, false);
    for (auto& fn : natives) run_guarded("event listener", [&] { fn(parsed); });
  }

  void window_event(WindowImpl& w, WindowEvent& ev) {
    if (impl_.window_handler) run_guarded("window event", [&] { impl_.window_handler(w, ev); });
  }

  void forget_window(WindowImpl* w) {
    std::unique_ptr<WindowImpl> doomed;
    {
      std::lock_guard lock(windows_mutex_);
      auto it = windows_.find(w->label());
      if (it != windows_.end() && it->second.get() == w) {
        doomed.reset(static_cast<WindowImpl*>(it->second.release()));
        windows_.erase(it);
      }
    }
    // Freed on a later turn: GTK may still be inside this window's signal handlers.
    if (doomed) post_to_main([d = std::shared_ptr<WindowImpl>(std::move(doomed))] {});
  }

  GtkApplication* gtk_app() const { return gtk_app_; }

 private:
  Builder::Impl impl_;
  Manifest manifest_;
  std::vector<std::string> args_;
  TaskPool pool_;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  RunEventHandler on_event_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};
  bool activated_ = false;
  bool ready_ = false;

  std::mutex windows_mutex_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 0;
  std::map<ListenerId, std::pair<std::string, std::function<void(const json&)>>> listeners_;

  std::deque<Pending> queue_;
  bool busy_ = false;

  friend class WindowImpl;
};

std::string label_script(const std::string& label) {
  return "Object.defineProperty(window,'__VORN_LABEL__',{value:" + json(label).dump() +
         ",writable:false,configurable:false});";
}

void WindowImpl::close() {
  call_on_main([this] {
    if (!window_) return;
    WindowEvent ev{WindowEventKind::CloseRequested};
    app_.window_event(*this, ev);
    if (!ev.prevent_close) gtk_widget_destroy(window_);
  });
}

void WindowImpl::build(WebKitWebContext* ctx, bool automation) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(label_script(cfg_.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vorn", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::vorn",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     auto* w = static_cast<WindowImpl*>(self);
                     w->app_.on_message(*w, value, reply);
                     return TRUE;
                   }),
                   this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef VORN_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                       "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);

  // Only the embedded pages: every other navigation and every new window is refused.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                       WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                       WebKitURIRequest* r = webkit_navigation_action_get_request(action);
                       std::string uri = webkit_uri_request_get_uri(r) ? webkit_uri_request_get_uri(r) : "";
                       if (uri.rfind(std::string(kOrigin) + "/", 0) != 0) {
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                     }
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
                     webkit_permission_request_deny(r);
                     return TRUE;
                   }),
                   nullptr);
  if (!cfg_.zoom_hotkeys) {
    // The web view has no zoom keys of its own in GTK; nothing to switch off beyond a fixed level.
    webkit_web_view_set_zoom_level(view_, 1.0);
  }
  if (cfg_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }

  window_ = gtk_application_window_new(app_.gtk_app());
  gtk_window_set_title(GTK_WINDOW(window_), cfg_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), cfg_.width, cfg_.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), cfg_.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), cfg_.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window_), cfg_.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), cfg_.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), cfg_.focus);
  if (cfg_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  if (cfg_.x && cfg_.y) gtk_window_move(GTK_WINDOW(window_), *cfg_.x, *cfg_.y);
  const auto& icon = app_.manifest().default_icon_rgba;
  if (icon.size() == 32 * 32 * 4) {
    GBytes* b = g_bytes_new(icon.data(), icon.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(GTK_WINDOW(window_), pb);
    g_object_unref(pb);
    g_bytes_unref(b);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<WindowImpl*>(self);
                     WindowEvent ev{WindowEventKind::CloseRequested};
                     w->app_.window_event(*w, ev);
                     return ev.prevent_close ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<WindowImpl*>(self);
                     WindowEvent ev{WindowEventKind::Destroyed};
                     w->app_.window_event(*w, ev);
                     w->window_ = nullptr;
                     w->view_ = nullptr;
                     w->app_.forget_window(w);
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<WindowImpl*>(self);
                     WindowEvent ev{WindowEventKind::Focused};
                     w->app_.window_event(*w, ev);
                     return FALSE;
                   }),
                   this);

  std::string url = std::string(kOrigin) + "/" + (cfg_.url.empty() ? "index.html" : cfg_.url);
  webkit_web_view_load_uri(view_, url.c_str());
  if (cfg_.visible) {
    gtk_widget_show(window_);
    if (cfg_.focus) gtk_window_present(GTK_WINDOW(window_));
  }
}

}  // namespace

// ---- builder ------------------------------------------------------------------------------------
Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder& Builder::service(std::unique_ptr<Service> s) {
  impl_->services.push_back(std::move(s));
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  impl_->window_handler = std::move(handler);
  return *this;
}
Builder& Builder::setup(std::function<vorn::Status(App&)> fn) {
  impl_->setup = std::move(fn);
  return *this;
}
Builder& Builder::automation(bool enabled) {
  impl_->automation = enabled;
  return *this;
}

vorn::Result<std::unique_ptr<App>> Builder::build(int argc, char** argv, Manifest manifest) {
  set_main_thread_here();
  if (!manifest.assets) return vorn::err("the manifest has no asset table");
  gtk_init(nullptr, nullptr);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto app = std::make_unique<AppImpl>(std::move(*impl_), std::move(manifest), std::move(args));
  auto st = app->init_services();
  if (!st) return vorn::err(st.error());
  return std::unique_ptr<App>(std::move(app));
}

int Builder::run(std::unique_ptr<App> app, RunEventHandler on_event) {
  auto* impl = static_cast<AppImpl*>(app.get());
  int code = impl->run_loop(std::move(on_event));
  // Worker threads may still hold the handle; the process ends here anyway.
  (void)app.release();
  return code;
}

}  // namespace shell
