/*
 * Starts an X server as a child process for the life of one object, runs tools against its display
 * and polls for a condition with a time limit. The constructor hands the server the write end of a
 * pipe, and the display number that comes back through it also tells that the server is up. If the
 * pipe, the spawn or the server's start fails, the display name stays empty, so a test checks ok()
 * before it uses display(). The destructor stops the server first and then puts DISPLAY back.
 */
#pragma once
// A private X server for one test: started with -displayfd on a free display, stopped by pid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testx {

class Xvfb {
 public:
  struct Options {
    std::string size = "1280x800x24";
    bool noreset = false;         // keep the server's state when its last client leaves
    bool export_display = false;  // point this process's DISPLAY at it for the server's life
  };
  Xvfb() : Xvfb(Options{}) {}
  explicit Xvfb(Options opt) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp"};
    if (opt.noreset) args.push_back("-noreset");
    for (const char* a : {"-screen", "0"}) args.push_back(a);
    args.push_back(opt.size);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The child holds its own copy of the write end. With this one open, the read below would
    // never see end of file if the server died before it wrote a number.
    close(fds[1]);
    std::string num;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (!num.empty()) display_ = ":" + num;
    if (ok() && opt.export_display) {
      exported_ = true;
      old_display_ = getenv("DISPLAY") ? getenv("DISPLAY") : "";
      setenv("DISPLAY", display_.c_str(), 1);
    }
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st;
      waitpid(pid_, &st, 0);
    }
    if (exported_) {
      // An unset and an empty DISPLAY are both stored as an empty string, and both end as unset.
      if (old_display_.empty()) unsetenv("DISPLAY");
      else setenv("DISPLAY", old_display_.c_str(), 1);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }
  bool ok() const { return !display_.empty(); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  bool exported_ = false;
  std::string old_display_;
};

// Runs a tool against the display and waits for it.
inline int run_tool(const std::string& display, std::vector<std::string> args) {
  std::vector<std::string> env_s = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
  std::vector<char*> env, argv;
  for (auto& e : env_s) env.push_back(e.data());
  env.push_back(nullptr);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  // A tool ended by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last try after the limit, so a condition met during the final sleep still counts.
  return pred();
}

}  // namespace testx
