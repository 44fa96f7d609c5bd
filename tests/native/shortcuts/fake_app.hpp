/*
 * Stands in for the running application in tests: events go into a list, and a spawned task has
 * finished by the time spawn returns. A test fills in the public fields, runs the code under test
 * and reads back what was recorded. One mutex guards the event list, which events() copies out;
 * the other fields have no lock.
 */
#pragma once
// An application handle that records emitted events and runs spawned tasks at once.
#include <mutex>

#include "shell/shell.hpp"

namespace testapp {

class FakeApp : public shell::App {
 public:
  struct Emitted {
    std::string event;
    shell::json payload;
  };
  const shell::Manifest& manifest() const override { return manifest_; }
  const std::vector<std::string>& args() const override { return args_; }
  shell::Window* window(const std::string&) override { return nullptr; }
  std::vector<shell::Window*> windows() override { return {}; }
  vorn::Result<shell::Window*> create_window(const shell::WindowConfig&) override { return vorn::err("no windows"); }
  void emit(const std::string& event, const shell::json& payload) override {
    std::lock_guard l(m);
    // Thrown before the event is stored, so a refused emit leaves no record. emit_to does not look
    // at this flag.
    if (fail_emit) throw std::runtime_error("emit refused");
    emitted.push_back({event, payload});
  }
  void emit_to(const std::string& label, const std::string& event, const shell::json& payload) override {
    std::lock_guard l(m);
    // The label is put in front, so event saved sent to main is stored as main:saved.
    emitted.push_back({label + ":" + event, payload});
  }
  // The callback is dropped, so emitted events reach no listener.
  ListenerId listen(const std::string&, std::function<void(const shell::json&)>) override { return 0; }
  void unlisten(ListenerId) override {}
  void spawn(std::function<void()> task) override {
    ++spawned;
    task();
  }
  void exit(int code) override { exit_code = code; }
  void restart() override {}
  bool allowed(const std::string&, const std::string&) const override { return true; }
  shell::Service* service(const std::string& name) override {
    for (auto* s : services)
      if (s->name() == name) return s;
    return nullptr;
  }

  std::vector<Emitted> events() {
    std::lock_guard l(m);
    return emitted;
  }

  std::mutex m;
  std::vector<Emitted> emitted;
  bool fail_emit = false;
  int spawned = 0;
  int exit_code = -1;
  // Plain pointers that are not owned here: a service must outlive its use through this app.
  std::vector<shell::Service*> services;
  shell::Manifest manifest_;
  std::vector<std::string> args_;
};

}  // namespace testapp
