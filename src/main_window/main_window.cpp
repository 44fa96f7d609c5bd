#include "main_window/main_window.hpp"

#include <chrono>
#include <iostream>
#include <thread>


namespace vorn {

namespace {
constexpr const char* kMain = "main";

void show_now(shell::App& app) {
  shell::Window* w = app.window(kMain);
  if (!w) return;
  w->show();
  w->unminimize();
  w->set_focus();
}
}  // namespace

void show_main_window(shell::App& app) {
  if (shell::on_main_thread()) {
    show_now(app);
    return;
  }
  shell::post_to_main([&app] { show_now(app); });
}

Status hide_main_window_to_background(shell::App& app, const std::string& reason) {
  shell::WindowRef w = app.window_ref(kMain);
  if (!w) return {};
  return hide_window_to_background(*w, reason);
}

Status hide_window_to_background(shell::Window& w, const std::string& reason) {
  try {
    w.hide();
  } catch (const std::exception& e) {
    std::cerr << "[dock] failed to hide main window for " << reason << ": " << e.what() << std::endl;
    return err(e.what());
  }
  return {};
}

void prepare_main_window_for_selector_overlay(shell::App& app, const std::function<void()>& pause) {
  // Each question below is a round trip to the main loop, where the window may be destroyed.
  shell::WindowRef w = app.window_ref(kMain);
  if (!w) return;
  bool visible = w->is_visible();
  bool minimized = visible && w->is_minimized();
  bool focused = visible && !minimized && w->is_focused();
  if (visible && !minimized && focused) {
    std::cerr << "[capture/window] keeping main window visible — Vorn is in the foreground" << std::endl;
    return;
  }
  (void)hide_window_to_background(*w, "capture");
  // The pause only lets a window that was on screen leave it; a hidden one costs nothing.
  if (visible && !minimized) pause();
}

void prepare_main_window_for_selector_overlay(shell::App& app) {
  prepare_main_window_for_selector_overlay(app, [] { std::this_thread::sleep_for(std::chrono::milliseconds(160)); });
}

void close_main_window_to_background(shell::App& app) { (void)hide_main_window_to_background(app, "main window close"); }

}  // namespace vorn
