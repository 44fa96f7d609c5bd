/*
 * Implements shell::App in memory, so command and launch code can run without a desktop. Emitted
 * events go into a vector under a mutex, exit only stores its code, and a spawned task runs on the
 * caller's thread before spawn returns. A test sets the public fields first, such as main or
 * fail_emit, then runs the code and reads events(), exit_code or the calls recorded by the window.
 */
#pragma once
// A fake application whose main window records what was asked of it, and a private
// configuration and home folder for the whole test program.
#include <filesystem>
#include <mutex>

#include "shell/shell.hpp"
#include "support/fake_window.hpp"

namespace testlib {

// The temporary folder that HOME and XDG_CONFIG_HOME point at for this test program.
const std::filesystem::path& sandbox();

using FakeWindow = fakes::FakeWindow;

class FakeApp : public shell::App {
 public:
  struct Emitted {
    std::string event;
    shell::json payload;
  };
  FakeApp() {
    manifest_.version = "0.1.37";
    manifest_.identifier = "com.vorn.screenshot";
  }
  const shell::Manifest& manifest() const override { return manifest_; }
  const std::vector<std::string>& args() const override { return args_; }
  // Only the label "main" is known, and a test that resets main gets null here, as for an app
  // without a window.
  shell::Window* window(const std::string& label) override {
    return main && label == "main" ? main.get() : nullptr;
  }
  std::vector<shell::Window*> windows() override {
    return main ? std::vector<shell::Window*>{main.get()} : std::vector<shell::Window*>{};
  }
  vorn::Result<shell::Window*> create_window(const shell::WindowConfig&) override { return vorn::err("no"); }
  void emit(const std::string& event, const shell::json& payload) override {
    std::lock_guard l(m);
    // Thrown before the push, so a refused event is not recorded.
    if (fail_emit) throw std::runtime_error("emit refused");
    emitted.push_back({event, payload});
  }
  void emit_to(const std::string&, const std::string&, const shell::json&) override {}
  void emit_raw(const std::string& event, std::string payload_json) override {
    emit(event, shell::json::parse(payload_json));
  }
  void emit_to_raw(const std::string&, const std::string&, std::string) override {}
  ListenerId listen(const std::string&, std::function<void(const shell::json&)>) override { return 0; }
  void unlisten(ListenerId) override {}
  void spawn(std::function<void()> task) override { task(); }
  void exit(int code) override { exit_code = code; }
  void restart() override {}
  bool allowed(const std::string&, const std::string&) const override { return true; }
  shell::Service* service(const std::string&) override { return nullptr; }

  // Returns a copy made under the lock, so the caller can go through it while others emit.
  std::vector<Emitted> events() {
    std::lock_guard l(m);
    return emitted;
  }

  std::unique_ptr<FakeWindow> main = std::make_unique<FakeWindow>("main");
  std::mutex m;
  std::vector<Emitted> emitted;
  bool fail_emit = false;
  // -1 means that exit has not been called, which tells a pending quit from an exit with code 0.
  int exit_code = -1;
  shell::Manifest manifest_;
  std::vector<std::string> args_;
};

}  // namespace testlib
