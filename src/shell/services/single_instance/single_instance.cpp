/*
 * Keeps one process per application identifier by claiming a bus name. init first serves an
 * ExecuteCallback object from a thread of its own and then asks for the name: the owner stays and
 * receives later launches through handle_call, while a process that finds the name taken forwards
 * its arguments and ends through exit_process. Failing to connect, to serve or to claim the name
 * is only logged, and start-up goes on without single instance. Impl holds the connection, main
 * loop and thread that these steps share.
 */
#include "shell/services/single_instance/single_instance.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <thread>

namespace shell::single_instance {

namespace {

// Flag and reply values of the bus's RequestName call. With this flag a taken name is answered
// with kExists at once instead of placing the caller in a queue for it.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kExists = 3;
constexpr guint32 kAlreadyOwner = 4;
constexpr int kCallTimeoutMs = 10000;

std::string interface_for(const std::string& identifier) { return bus_name_for(identifier); }

// _exit skips exit handlers and static destructors and does not flush stdio, so both streams are
// flushed by hand first.
void default_exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// Consumes the error: the message is copied before the free, and the caller must not touch the
// pointer afterwards. A null error gives a fixed text.
std::string take_error(GError* e) {
  std::string msg = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return msg;
}

}  // namespace

// The kernel lists the arguments with a NUL after each, so this needs no argv from main. An empty
// argument between two others is kept as an empty string, which leaves the positions unchanged; an
// unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(valid_utf8(all.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

struct SingleInstanceService::Impl {
  Options opt;
  App* app = nullptr;
  GDBusConnection* conn = nullptr;
  std::string bus_name, path, iface;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // Zero means no object is registered. The service thread writes it before it fulfils the promise
  // in start_thread, so the waiting thread reads a finished value.
  guint registration = 0;
  // Set once the name is won and left set by release(); owns_name is the flag that tells whether
  // the name still has to be given back.
  bool primary = false;
  bool owns_name = false;

  static void on_call(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    static_cast<Impl*>(self)->handle_call(c, sender, method, params, inv);
  }

  // Only a process of the same user may hand over a launch, and only with the exact types.
  bool same_user(GDBusConnection* c, const gchar* sender) {
    if (!sender) return false;
    GError* e = nullptr;
    // The bus itself reports which user owns the sender's connection, so the answer does not
    // depend on anything in the message. A failed lookup counts as another user.
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixUser",
                                              g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &e);
    if (!r) {
      take_error(e);
      return false;
    }
    guint32 uid = 0;
    g_variant_get(r, "(u)", &uid);
    g_variant_unref(r);
    return uid == static_cast<guint32>(::getuid());
  }

  void handle_call(GDBusConnection* c, const gchar* sender, const gchar* method, GVariant* params,
                   GDBusMethodInvocation* inv) {
    // The type test has to come before g_variant_get below, whose format string must match the
    // value exactly.
    if (std::string(method) != "ExecuteCallback" || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ass)"))) {
      g_dbus_method_invocation_return_error_literal(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "expected (as, s)");
      return;
    }
    if (!same_user(c, sender)) {
      g_dbus_method_invocation_return_error_literal(inv, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "not allowed");
      return;
    }
    std::vector<std::string> args;
    GVariantIter* it = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(params, "(as&s)", &it, &cwd);
    // The folder and arguments are copied before the reply is sent: replying gives up the
    // invocation, and these pointers lead into its parameters.
    std::string folder = cwd ? cwd : "";
    const gchar* a = nullptr;
    while (g_variant_iter_next(it, "&s", &a)) args.emplace_back(a);
    g_variant_iter_free(it);
    // Answer first so the second launch can end while this instance does the work.
    g_dbus_method_invocation_return_value(inv, nullptr);
    // Runs on the service thread, not on the thread that called init. Further hand-overs wait in
    // the loop until the callback returns.
    if (opt.callback && app)
      run_guarded("single-instance callback", [&] { opt.callback(*app, std::move(args), std::move(folder)); });
  }

  // Builds the interface description, starts the thread and waits until the object is registered,
  // so a success means calls can be received. An empty string through the promise stands for
  // success, any other text is the failure.
  vorn::Status start_thread() {
    static const char* kXmlHead = "<node><interface name='";
    std::string xml = std::string(kXmlHead) + iface +
                      "'><method name='ExecuteCallback'><arg type='as' name='args' direction='in'/>"
                      "<arg type='s' name='cwd' direction='in'/></method></interface></node>";
    GError* e = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), &e);
    if (!info) return vorn::err(take_error(e));
    ctx = g_main_context_new();
    loop = g_main_loop_new(ctx, FALSE);
    std::promise<std::string> registered;
    auto done = registered.get_future();
    thread = std::thread([this, info, &registered] {
      // GDBus delivers method calls to the context that is the thread default at registration, so
      // this push must come before the register call; otherwise they would go to another context
      // than the one this loop runs.
      g_main_context_push_thread_default(ctx);
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      GError* re = nullptr;
      registration = g_dbus_connection_register_object(conn, path.c_str(), info->interfaces[0], &vtable, this,
                                                       nullptr, &re);
      g_dbus_node_info_unref(info);
      registered.set_value(registration ? std::string() : take_error(re));
      if (registration) g_main_loop_run(loop);
      g_main_context_pop_thread_default(ctx);
    });
    std::string failure = done.get();
    // The loop was not entered in this case, so the thread ends by itself and only needs joining.
    if (!failure.empty()) {
      thread.join();
      return vorn::err(failure);
    }
    return {};
  }

  // Can be called again after the thread has ended: init stops it on its failure paths and the
  // destructor calls this once more. The object is unregistered before the loop is told to quit,
  // and the join waits for a callback still in progress.
  void stop_thread() {
    if (!thread.joinable()) return;
    if (registration) {
      g_dbus_connection_unregister_object(conn, registration);
      registration = 0;
    }
    g_main_loop_quit(loop);
    thread.join();
  }

  // Owner reply of RequestName, or an error.
  vorn::Result<guint32> request_name() {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", bus_name.c_str(), kDoNotQueue),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &e);
    if (!r) return vorn::err(take_error(e));
    guint32 reply = 0;
    g_variant_get(r, "(u)", &reply);
    g_variant_unref(r);
    return reply;
  }

  // Sends the launch over the connection init already opened. handle_call replies before it runs
  // its callback, so success means the launch was accepted, not that the work is done.
  vorn::Status forward(const std::vector<std::string>& args, const std::string& cwd) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (auto& a : args) g_variant_builder_add(&b, "s", valid_utf8(a).c_str());
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn, bus_name.c_str(), path.c_str(), iface.c_str(), "ExecuteCallback",
                                              g_variant_new("(ass)", &b, valid_utf8(cwd).c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &e);
    if (!r) return vorn::err(take_error(e));
    g_variant_unref(r);
    return {};
  }
};

SingleInstanceService::SingleInstanceService(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
  if (!impl_->opt.exit_process) impl_->opt.exit_process = default_exit;
}

SingleInstanceService::SingleInstanceService(Callback callback) : SingleInstanceService(Options{std::move(callback)}) {}

// The thread uses the loop and context, so it is stopped before they are released, and release()
// still needs the connection, which therefore goes last.
SingleInstanceService::~SingleInstanceService() {
  impl_->stop_thread();
  release();
  if (impl_->loop) g_main_loop_unref(impl_->loop);
  if (impl_->ctx) g_main_context_unref(impl_->ctx);
  if (impl_->conn) g_object_unref(impl_->conn);
}

bool SingleInstanceService::primary() const { return impl_->primary; }

void SingleInstanceService::release() {
  if (!impl_->owns_name || !impl_->conn) return;
  // Cleared before the call, so the destructor does not release the name a second time after a
  // restart has done so. The bus's reply is not examined.
  impl_->owns_name = false;
  GVariant* r = g_dbus_connection_call_sync(impl_->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ReleaseName",
                                            g_variant_new("(s)", impl_->bus_name.c_str()), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

vorn::Status SingleInstanceService::init(App& app) {
  Impl& s = *impl_;
  s.app = &app;
  // The fallback keeps the derived names valid: an empty identifier would give a bus name that
  // starts with a dot, which D-Bus does not allow.
  std::string identifier = app.manifest().identifier.empty() ? "com.vorn.screenshot" : app.manifest().identifier;
  s.bus_name = bus_name_for(identifier);
  s.path = object_path_for(identifier);
  s.iface = interface_for(identifier);

  GError* e = nullptr;
  if (s.opt.bus_address.empty()) {
    s.conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  } else {
    s.conn = g_dbus_connection_new_for_address_sync(
        s.opt.bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
  }
  if (!s.conn) {
    std::cerr << "[single-instance] no session bus, running without single instance: " << take_error(e) << std::endl;
    return {};
  }
  // A session-bus connection from GIO ends the process by default when the bus goes away; losing
  // the bus must not close the application.
  g_dbus_connection_set_exit_on_close(s.conn, FALSE);

  // The object is in place before the name is taken, so no hand-over can arrive unanswered.
  auto started = s.start_thread();
  if (!started) {
    std::cerr << "[single-instance] cannot serve the bus, running without single instance: " << started.error()
              << std::endl;
    return {};
  }
  auto reply = s.request_name();
  if (!reply) {
    s.stop_thread();
    std::cerr << "[single-instance] cannot take the bus name, running without single instance: " << reply.error()
              << std::endl;
    return {};
  }
  if (reply.value() == kPrimaryOwner || reply.value() == kAlreadyOwner) {
    s.primary = true;
    s.owns_name = true;
    return {};
  }
  // This process is not the owner, so its own object is withdrawn before anything else is decided.
  s.stop_thread();
  if (reply.value() != kExists) {
    std::cerr << "[single-instance] unexpected bus name reply " << reply.value() << ", running without single instance"
              << std::endl;
    return {};
  }
  // Arguments and folder are chosen as a pair: given arguments go with opt.cwd, even when that is
  // empty, and not with this process's folder.
  std::vector<std::string> args = s.opt.args.empty() ? own_arguments() : s.opt.args;
  std::string cwd = s.opt.args.empty() ? own_working_folder() : s.opt.cwd;
  auto sent = s.forward(args, cwd);
  if (!sent) {
    std::cerr << "[single-instance] failed to reach the running instance: " << sent.error() << std::endl;
    // A name with an owner that does not take the launch ends this process with code 1 instead of
    // starting a second instance. The error returned below matters only when a supplied
    // exit_process comes back.
    s.opt.exit_process(1);
    return vorn::err("failed to reach the running instance: " + sent.error());
  }
  s.opt.exit_process(0);
  return vorn::err("handed over to the running instance");
}

}  // namespace shell::single_instance
