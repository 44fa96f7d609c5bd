/*
 * Runs capture code in a test process with its surroundings replaced by objects that keep a record
 * of what they were asked. A test builds a FakeApp, registers services through add(), passes the
 * app to the code under test and then reads the public fields, such as emitted. Spawned tasks run
 * inside the spawn call, so there is no queue to drain before checking. FakePath and the file
 * helpers cover code that starts outside tools by name.
 */
#pragma once
// A stand-in application, a fake screen library and a fake clipboard service for capture tests.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/backend.hpp"
#include "shell/services/clipboard/clipboard.hpp"
#include "shell/shell.hpp"
#include "support/fake_screens.hpp"
#include "support/files.hpp"
#include "support/fake_window.hpp"

namespace testcap {

using json = nlohmann::json;
namespace img = vorn::platform::image;
namespace scr = vorn::platform::screen;

// Counts of the main-window calls (the test binary defines the two functions).
struct MainWindowLog {
  int shows = 0;
  int hides = 0;
  std::vector<std::string> reasons;
};
MainWindowLog& main_window_log();

class FakeClipboard final : public shell::clipboard::ClipboardService {
 public:
  vorn::Status write_image_rgba(const uint8_t* rgba, uint32_t w, uint32_t h) override {
    // The request is recorded before the failure check, so a test can still see the size and
    // pixels of a write that was refused.
    ++calls;
    width = w;
    height = h;
    // Four bytes per pixel with no row padding. Widening w first keeps the product out of 32-bit
    // arithmetic.
    pixels.assign(rgba, rgba + size_t(w) * h * 4);
    if (!fail_with.empty()) return vorn::err(fail_with);
    return {};
  }
  int calls = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  // Empty means writes succeed; other text is returned as the error.
  std::string fail_with;
};

class FakeApp final : public shell::App {
 public:
  explicit FakeApp(std::vector<std::string> args = {}) : args_(std::move(args)) {
    manifest_.identifier = "com.vorn.screenshot";
  }
  template <typename S>
  S* add(std::unique_ptr<S> s) {
    // The plain pointer is taken before ownership moves into services_. A service whose init fails
    // is never registered: the throw destroys it.
    S* raw = s.get();
    auto st = s->init(*this);
    if (!st) throw std::runtime_error(st.error());
    services_.push_back(std::move(s));
    return raw;
  }
  const shell::Manifest& manifest() const override { return manifest_; }
  const std::vector<std::string>& args() const override { return args_; }
  shell::Window* window(const std::string& label) override { return label == "main" ? main : nullptr; }
  shell::Window* main = nullptr;
  std::vector<shell::Window*> windows() override { return {}; }
  vorn::Result<shell::Window*> create_window(const shell::WindowConfig&) override { return vorn::err("no windows"); }
  void emit(const std::string& event, const json& payload) override { emitted.push_back({event, payload}); }
  void emit_to(const std::string&, const std::string& event, const json& payload) override {
    emitted.push_back({event, payload});
  }
  void emit_raw(const std::string& event, std::string payload) override {
    // Raw payloads are parsed as well, so emitted holds both kinds of event in order. Parsing must
    // come before the move below, and text that is not JSON throws.
    emitted.push_back({event, json::parse(payload)});
    raw_emitted.push_back(std::move(payload));
  }
  void emit_to_raw(const std::string&, const std::string& event, std::string payload) override {
    emit_raw(event, std::move(payload));
  }
  std::vector<std::string> raw_emitted;
  ListenerId listen(const std::string&, std::function<void(const json&)>) override { return 0; }
  void unlisten(ListenerId) override {}
  void spawn(std::function<void()> task) override { task(); }
  void exit(int) override {}
  void restart() override {}
  bool allowed(const std::string&, const std::string&) const override { return true; }
  shell::Service* service(const std::string& name) override {
    for (auto& s : services_)
      if (s->name() == name) return s.get();
    return nullptr;
  }
  std::vector<std::pair<std::string, json>> emitted;

 private:
  shell::Manifest manifest_;
  std::vector<std::string> args_;
  std::vector<std::unique_ptr<shell::Service>> services_;
};

using FakeMonitor = fakes::FakeMonitor;
using FakeLibrary = fakes::FakeScreens;

inline std::string make_temp_dir() {
  char tmpl[] = "/tmp/vorn-cap-XXXXXX";
  char* d = mkdtemp(tmpl);
  return d ? d : "";
}

inline void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  // The stream above is a temporary and already closed here. The explicit chmod gives the exact
  // mode whatever the umask, which the 0755 tool scripts rely on.
  chmod(path.c_str(), mode);
}

using fakes::read_bytes;

// PATH set to a folder holding only the named fake tools (plus the system for sh).
class FakePath {
 public:
  FakePath() : dir_(make_temp_dir()) {
    const char* p = getenv("PATH");
    old_ = p ? p : "";
    setenv("PATH", dir_.c_str(), 1);
  }
  ~FakePath() {
    // PATH goes back first, because the shell looks up rm through it.
    setenv("PATH", old_.c_str(), 1);
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  void tool(const std::string& name, const std::string& script) { write_text(dir_ + "/" + name, script, 0755); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, old_;
};

}  // namespace testcap
