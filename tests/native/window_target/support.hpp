#pragma once
// Scripted tool outputs with a call log, a hand-set clock and a stand-in capture library.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture/backend.hpp"
#include "window_target/linux/x11.hpp"

namespace wt {

namespace lx = vorn::window_target::linux;
using vorn::window_target::WindowInfo;
using namespace std::chrono_literals;

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VORN_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Answers "program arg…" lines from a table; a missing line is a failed run.
class FakeTools final : public lx::X11Tools {
 public:
  std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) override {
    std::string line = program;
    for (auto& a : args) line += " " + a;
    calls.push_back(line);
    // Runs after the line is logged and before the table is read, so a hook can move the clock, or
    // change the answer, for this very call.
    if (on_call) on_call();
    auto it = outputs.find(line);
    if (it == outputs.end()) return std::nullopt;
    return it->second;
  }
  // Compares whole lines: a count of "xwininfo -id 0x1" leaves out runs of "xwininfo -id 0x1
  // -tree".
  int count(const std::string& line) const { return int(std::count(calls.begin(), calls.end(), line)); }
  std::map<std::string, std::string> outputs;
  std::vector<std::string> calls;
  std::function<void()> on_call;
};

// xwininfo -id text for one window, shaped like the real tool's.
inline std::string info_text(uint32_t id, const std::string& title, int x, int y, unsigned w, unsigned h) {
  return "\nxwininfo: Window id: " + lx::window_id_text(id) + " \"" + title + "\"\n\n  Absolute upper-left X:  " +
         std::to_string(x) + "\n  Absolute upper-left Y:  " + std::to_string(y) + "\n  Width: " + std::to_string(w) +
         "\n  Height: " + std::to_string(h) + "\n  Border width: 0\n";
}

// The plus is written even before a negative number, so an x of -59 comes out as +-59, as in the
// real tool's lines.
inline std::string tree_line(uint32_t id, int x, int y, unsigned w, unsigned h) {
  return "     " + lx::window_id_text(id) + " (has no name): ()  " + std::to_string(w) + "x" + std::to_string(h) +
         "+0+0  +" + std::to_string(x) + "+" + std::to_string(y) + "\n";
}

class FakeCaptureLibrary final : public vorn::capture::CaptureLibrary {
 public:
  vorn::Result<std::vector<vorn::platform::screen::Monitor>> list_monitors() override { return vorn::err("none"); }
  vorn::Result<vorn::platform::image::Image> capture_monitor(const vorn::platform::screen::Monitor&) override {
    return vorn::err("none");
  }
  vorn::Result<std::vector<vorn::platform::screen::Window>> list_windows() override {
    ++calls;
    if (!fail_with.empty()) return vorn::err(fail_with);
    return windows;
  }
  vorn::Result<vorn::platform::image::Image> capture_window(const vorn::platform::screen::Window&) override {
    return vorn::err("none");
  }
  std::vector<vorn::platform::screen::Window> windows;
  std::string fail_with;
  int calls = 0;
};

// Every test starts with empty caches, its own clock, scripted tools and an empty window list.
class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    tools = std::make_shared<FakeTools>();
    lx::set_x11_tools(tools);
    // The lambda holds this, so TearDown must remove it before the fixture is destroyed.
    lx::set_clock([this] { return now; });
    lx::reset_caches();
    library = std::make_shared<FakeCaptureLibrary>();
    vorn::capture::set_capture_library(library);
  }
  void TearDown() override {
    lx::set_x11_tools(nullptr);
    lx::set_clock(nullptr);
    lx::reset_caches();
    vorn::capture::set_capture_library(nullptr);
  }
  // Windows bottom to top: {id, title, x, y, w, h}.
  void stack(const std::vector<WindowInfo>& windows) {
    // Only the tool table changes here. Lists and records already cached stay in use until they
    // expire, so a test that stacks again resets the caches or moves the clock on.
    std::string line = "_NET_CLIENT_LIST_STACKING(WINDOW): window id #";
    for (size_t i = 0; i < windows.size(); ++i) {
      const auto& w = windows[i];
      line += (i ? ", " : " ") + lx::window_id_text(w.id);
      tools->outputs["xwininfo -id " + lx::window_id_text(w.id)] = info_text(w.id, w.title, w.x, w.y, w.width, w.height);
    }
    tools->outputs["xprop -root _NET_CLIENT_LIST_STACKING"] = line + "\n";
  }
  void children(uint32_t id, const std::string& lines) {
    tools->outputs["xwininfo -id " + lx::window_id_text(id) + " -tree"] =
        "\nxwininfo: Window id: " + lx::window_id_text(id) + " \"w\"\n\n" + lines;
  }
  std::shared_ptr<FakeTools> tools;
  std::shared_ptr<FakeCaptureLibrary> library;
  lx::TimePoint now{std::chrono::seconds(1000)};
};

}  // namespace wt
