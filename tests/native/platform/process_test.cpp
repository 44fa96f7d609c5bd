/*
 * Runs real Unix programs through proc::run and checks what comes back. Failing to start a program
 * gives an error result, whereas a non-zero exit, a signal or a timeout is a successful call whose
 * details sit in the returned record.
 */
#include "platform/process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace proc = vorn::platform::process;

TEST(Process, ArgvIsPassedWithoutAShell) {
  // printf repeats its format for each argument, so the bars show where arguments end and that
  // nothing was expanded.
  auto r = proc::run({"printf", "%s|", "a b", "$HOME", ";echo x"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->stdout_text, "a b|$HOME|;echo x|");
}

TEST(Process, StdinBytesReachTheChild) {
  // 3 MiB is more than a default pipe holds, so input and output must be moved together or cat and
  // the caller would block each other.
  std::vector<uint8_t> in(3 << 20);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7);
  proc::RunOptions o;
  o.stdin_bytes = in;
  auto r = proc::run({"cat"}, o);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->stdout_text.size(), in.size());
  EXPECT_EQ(0, memcmp(r->stdout_text.data(), in.data(), in.size()));
  EXPECT_TRUE(r->stdin_error.empty());
}

TEST(Process, StatusTextsAndSpawnErrors) {
  auto missing = proc::run({"vorn-no-such-program-xyz"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto exit3 = proc::run({"sh", "-c", "echo oops >&2; exit 3"});
  ASSERT_TRUE(exit3.ok());
  EXPECT_FALSE(exit3->success());
  EXPECT_EQ(exit3->status_text(), "exit status: 3");
  EXPECT_EQ(exit3->stderr_text, "oops\n");
  // $$ is the shell's own process id, so the child itself dies from the signal.
  auto killed = proc::run({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->status_text(), "signal: 15 (SIGTERM)");
}

TEST(Process, TimeLimitKillsTheChild) {
  proc::RunOptions o;
  o.time_limit = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto r = proc::run({"sleep", "10"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Process, EarlyExitWithUnreadStdinDoesNotKillUs) {
  // Default SIGPIPE disposition here: a broken pipe must not end the test process.
  signal(SIGPIPE, SIG_DFL);
  proc::RunOptions o;
  // Too much for the pipe to absorb, so writing is still unfinished when the child exits.
  o.stdin_bytes = std::vector<uint8_t>(10 << 20, 'x');
  auto r = proc::run({"true"}, o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success());
  EXPECT_NE(r->stdin_error.find("Broken pipe"), std::string::npos) << r->stdin_error;
}

TEST(Process, OtherDescriptorsAreClosedInTheChild) {
  int fd = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(fd, 3);
  auto r = proc::run({"ls", "/proc/self/fd"});
  close(fd);
  ASSERT_TRUE(r.ok());
  // 0, 1, 2 and the directory ls itself opens.
  int count = 0;
  for (char c : r->stdout_text) count += c == '\n';
  // An inherited descriptor would add a fifth line.
  EXPECT_LE(count, 4) << r->stdout_text;
}

TEST(Process, StopAtExitIgnoresADescendantHoldingTheOutput) {
  proc::RunOptions o;
  o.stop_at_exit = true;
  auto start = std::chrono::steady_clock::now();
  // The background sleep keeps stdout open after the shell exits.
  auto r = proc::run({"sh", "-c", "sleep 3 & echo done"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success());
  // Waiting for end of file on stdout would take the full 3 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}
