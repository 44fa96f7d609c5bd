/*
 * Runs a child program from an argument list and collects its output and exit state. run() finds
 * the executable, sets up the pipes the options ask for, spawns the child, then serves stdin,
 * stdout and stderr from one poll loop, so that a full pipe in one direction does not hold up the
 * others. Afterwards it reaps the child and turns the wait status into a RunResult. Fd closes
 * descriptors on each return path, and SigpipeGuard makes a write to a child that stopped reading
 * fail with an error instead of ending this process.
 */
#include "platform/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/start_environment.hpp"

namespace vorn::platform::process {

namespace {

std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

// PATH lookup done in the parent, so the child only calls async-signal-safe functions.
Result<std::string> resolve(const std::string& prog) {
  if (prog.empty()) return err(os_error(ENOENT));
  if (prog.find('/') != std::string::npos) return prog;
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // Becomes EACCES when a directory holds a regular file of that name that may not be executed.
  // The search still goes on, since a later directory may hold a usable one.
  int last = ENOENT;
  size_t start = 0;
  // The `<=` lets the empty entry after a trailing colon count. For "/bin:" (size 5) the second
  // turn starts at 5, finds an empty name and searches the current directory; the next start is 6,
  // which ends the loop.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + prog;
    struct stat st;
    if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (access(cand.c_str(), X_OK) == 0) return cand;
      last = EACCES;
    }
    start = end + 1;
  }
  return err(os_error(last));
}

// Owns one descriptor; -1 means none. Copying is disabled because two owners would close the same
// number twice, and the second close could hit a descriptor opened in between.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Both ends are close-on-exec from the start, so a program spawned by another thread does not
// inherit them. r and w must be empty on entry: their old numbers would be overwritten without a
// close.
bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// SIGPIPE blocked on this thread while we write; a pending one is swallowed afterwards.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeGuard() {
    // Consumed before the old mask returns, because unblocking with a SIGPIPE still pending would
    // deliver it at once. One that was pending before the guard is left for its owner.
    if (!was_pending_) {
      struct timespec zero = {0, 0};
      while (sigtimedwait(&set_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_, old_;
  bool was_pending_ = false;
};

}  // namespace

std::string RunResult::status_text() const {
  if (exited) return "exit status: " + std::to_string(exit_code);
  if (signal) {
    const char* abbrev = sigabbrev_np(signal);
    return "signal: " + std::to_string(signal) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
  }
  return "unknown status";
}

Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& opts) {
  if (argv.empty()) return err("empty command line");
  auto prog = resolve(argv[0]);
  if (!prog) return err(prog.error());

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (opts.stdin_bytes && !make_pipe(in_r, in_w)) return err(os_error(errno));
  if (opts.stdout_mode == Stream::Pipe && !make_pipe(out_r, out_w)) return err(os_error(errno));
  if (opts.stderr_mode == Stream::Pipe && !make_pipe(err_r, err_w)) return err(os_error(errno));
  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));

  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  int in_fd = opts.stdin_bytes ? in_r.fd : null_fd.fd;
  int out_fd = opts.stdout_mode == Stream::Pipe ? out_w.fd : opts.stdout_mode == Stream::Null ? null_fd.fd : 1;
  int err_fd = opts.stderr_mode == Stream::Pipe ? err_w.fd : opts.stderr_mode == Stream::Null ? null_fd.fd : 2;

  // posix_spawn, not fork: the child shares our memory until it executes, so nothing of a large
  // process is copied, and our pages are not left copy-on-write for the next write to fault on.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 clears close-on-exec on the copy, so 0, 1 and 2 survive the exec. These actions must come
  // before the closefrom, which closes the pipe ends they copy from.
  posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  // Every other descriptor is closed: the child (and anything it leaves behind) holds nothing of ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // ignored here, default in the child
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, prog->c_str(), &fa, &attr, cargv.data(), start_environment());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (rc != 0) return err(os_error(rc));
  // Our copies of the child's ends must go: with out_w or err_w still open here, a read would
  // never see end of file, and with in_r open a write would not fail after the child closed its
  // stdin.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  RunResult res;
  SigpipeGuard guard;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint8_t>* input = opts.stdin_bytes ? &*opts.stdin_bytes : nullptr;
  size_t written = 0;
  if (input && input->empty()) in_w.reset();
  if (in_w.fd >= 0) set_nonblock(in_w.fd);
  if (out_r.fd >= 0) set_nonblock(out_r.fd);
  if (err_r.fd >= 0) set_nonblock(err_r.fd);

  bool reaped = false;
  int wstatus = 0;
  // `reaped` stays false when a non-blocking call finds the child still running. Once it is true
  // the pid must not be waited for again.
  auto try_reap = [&](bool block) -> Status {
    while (true) {
      pid_t r = waitpid(pid, &wstatus, block ? 0 : WNOHANG);
      if (r == pid) {
        reaped = true;
        return {};
      }
      if (r == 0) return {};
      if (errno == EINTR) continue;
      return err("wait: " + os_error(errno));
    }
  };
  // Reads until the pipe is empty for now or at its end. The descriptor must be non-blocking, or
  // the last read would hang; closing it at end of file takes it out of the poll loop.
  auto drain = [](Fd& fd, std::string& into) {
    char buf[65536];
    while (fd.fd >= 0) {
      ssize_t k = read(fd.fd, buf, sizeof buf);
      if (k > 0) {
        into.append(buf, size_t(k));
        continue;
      }
      if (k == 0 || (errno != EAGAIN && errno != EINTR)) fd.reset();
      return;
    }
  };

  while (in_w.fd >= 0 || out_r.fd >= 0 || err_r.fd >= 0) {
    int timeout = -1;
    if (opts.time_limit.count() > 0) {
      auto left = opts.time_limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start);
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        res.timed_out = true;
        break;
      }
      timeout = int(left.count());
    }
    // The child's exit does not wake poll while a descendant holds the pipes, so the wait is cut
    // to 50 ms to ask waitpid in between.
    if (opts.stop_at_exit) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
    pollfd fds[3];
    int nf = 0;
    // The array holds just the open pipes, so places shift: with stdin closed, stdout sits at 0
    // and stderr at 1. An index of -1 marks a pipe not polled in this turn.
    int iw = -1, io = -1, ie = -1;
    if (in_w.fd >= 0) fds[iw = nf++] = {in_w.fd, POLLOUT, 0};
    if (out_r.fd >= 0) fds[io = nf++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[ie = nf++] = {err_r.fd, POLLIN, 0};
    int pr = poll(fds, nfds_t(nf), timeout);
    if (pr < 0 && errno != EINTR) {
      int e = errno;
      kill(pid, SIGKILL);
      (void)try_reap(true);
      return err("wait: " + os_error(e));
    }
    if (pr > 0) {
      if (iw >= 0 && fds[iw].revents) {
        ssize_t k = write(in_w.fd, input->data() + written, input->size() - written);
        if (k > 0) {
          written += size_t(k);
          if (written == input->size()) in_w.reset();
        } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
          res.stdin_error = os_error(errno);
          in_w.reset();
        } else if (fds[iw].revents & (POLLERR | POLLHUP)) {
          res.stdin_error = os_error(EPIPE);
          in_w.reset();
        }
      }
      if (io >= 0 && fds[io].revents) drain(out_r, res.stdout_text);
      if (ie >= 0 && fds[ie].revents) drain(err_r, res.stderr_text);
    }
    if (opts.stop_at_exit) {
      auto w = try_reap(false);
      if (!w) return err(w.error());
      if (reaped) {
        // The child may have written between the last poll and its exit, so what the pipes hold
        // now is taken before leaving.
        drain(out_r, res.stdout_text);
        drain(err_r, res.stderr_text);
        if (in_w.fd >= 0 && written < input->size()) res.stdin_error = os_error(EPIPE);
        break;
      }
    }
  }
  in_w.reset();
  if (!reaped) {
    auto w = try_reap(true);
    if (!w) return err(w.error());
  }
  if (WIFEXITED(wstatus)) {
    res.exited = true;
    res.exit_code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res.signal = WTERMSIG(wstatus);
  }
  return res;
}

}  // namespace vorn::platform::process
