#pragma once
// Child processes from an argv array: no shell, other descriptors closed, optional time limit.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vorn::platform::process {

enum class Stream { Pipe, Inherit, Null };

struct RunOptions {
  // Bytes written to the child's stdin, then closed. Absent: stdin is /dev/null.
  std::optional<std::vector<uint8_t>> stdin_bytes;
  Stream stdout_mode = Stream::Pipe;
  Stream stderr_mode = Stream::Pipe;
  // Killed (SIGKILL) when it runs longer; zero means no limit.
  std::chrono::milliseconds time_limit{0};
  // Stop waiting as soon as the child exits even if descendants keep our pipes open
  // (e.g. xclip forking a server). Pipes are then closed without reading to EOF.
  bool stop_at_exit = false;
};

struct RunResult {
  bool exited = false;   // normal exit; exit_code valid
  int exit_code = -1;
  int signal = 0;        // when ended by a signal
  bool timed_out = false;
  std::string stdout_text;
  std::string stderr_text;
  // Why not every stdin byte reached the child (e.g. "Broken pipe (os error 32)"); empty when
  // all were written. The child is still waited for.
  std::string stdin_error;

  bool success() const { return exited && exit_code == 0; }
  // "exit status: N" or "signal: N (NAME)".
  std::string status_text() const;
};

// argv[0] is looked up on PATH (unless it holds a "/"). The error texts are the system's, e.g.
// "No such file or directory (os error 2)"; a failed wait carries the prefix "wait: ".
// SIGPIPE from an early-exiting child is absorbed on the calling thread.
Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& opts = {});

}  // namespace vorn::platform::process
