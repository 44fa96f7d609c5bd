/*
 * Stands in for a shell window without any GTK objects: requests change plain fields and are
 * logged by name, so a test can check both the final state and the order of calls. Steps that
 * return a Status look at their own fail_ text first, and a text that isn't empty becomes the
 * error and leaves the state alone. Hooks let a test act in the middle of a hide or a visibility
 * query. The mutex covers the call log.
 */
#pragma once
// A window that records what was asked of it, in order, and can be told to refuse each step.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace fakes {

class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label, shell::WindowConfig cfg = {}) : config(std::move(cfg)), label_(std::move(label)) {
    // Replaces the member's default of true, so a window configured as hidden starts hidden.
    visible = config.visible;
  }
  const std::string& label() const override { return label_; }
  GtkWindow* gtk_window() const override { return nullptr; }
  GtkWidget* web_view() const override { return nullptr; }
  void show() override { note("show"), visible = true; }
  void hide() override {
    note("hide"), visible = false;
    // The hook is taken out before it runs, so a hide from inside it doesn't run it again. It
    // already sees visible as false.
    if (auto hook = std::exchange(on_hide, nullptr)) hook();
  }
  void minimize() override { note("minimize"), minimized = true; }
  void unminimize() override { note("unminimize"), minimized = false; }
  void set_focus() override { note("focus"), focused = true; }
  void toggle_maximize() override {}
  void close() override { note("close"); }
  void destroy() override { note("destroy"), destroyed = true; }
  bool is_visible() const override {
    // Runs before the field is read, so the hook can still change the answer.
    if (on_visible_query) on_visible_query();
    return visible;
  }
  bool is_focused() const override { return focused; }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return false; }
  void eval_js(const std::string&) override {}

  vorn::Status set_outer_position(int32_t x, int32_t y) override {
    // Logged before the refusal, so a failed move still shows in calls() while pos keeps its old
    // value.
    note("move");
    if (!fail_move.empty()) return vorn::err(fail_move);
    pos = {x, y};
    return {};
  }
  vorn::Status set_inner_size(uint32_t w, uint32_t h) override {
    note("size");
    if (!fail_size.empty()) return vorn::err(fail_size);
    size = {w, h};
    return {};
  }
  vorn::Result<std::pair<uint32_t, uint32_t>> inner_size() const override {
    if (no_inner_size) return vorn::err("no size");
    // Wins over the requested size: after set_inner_size(800, 600) with granted at 640 by 480,
    // size holds 800 by 600 but the answer is 640 by 480.
    if (granted) return *granted;
    return size;
  }
  vorn::Status try_show() override {
    // A refused show leaves no trace in the log, unlike a refused move or resize; a successful one
    // is logged as "show".
    if (!fail_show.empty()) return vorn::err(fail_show);
    show();
    return {};
  }
  vorn::Status try_focus() override {
    if (!fail_focus.empty()) return vorn::err(fail_focus);
    set_focus();
    return {};
  }
  vorn::Status post_destroy() override {
    // Has its own name in the log, so a test can tell it from a direct destroy, which sets the
    // same flag.
    note("post_destroy");
    if (!fail_destroy.empty()) return vorn::err(fail_destroy);
    destroyed = true;
    return {};
  }

  std::vector<std::string> calls() {
    // Returns a copy made under the lock, so the caller's list doesn't change when further calls
    // are logged.
    std::lock_guard l(m_);
    return calls_;
  }

  shell::WindowConfig config;
  bool visible = true, focused = false, minimized = false, destroyed = false, no_inner_size = false;
  std::pair<int32_t, int32_t> pos{0, 0};
  std::pair<uint32_t, uint32_t> size{1, 1};
  std::optional<std::pair<uint32_t, uint32_t>> granted;  // what the window manager allowed
  std::string fail_move, fail_size, fail_show, fail_focus, fail_destroy;
  std::function<void()> on_visible_query;  // runs while the caller waits for the answer
  std::function<void()> on_hide;           // runs once, right after the next hide

 private:
  void note(const char* what) {
    std::lock_guard l(m_);
    calls_.push_back(what);
  }
  std::string label_;
  std::mutex m_;
  std::vector<std::string> calls_;
};

}  // namespace fakes
