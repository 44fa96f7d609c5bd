/*
 * Keeps windows and emitted events in memory, so tests can drive the selector without a real shell
 * and then read back what it did. Windows are stored by label; the lookups the selector uses skip
 * destroyed ones, while the tests' own getter still returns them. Events are appended in the order
 * they are sent, and a chosen label can be made to refuse creation, moving or delivery. One mutex
 * guards the methods, but the public fields are plain, so tests should touch them when no other
 * thread is using the app.
 */
#pragma once
// A shell whose windows record what the selector asks of them, and a screen library with a
// chosen monitor list whose captures are solid colours.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capture/backend.hpp"
#include "shell/shell.hpp"
#include "support/fake_screens.hpp"
#include "support/fake_window.hpp"

namespace testov {

using json = nlohmann::json;
namespace img = vorn::platform::image;
namespace scr = vorn::platform::screen;

using FakeWindow = fakes::FakeWindow;

class FakeApp final : public shell::App {
 public:
  struct Sent {
    std::string label, event;
    json payload;
  };
  FakeApp() { manifest_.identifier = "com.vorn.screenshot"; }

  // Puts a window in place without going through creation: it is not counted, no refusal applies,
  // and an existing entry under the same label is replaced.
  std::shared_ptr<FakeWindow> add(const std::string& label, bool visible = true) {
    shell::WindowConfig cfg;
    cfg.label = label;
    cfg.visible = visible;
    auto w = std::make_shared<FakeWindow>(label, cfg);
    std::lock_guard l(m);
    windows_[label] = w;
    return w;
  }
  // Returns destroyed windows too, so a test can still inspect one after the clean-up.
  std::shared_ptr<FakeWindow> get(const std::string& label) {
    std::lock_guard l(m);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  // Windows that are still there (a destroy removes them).
  std::set<std::string> labels() {
    std::lock_guard l(m);
    std::set<std::string> out;
    for (auto& [k, w] : windows_)
      if (!w->destroyed) out.insert(k);
    return out;
  }

  const shell::Manifest& manifest() const override { return manifest_; }
  const std::vector<std::string>& args() const override { return args_; }
  // The raw pointer is kept alive by the window table alone. Creating a window under a destroyed
  // one's label replaces that entry; `window_ref` shares ownership and avoids the problem.
  shell::Window* window(const std::string& label) override { return live(label).get(); }
  std::vector<shell::Window*> windows() override {
    std::vector<shell::Window*> out;
    for (auto& w : window_refs()) out.push_back(w.get());
    return out;
  }
  shell::WindowRef window_ref(const std::string& label) override { return live(label); }
  std::vector<shell::WindowRef> window_refs() override {
    std::lock_guard l(m);
    std::vector<shell::WindowRef> out;
    for (auto& [_, w] : windows_)
      if (!w->destroyed) out.push_back(w);
    return out;
  }
  vorn::Result<shell::Window*> create_window(const shell::WindowConfig& c) override {
    auto r = create_window_ref(c);
    if (!r) return vorn::err(r.error());
    return r->get();
  }
  vorn::Result<shell::WindowRef> create_window_ref(const shell::WindowConfig& c) override {
    std::lock_guard l(m);
    // Counted before the checks, so a refused attempt adds to `created` as well.
    ++created;
    if (fail_create.count(c.label)) return vorn::err("create refused");
    auto it = windows_.find(c.label);
    // A destroyed window still sits in the table but does not block its label: a new one takes its
    // place.
    if (it != windows_.end() && !it->second->destroyed) return vorn::err("a window with label `" + c.label + "` already exists");
    auto w = std::make_shared<FakeWindow>(c.label, c);
    // Applied at creation, so a window put in by `add` needs its own `fail_move` set.
    if (c.label == fail_move_label) w->fail_move = "move refused";
    windows_[c.label] = w;
    return shell::WindowRef(w);
  }
  void emit(const std::string& event, const json& payload) override {
    std::lock_guard l(m);
    // "*" marks a broadcast, to tell it from an event sent to one label.
    sent.push_back({"*", event, payload});
  }
  void emit_to(const std::string& label, const std::string& event, const json& payload) override {
    std::lock_guard l(m);
    // Delivery returns nothing, so a refusal can reach the caller only as an exception. The guard
    // releases the mutex on the way out.
    if (label == fail_emit_label) throw std::runtime_error("delivery refused");
    sent.push_back({label, event, payload});
  }
  void emit_to_raw(const std::string& label, const std::string& event, std::string payload) override {
    // Takes no lock here, because `emit_to` locks the same non-recursive mutex. Text that is not
    // JSON throws.
    emit_to(label, event, json::parse(payload));
  }
  ListenerId listen(const std::string&, std::function<void(const json&)>) override { return 0; }
  void unlisten(ListenerId) override {}
  // Runs the task at once on the calling thread, so its effects are there when `spawn` returns.
  void spawn(std::function<void()> task) override { task(); }
  void exit(int) override {}
  void restart() override {}
  bool allowed(const std::string&, const std::string&) const override { return true; }
  shell::Service* service(const std::string&) override { return nullptr; }

  std::mutex m;
  std::vector<Sent> sent;
  std::set<std::string> fail_create;
  std::string fail_move_label, fail_emit_label;
  int created = 0;

 private:
  // Locks by itself, so it must be called without `m` held.
  std::shared_ptr<FakeWindow> live(const std::string& label) {
    std::lock_guard l(m);
    auto it = windows_.find(label);
    return it == windows_.end() || it->second->destroyed ? nullptr : it->second;
  }
  shell::Manifest manifest_;
  std::vector<std::string> args_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
};

using FakeMonitor = fakes::FakeMonitor;
using FakeScreens = fakes::FakeScreens;

}  // namespace testov
