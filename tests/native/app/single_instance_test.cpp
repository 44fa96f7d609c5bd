// Single instance over a private message bus: hand-over, typed interface, release, no bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>

#include "fake.hpp"
#include "shell/services/single_instance/single_instance.hpp"

using shell::single_instance::Options;
using shell::single_instance::SingleInstanceService;

namespace {

// The suite shares one dbus-daemon of its own, so the tests do not touch the user's session bus.
// They also share its name table: a test that needs the name free relies on earlier services
// having given it up.
class SingleInstance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    daemon_pid = fork();
    // The child's standard output becomes the pipe, which is where --print-address=1 writes.
    // execlp returns only on failure, and _exit then leaves without running the exit handlers
    // copied from the test process.
    if (daemon_pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr);
      _exit(127);
    }
    // The parent has to drop its own write end. Otherwise a daemon that failed to start would
    // leave the read loop below waiting for ever instead of seeing end of file and an empty
    // address.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    address = line;
  }
  static void TearDownTestSuite() {
    // After a failed fork daemon_pid is -1, and kill with -1 would signal every process this user
    // may signal.
    if (daemon_pid > 0) {
      kill(daemon_pid, SIGTERM);
      waitpid(daemon_pid, nullptr, 0);
    }
  }

  // The mutex guards both vectors, because the callback may run on another thread than the test.
  // wait_for gives up after five seconds and returns false, so a lost call fails the test rather
  // than hanging it.
  struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> args;
    std::vector<std::string> cwds;
    bool wait_for(std::size_t n) {
      std::unique_lock l(m);
      return cv.wait_for(l, std::chrono::seconds(5), [&] { return args.size() >= n; });
    }
  };

  // The callback keeps a reference to r, so r must outlive the service. The tests declare Received
  // first for that reason, as locals are destroyed in reverse order.
  Options primary_options(Received& r) {
    Options o;
    o.bus_address = address;
    o.callback = [&r](shell::App&, std::vector<std::string> args, std::string cwd) {
      std::lock_guard l(r.m);
      r.args.push_back(std::move(args));
      r.cwds.push_back(std::move(cwd));
      r.cv.notify_all();
    };
    return o;
  }
  Options second_options(std::vector<int>& codes, std::vector<std::string> args, std::string cwd) {
    Options o;
    o.bus_address = address;
    // Recording the code in place of exiting keeps the test process alive after a hand-over.
    o.exit_process = [&codes](int code) { codes.push_back(code); };
    o.args = std::move(args);
    o.cwd = std::move(cwd);
    return o;
  }

  static inline pid_t daemon_pid = -1;
  static inline std::string address;
  testlib::FakeApp app_a, app_b;
};

TEST_F(SingleInstance, SecondLaunchHandsOverAndExitsZero) {
  ASSERT_FALSE(address.empty());
  Received got;
  SingleInstanceService first(primary_options(got));
  ASSERT_TRUE(first.init(app_a).ok());
  EXPECT_TRUE(first.primary());

  std::vector<int> codes;
  SingleInstanceService second(second_options(codes, {"/usr/bin/vorn-screenshot", "--capture=region"}, "/work dir"));
  // A successful hand-over still makes init fail, which stops the start-up. The recorded exit code
  // 0 is what tells it from a real error.
  EXPECT_FALSE(second.init(app_b).ok());  // never goes on to build the application
  EXPECT_FALSE(second.primary());
  EXPECT_EQ(codes, std::vector<int>{0});
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.args[0], (std::vector<std::string>{"/usr/bin/vorn-screenshot", "--capture=region"}));
  EXPECT_EQ(got.cwds[0], "/work dir");

  // After the owner gives the name up (as before a restart) a new process becomes the owner.
  first.release();
  Received again;
  SingleInstanceService third(primary_options(again));
  ASSERT_TRUE(third.init(app_b).ok());
  EXPECT_TRUE(third.primary());
}

TEST_F(SingleInstance, EarlyHandOverReachesOnlyARunningInstance) {
  using shell::single_instance::hand_over_to_running;
  const std::vector<std::string> args{"/usr/bin/vorn-screenshot", "--capture=fullscreen"};
  // Nobody owns the name: the launch goes on to start (no bus activation, no waiting).
  EXPECT_FALSE(hand_over_to_running("com.vorn.screenshot", args, "/w", address));
  EXPECT_FALSE(hand_over_to_running("com.vorn.screenshot", args, "/w", "unix:path=/nonexistent/vorn-bus"));

  Received got;
  SingleInstanceService first(primary_options(got));
  ASSERT_TRUE(first.init(app_a).ok());
  // Unlike init, this call needs no service object or exit hook: the return value alone says
  // whether a running instance took the launch.
  EXPECT_TRUE(hand_over_to_running("com.vorn.screenshot", args, "/w", address));
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.args[0], args);
  EXPECT_EQ(got.cwds[0], "/w");
  // Another identifier's instance is not this one's.
  EXPECT_FALSE(hand_over_to_running("com.example.other", args, "/w", address));
}

TEST_F(SingleInstance, InterfaceTakesOnlyTheExactTypes) {
  Received got;
  SingleInstanceService first(primary_options(got));
  ASSERT_TRUE(first.init(app_a).ok());
  GError* e = nullptr;
  // The MESSAGE_BUS_CONNECTION flag makes GLib send the Hello call that a bus demands before it
  // passes on other messages.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  ASSERT_TRUE(c) << e->message;
  std::string name = shell::single_instance::bus_name_for("com.vorn.screenshot");
  std::string path = shell::single_instance::object_path_for("com.vorn.screenshot");
  // One string is sent where the hand-over carries a list of arguments and a folder. The call is
  // synchronous, so by the time the error is here the service has dealt with the message and the
  // empty list below means something.
  GVariant* r = g_dbus_connection_call_sync(c, name.c_str(), path.c_str(), name.c_str(), "ExecuteCallback",
                                            g_variant_new("(s)", "--capture=region"), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            5000, nullptr, &e);
  EXPECT_FALSE(r);
  ASSERT_TRUE(e);
  EXPECT_TRUE(g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) << e->message;
  g_clear_error(&e);
  g_object_unref(c);
  std::lock_guard l(got.m);
  EXPECT_TRUE(got.args.empty());
}

TEST_F(SingleInstance, WithoutABusItRunsAloneAndSaysSo) {
  Options o;
  o.bus_address = "unix:path=/nonexistent/vorn-bus";
  SingleInstanceService alone(o);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(alone.init(app_a).ok());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(alone.primary());
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // bus error's own wording open.
  EXPECT_EQ(err.rfind("[single-instance] no session bus, running without single instance: ", 0), 0u) << err;
}

}  // namespace
