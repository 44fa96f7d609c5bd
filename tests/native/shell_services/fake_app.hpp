/*
 * Drives shell services in-process: a service is added to the application object, looked up by
 * name and handed a hand-built request, and its reply comes back as a plain value. Emitted events,
 * an exit code and a restart request are recorded in public fields for tests to inspect. Spawned
 * tasks run at once on the calling thread, so an answer given from such a task has arrived before
 * the request call returns. A service has to be added before it is called; an unknown name gives
 * an answer with `handled` still false.
 */
#pragma once
// A stand-in application for calling services directly: real manifest, no windows, answers
// captured in place.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "manifest/manifest.hpp"
#include "shell/args.hpp"
#include "shell/internal.hpp"

namespace testsvc {

using json = nlohmann::json;

inline std::string make_temp_dir() {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/vorn-svc-XXXXXX";
  char* d = mkdtemp(tmpl);
  return d ? d : "";
}

inline void write_text(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text can be read back as soon
  // as this returns.
  std::ofstream(path, std::ios::binary) << text;
}
inline std::string read_text(const std::string& path) {
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline const shell::AssetTable& no_assets() {
  static const shell::AssetTable t{nullptr, 0, nullptr, 0};
  return t;
}

class FakeApp final : public shell::App {
 public:
  explicit FakeApp(std::vector<std::string> args = {}) : args_(std::move(args)) {
    manifest_ = vorn::build_application_manifest(no_assets());
  }
  shell::Manifest& mutable_manifest() { return manifest_; }
  void add(std::unique_ptr<shell::Service> s) {
    // Init runs before the service is stored, so a lookup of its own name during init finds
    // nothing. A failed init throws and the service is discarded.
    auto st = s->init(*this);
    if (!st) throw std::runtime_error(st.error());
    services_.push_back(std::move(s));
  }

  const shell::Manifest& manifest() const override { return manifest_; }
  const std::vector<std::string>& args() const override { return args_; }
  shell::Window* window(const std::string&) override { return nullptr; }
  std::vector<shell::Window*> windows() override { return {}; }
  vorn::Result<shell::Window*> create_window(const shell::WindowConfig&) override { return vorn::err("no windows"); }
  void emit(const std::string& event, const json& payload) override { emitted.push_back({"", event, payload}); }
  void emit_to(const std::string& label, const std::string& event, const json& payload) override {
    emitted.push_back({label, event, payload});
  }
  void emit_raw(const std::string& event, std::string payload) override {
    // Parsed so that raw and JSON events are recorded in one form; malformed text throws here.
    emitted.push_back({"", event, json::parse(payload)});
  }
  void emit_to_raw(const std::string& label, const std::string& event, std::string payload) override {
    emitted.push_back({label, event, json::parse(payload)});
  }
  ListenerId listen(const std::string&, std::function<void(const json&)>) override { return 0; }
  void unlisten(ListenerId) override {}
  void spawn(std::function<void()> task) override { task(); }
  void exit(int code) override { exit_code = code; }
  void restart() override { restarted = true; }
  // Labels match exactly, and a key without an entry is denied. call() below does not consult
  // this.
  bool allowed(const std::string& label, const std::string& key) const override {
    auto it = manifest_.permissions.find(key);
    if (it == manifest_.permissions.end()) return false;
    for (auto& l : it->second)
      if (l == label) return true;
    return false;
  }
  shell::Service* service(const std::string& name) override {
    for (auto& s : services_)
      if (s->name() == name) return s.get();
    return nullptr;
  }

  // An empty target marks an event sent without a window label.
  struct Emitted {
    std::string target, event;
    json payload;
  };
  std::vector<Emitted> emitted;
  int exit_code = -1;
  bool restarted = false;

 private:
  shell::Manifest manifest_;
  std::vector<std::string> args_;
  std::vector<std::unique_ptr<shell::Service>> services_;
};

struct Answer {
  bool handled = false;
  bool answered = false;
  bool ok = false;
  std::string text;  // JSON on success, the error otherwise
  json value() const { return json::parse(text); }
};

// Calls "plugin:<service>|<op>" on the service as the shell would after its allow-list check.
inline Answer call(shell::App& app, const std::string& service, const std::string& op, json args,
                   const std::string& label = "main", std::map<std::string, std::vector<uint8_t>> bytes = {}) {
  // Shared with the responder, so a service that keeps it past this call still writes to live
  // memory. The caller gets a copy and would not see such a late answer.
  auto out = std::make_shared<Answer>();
  shell::Request req;
  req.name = "plugin:" + service + "|" + op;
  req.args = std::move(args);
  req.byte_lists = std::move(bytes);
  req.window_label = label;
  req.responder = shell::make_responder([out](bool ok, std::string text) {
    out->answered = true;
    out->ok = ok;
    out->text = std::move(text);
  });
  shell::Service* s = app.service(service);
  if (!s) return *out;
  // As the channel does: texts with NUL bytes never arrive, decoding errors are argument errors.
  if (auto refused = shell::gate::refuse(req)) {
    out->handled = true;
    req.responder.reject(*refused);
    return *out;
  }
  // Only argument errors become rejections; other exceptions reach the test.
  try {
    out->handled = s->handle(app, op, req);
  } catch (const shell::ArgError& e) {
    out->handled = true;
    req.responder.reject(shell::argument_error(req.name, e.key, e.reason));
  }
  return *out;
}

}  // namespace testsvc
