// The shell's application: GTK application lifecycle, events to pages and native listeners, and
// the builder.
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <iostream>

#include "common/start_environment.hpp"
#include "shell/app_impl.hpp"
#include "shell/services/process/process.hpp"

namespace shell {

void AppImpl::emit(const std::string& event, const json& payload) {
  deliver(nullptr, event, payload.dump(-1, ' ', false, json::error_handler_t::replace), &payload);
}

void AppImpl::emit_to(const std::string& label, const std::string& event, const json& payload) {
  deliver(&label, event, payload.dump(-1, ' ', false, json::error_handler_t::replace), &payload);
}

void AppImpl::emit_raw(const std::string& event, std::string payload_json) {
  deliver(nullptr, event, std::move(payload_json), nullptr);
}

void AppImpl::emit_to_raw(const std::string& label, const std::string& event, std::string payload_json) {
  deliver(&label, event, std::move(payload_json), nullptr);
}

namespace {
// A page that never listens must not make the held list grow without end.
constexpr size_t kHeldLimit = 16;
}  // namespace

void AppImpl::hold_event(Held held) {
  auto* w = dynamic_cast<WindowImpl*>(window(held.label));
  if (w && w->subscriptions.count(held.event) && w->from_own_page()) {
    if (held.to_one)
      emit_to(held.label, held.event, held.payload);
    else
      emit(held.event, held.payload);
    return;
  }
  if (held.to_one)
    std::erase_if(held_, [&](const Held& h) { return h.to_one && h.label == held.label && h.event == held.event; });
  held_.push_back(std::move(held));
  while (held_.size() > kHeldLimit) held_.pop_front();
}

void AppImpl::emit_when_heard(const std::string& label, const std::string& event, const json& payload) {
  post_to_main([this, label, event, payload] { hold_event({label, event, payload, false}); });
}

void AppImpl::emit_to_when_heard(const std::string& label, const std::string& event, const json& payload) {
  post_to_main([this, label, event, payload] { hold_event({label, event, payload, true}); });
}

void AppImpl::hold_for(const std::string& label, const std::string& event, json payload) {
  held_.push_back({label, event, std::move(payload), true});
  while (held_.size() > kHeldLimit) held_.pop_front();
}

void AppImpl::keep_lost_event(const std::string& label, const std::string& event, const std::string& text) {
  // The script may fail before the shell hears that the web process ended: look again shortly.
  struct Lost {
    AppImpl* app;
    std::string label, event, text;
  };
  g_timeout_add(
      250,
      +[](gpointer data) -> gboolean {
        std::unique_ptr<Lost> l(static_cast<Lost*>(data));
        auto* w = dynamic_cast<WindowImpl*>(l->app->window(l->label));
        // Lost with a page that ended: the page loading again gets it once it listens (or now).
        if (!w || !w->page_restarting) return G_SOURCE_REMOVE;
        std::cerr << "[shell] event kept for the page loading again event=" << l->event << " window=" << l->label << std::endl;
        l->app->hold_for(l->label, l->event, json::parse(l->text, nullptr, false));
        if (w->subscriptions.count(l->event)) l->app->release_held(l->label, l->event);
        return G_SOURCE_REMOVE;
      },
      new Lost{this, label, event, text});
}

void AppImpl::release_held(const std::string& label, const std::string& event) {
  std::vector<Held> due;
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->label == label && it->event == event) {
      due.push_back(std::move(*it));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& h : due) {
    std::cerr << "[startup] held event delivered event=" << event << " window=" << label << std::endl;
    // A held event is its window's: delivered to it alone, whoever else listens by now.
    emit_to(label, event, h.payload);
  }
}

App::ListenerId AppImpl::listen(const std::string& event, std::function<void(const json&)> fn) {
  std::lock_guard lock(listeners_mutex_);
  ListenerId id = ++next_listener_;
  listeners_[id] = {event, std::move(fn)};
  return id;
}

void AppImpl::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void AppImpl::exit(int code) {
  exit_code_ = code;
  post_to_main([this] { g_application_quit(G_APPLICATION(gtk_app_)); });
}

void AppImpl::restart() {
  restart_ = true;
  exit(0);
}

bool AppImpl::allowed(const std::string& label, const std::string& key) const {
  auto it = manifest_.permissions.find(key);
  if (it == manifest_.permissions.end()) return false;
  for (auto& l : it->second)
    if (l == label) return true;
  return false;
}

Service* AppImpl::service(const std::string& name) {
  for (auto& s : impl_.services)
    if (s->name() == name) return s.get();
  return nullptr;
}

vorn::Status AppImpl::init_services() {
  for (auto& s : impl_.services) {
    auto st = s->init(*this);
    if (!st) return vorn::err("service " + s->name() + ": " + st.error());
  }
  return {};
}

int AppImpl::run_loop(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  gtk_app_ = gtk_application_new(manifest_.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  // Known to the session manager, so a logout asks first ("query-end") and ends the loop after.
  g_object_set(gtk_app_, "register-session", TRUE, nullptr);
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
    auto kept = process::restart_arguments(args_);
    all.insert(all.end(), kept.begin(), kept.end());
    std::vector<char*> cargv;
    for (auto& a : all) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv("/proc/self/exe", cargv.data());
    std::cerr << "Failed to restart: execv failed" << std::endl;
  }
  return exit_code_.load() != 0 ? exit_code_.load() : status;
}

void AppImpl::on_activate() {
  if (activated_) return;
  activated_ = true;
  // A window that holds its input (its page may not listen yet) takes its events before GTK
  // hands them to the web view.
  gdk_event_handler_set(
      +[](GdkEvent* event, gpointer self) {
        auto* app = static_cast<AppImpl*>(self);
        if (app->input_holds_ > 0 || app->drag_arms_ > 0 || app->cover_escapes_ > 0)
          for (Window* w : app->windows()) {
            auto* impl = static_cast<WindowImpl*>(w);
            if (impl->take_drag_event(event) || impl->keep_input(event)) return;
          }
        gtk_main_do_event(event);
      },
      this, nullptr);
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

void AppImpl::on_shutdown() {
  if (on_event_ && ready_) run_guarded("run event", [&] { on_event_(*this, RunEvent::Exit); });
}

void AppImpl::deliver(const std::string* only, const std::string& event, std::string payload_text, const json* payload) {
  // A listener's exception is thrown again outside this script, so the script fails only when it
  // never ran (the page gone with its web process, or loading again) and the event can be kept.
  std::string script = "(()=>{try{window.__vorn_dispatch&&window.__vorn_dispatch(" + json(event).dump() + ",";
  script += payload_text;
  script += ")}catch(e){setTimeout(()=>{throw e})}return true})()";
  std::string target = only ? *only : "";
  bool to_one = only != nullptr;
  post_to_main([this, script = std::move(script), event, target, to_one, text = payload_text] {
    for (Window* win : windows()) {
      auto* w = static_cast<WindowImpl*>(win);
      if (to_one && w->label() != target) continue;
      if (!w->subscriptions.count(event)) {
        // A page loading again after its web process ended gets what it missed once it listens.
        if (w->page_restarting) {
          std::cerr << "[shell] event held for the page loading again event=" << event << " window=" << w->label() << std::endl;
          hold_for(w->label(), event, json::parse(text, nullptr, false));
        }
        continue;
      }
      if (!w->from_own_page()) continue;
      w->eval_js(script, [this, label = w->label(), event, text] { keep_lost_event(label, event, text); });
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

namespace {
// Set before GTK and WebKit start, so the web and network processes inherit them; a value the user
// set wins. The programs we start get the environment as it was before (start_environment). The pages draw on the CPU (hardware acceleration is off anyway), so no process loads a
// GL driver (tens of MiB of software-renderer pages each). Large buffers (grabs, PNGs) are mapped
// and unmapped on their own, instead of staying in malloc's heaps after a capture. JavaScriptCore
// compiles a function only once it has run fifty times as often as by default: the page's code
// runs now and then, and its compiled copies and their profiles were a fifth of the idle web
// process and grew with every capture; the loops that need the speed (blur and pixelate filters
// over a whole patch) pass the thresholds within their first pass.
void lean_memory_defaults() {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  for (const char* knob : {"JSC_thresholdForJITAfterWarmUp", "JSC_thresholdForJITSoon"}) g_setenv(knob, "25000", FALSE);
  for (const char* knob : {"JSC_thresholdForOptimizeAfterWarmUp", "JSC_thresholdForOptimizeAfterLongWarmUp",
                           "JSC_thresholdForOptimizeSoon"})
    g_setenv(knob, "50000", FALSE);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // With that renderer this process draws the page from shared memory and never renders with GL,
  // yet GTK and WebKit open a GL driver here anyway: megabytes of relocated driver code. The web
  // process needs its EGL display, so the driver is hidden from this process only: the EGL loader
  // reads its vendor list once, on the first call, and children get the environment back.
  if (g_strcmp0(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1") != 0) return;
  g_setenv("GDK_GL", "disable", FALSE);
  if (g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES")) return;
  using QueryString = const char* (*)(void*, int);
  auto query = reinterpret_cast<QueryString>(dlsym(RTLD_DEFAULT, "eglQueryString"));
  if (!query) return;
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", TRUE);
  (void)query(nullptr, 0x3055 /* EGL_EXTENSIONS */);
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}
}  // namespace

vorn::Result<std::unique_ptr<App>> Builder::build(int argc, char** argv, Manifest manifest) {
  set_main_thread_here();
  if (!manifest.assets) return vorn::err("the manifest has no asset table");
  vorn::keep_start_environment();
  lean_memory_defaults();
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
