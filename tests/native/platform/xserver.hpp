#pragma once
// A private X server for one test (Xvfb -displayfd on a free display, stopped by pid), plus
// helpers that paint known pixels straight onto the root window.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/xvfb.hpp"

extern char** environ;

namespace testx {

inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
                   int keep_fd = -1, bool quiet = true) {
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  for (auto& e : extra_env) {
    auto key = e.substr(0, e.find('=') + 1);
    env_s.erase(std::remove_if(env_s.begin(), env_s.end(), [&](const std::string& s) { return s.rfind(key, 0) == 0; }),
                env_s.end());
    env_s.push_back(e);
  }
  std::vector<char*> env, argv;
  for (auto& e : env_s) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> a = args;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  (void)keep_fd;
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

inline int wait_pid(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline void stop(pid_t& pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
  }
  pid = -1;
}

// Runs a tool against the display and waits for it, with the rest of this process's environment.
inline int run_on(const Xvfb& x, const std::vector<std::string>& args) {
  return wait_pid(spawn(args, {"DISPLAY=" + x.display()}));
}

// The colour painted at desktop pixel (x, y) by paint_pattern: distinct per pixel in a region.
inline uint32_t pattern_rgb(int x, int y) {
  return (uint32_t(x * 7 + y * 3) & 0xFF) << 16 | (uint32_t(y * 5 + 11) & 0xFF) << 8 | (uint32_t(x ^ y) & 0xFF);
}

// Paints rect on the root with fn(x, y) -> 0xRRGGBB (depth 24, LSB first as Xvfb is).
inline bool paint_root(int x0, int y0, int w, int h, const std::function<uint32_t(int, int)>& fn) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return false;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, s->root, 0, nullptr);
  const int band = std::max(1, (1 << 20) / (w * 4));
  for (int y = 0; y < h; y += band) {
    int bh = std::min(band, h - y);
    std::vector<uint8_t> buf(size_t(w) * bh * 4);
    for (int r = 0; r < bh; ++r)
      for (int i = 0; i < w; ++i) {
        uint32_t rgb = fn(x0 + i, y0 + y + r);
        uint8_t* p = buf.data() + (size_t(r) * w + i) * 4;
        p[0] = rgb & 0xFF;
        p[1] = (rgb >> 8) & 0xFF;
        p[2] = (rgb >> 16) & 0xFF;
        p[3] = 0;
      }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, gc, uint16_t(w), uint16_t(bh), int16_t(x0),
                  int16_t(y0 + y), 0, 24, uint32_t(buf.size()), buf.data());
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return true;
}

}  // namespace testx
