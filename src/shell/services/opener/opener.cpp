/*
 * Hands page-supplied addresses and paths to the desktop, after checking each against a scope. An
 * address must match the manifest's URL patterns, loaded in init, and then goes to the opener
 * program. Paths must lie within the file-access service's scope and exist; a spawned task then
 * asks the file manager over D-Bus to select them, and falls back to the opener program on a
 * folder when that fails.
 */
#include "shell/services/opener/opener.hpp"

#include <fnmatch.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "common/start_environment.hpp"
#include "shell/args.hpp"
#include "shell/services/fs/fs.hpp"

namespace shell::opener {

// Refuses unless some pattern matches, so an empty pattern list allows nothing.
bool UrlScope::allows(const std::string& url) const {
  // fnmatch reads C strings and would judge only the part before a NUL.
  if (gate::has_nul(url)) return false;
  auto colon = url.find(':');
  // A scheme is required: "example.com" and ":x" are both refused.
  if (colon == std::string::npos || colon == 0) return false;
  std::string norm = url;
  std::transform(norm.begin(), norm.begin() + static_cast<std::ptrdiff_t>(colon), norm.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (auto& p : patterns_)
    if (fnmatch(p.c_str(), norm.c_str(), 0) == 0) return true;
  return false;
}

namespace {

// Success means that the program was started; how it exits is not reported. The argv entries point
// into args, which therefore has to stay unchanged during the call.
vorn::Status spawn_detached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) {
    if (gate::has_nul(a)) return vorn::err("an argument holds a NUL byte");
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Without DO_NOT_REAP the child is reaped by GLib.
  if (!g_spawn_async(nullptr, argv.data(), vorn::start_environment(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    std::string msg = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return vorn::err(msg);
  }
  return {};
}

// Asks the desktop's file manager to show the items selected; false when none answers.
bool show_items(const std::vector<std::string>& paths) {
  // Both the bus lookup and the call below block, so this belongs in a spawned task.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (auto& p : paths) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    if (uri) g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  // The call takes over the argument tuple, which in turn consumes the builder, so neither is
  // freed here. It waits at most 3000 ms; a timeout or an error gives no reply and leads to the
  // caller's fallback.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                3000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

class OpenerService final : public Service {
 public:
  // The scope starts empty, so no address is allowed until init has read the manifest.
  explicit OpenerService(std::string program) : program_(std::move(program)), scope_({}) {}
  std::string name() const override { return "opener"; }

  vorn::Status init(App& app) override {
    scope_ = UrlScope(app.manifest().url_scope);
    return {};
  }

  bool handle(App& app, const std::string& op, Request& req) override {
    const json& a = req.args;
    ArgReader r(req);
    if (op == "open_url") {
      std::string url = r.text("url");
      // Choosing the program would let the page run any executable.
      if (a.contains("with") && !a["with"].is_null()) {
        req.responder.reject("opener|open_url not allowed: opening with a chosen program");
        return true;
      }
      if (!scope_.allows(url)) {
        req.responder.reject(not_allowed_error("opener|open_url") + ": " + url + " is outside the URL scope");
        return true;
      }
      auto st = spawn_detached({program_, url});
      if (!st) req.responder.reject("Failed to open URL: " + st.error());
      else req.responder.resolve(nullptr);
      return true;
    }
    if (op == "reveal_item_in_dir") {
      std::vector<std::string> paths;
      if (auto one = r.opt_text("path")) paths.push_back(*one);
      if (auto many = r.opt_texts("paths")) paths.insert(paths.end(), many->begin(), many->end());
      if (paths.empty()) {
        req.responder.reject(argument_error("plugin:opener|reveal_item_in_dir", "path", "expected a path"));
        return true;
      }
      // The file manager opens what it is shown: only what the page may reach at all.
      auto* files = app.service_as<fs::FsService>("fs");
      // One bad path rejects the whole request before anything is shown. The scope is checked
      // before stat, so a forbidden path gets the same answer whether or not it exists.
      for (auto& p : paths) {
        auto resolved = p.empty() || p[0] != '/' ? vorn::Result<std::string>(vorn::err("not absolute")) : fs::resolve_path(p);
        if (!files || !resolved || !files->scope().allows(*resolved)) {
          req.responder.reject(not_allowed_error("opener|reveal_item_in_dir") + ": forbidden path: " + p);
          return true;
        }
        struct stat st;
        if (stat(resolved->c_str(), &st) != 0) {
          req.responder.reject("Failed to reveal item: no such file or folder: " + p);
          return true;
        }
        // Keeps the resolved path, so that what is shown is the path that was checked.
        p = *resolved;
      }
      Responder responder = req.responder;
      std::string program = program_;
      app.spawn([paths, responder, program] {
        if (show_items(paths)) {
          responder.resolve(nullptr);
          return;
        }
        // The fallback selects nothing and opens one folder: for "/a/x" and "/b/y" it opens "/a".
        gchar* parent = g_path_get_dirname(paths.front().c_str());
        auto st = spawn_detached({program, parent});
        g_free(parent);
        if (!st) responder.reject("Failed to reveal item: " + st.error());
        else responder.resolve(nullptr);
      });
      return true;
    }
    return false;
  }

 private:
  std::string program_;
  UrlScope scope_;
};

}  // namespace
}  // namespace shell::opener

namespace vorn {
std::unique_ptr<shell::Service> make_opener_service(std::string program) {
  return std::make_unique<shell::opener::OpenerService>(std::move(program));
}
}  // namespace vorn
