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

  bool success() const { return exited && exit_code == 0; }
  // "exit status: N" or "signal: N (NAME)".
  std::string status_text() const;
};

// argv[0] is looked up on PATH. Errors: spawn failure ("No such file or directory" etc.),
// writing stdin (other than the child closing it early), waiting.
// The error of a failed stdin write carries the prefix "write: ", of a wait "wait: ".
Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& opts = {});

}  // namespace vorn::platform::process
