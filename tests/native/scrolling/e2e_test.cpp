// The whole capture under Xvfb + openbox against a fixture window of our own.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture_window.hpp"
#include "platform/screen/screen.hpp"
#include "scrolling/commands.hpp"
#include "test_util.hpp"

using namespace scroll_test;

namespace {

// Ends its process when it goes out of scope, so a failed ASSERT leaves no server or window
// behind.
struct Child {
  pid_t pid = -1;
  ~Child() { stop(); }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      // Makes a second call harmless, as when the destructor follows an explicit stop.
      pid = -1;
    }
  }
};

bool have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// On a timeout or a closed pipe the text read so far is returned, possibly empty, so callers must
// check what they got.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // select may change both the set and the timeout, so they are built anew in each round. Slices
    // of 50 ms let the loop look at its deadline.
    timeval tv{0, 50000};
    if (::select(fd + 1, &set, nullptr, nullptr, &tv) > 0) {
      char c;
      // One byte at a time, so nothing after the newline is taken from the pipe.
      if (::read(fd, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  return line;
}

// Xvfb on a display of its choosing (-displayfd); returns the display number text.
std::string start_xvfb(Child& x) {
  int p[2];
  if (::pipe(p) != 0) return {};
  x.pid = ::fork();
  if (x.pid == 0) {
    ::close(p[0]);
    // A plain pipe stays open across exec, so the server can write to this same descriptor number.
    const std::string fd = std::to_string(p[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    // Reached only if exec fails. _exit skips the exit handlers copied from the test process.
    _exit(127);
  }
  ::close(p[1]);
  // The parent's write end is closed by now, so a child that dies ends the pipe and this returns
  // at once, not after 10 seconds.
  std::string n = read_line(p[0], 10000);
  ::close(p[0]);
  return n;
}

}  // namespace

TEST(EndToEnd, CapturesFixtureWindowUnderOpenbox) {
  if (!have("Xvfb") || !have("openbox") || !have("xdotool")) GTEST_SKIP() << "Xvfb, openbox or xdotool missing";
  // Destroyed in reverse order: the fixture, then the window manager, then the server they both
  // need.
  Child xvfb, wm, fixture;
  const std::string display = start_xvfb(xvfb);
  ASSERT_FALSE(display.empty());
  // Set before the forks below, so the window manager and the fixture inherit it.
  EnvVar disp("DISPLAY", (":" + display).c_str());
  char tmpl[] = "/tmp/vorn-scroll-e2e-XXXXXX";
  const std::string tmp = ::mkdtemp(tmpl);
  EnvVar tmpdir("TMPDIR", tmp.c_str());
  EnvVar dbg("VORN_SCROLL_DEBUG", nullptr);

  wm.pid = ::fork();
  if (wm.pid == 0) {
    ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Gives the window manager time to take over the display before the fixture's window appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));

  FixtureSpec spec;
  // The end lies a whole number of passes (3 presses of 29 rows) down, so the last pass sees no
  // movement; a tail shorter than the search ranges would be stitched by the fallback overlap.
  Frame doc = text_document(spec.width, spec.height + 8 * 87, 21);
  // The header becomes the document's top rows, with a blue value that rises by row, so the
  // comparison at the end covers it too.
  for (uint32_t y = 0; y < spec.header; ++y) fill_row(doc, y, 30, 50, static_cast<uint8_t>(100 + y));
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  fixture.pid = ::fork();
  if (fixture.pid == 0) {
    ::close(p[0]);
    run_fixture_window(spec, doc, p[1]);
  }
  ::close(p[1]);
  const std::string report = read_line(p[0], 10000);
  ::close(p[0]);
  unsigned long id = 0;
  int wx = 0, wy = 0;
  // The fixture reports its window id and its position on the desktop, which the capture needs
  // below.
  ASSERT_EQ(std::sscanf(report.c_str(), "%lu %d %d", &id, &wx, &wy), 3) << report;

  auto r = vorn::scrolling::scrolling_capture(wx, wy, spec.width, spec.height, static_cast<uint32_t>(id));
  // Closed before the check, so the connection is gone before the server stops, even on failure.
  vorn::platform::screen::close_connection();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, spec.width);
  // Equal heights mean that no row was lost or doubled at the joins.
  EXPECT_EQ(r->height, doc.height);
  EXPECT_EQ(r->path.rfind(tmp + "/vorn-screenshot-captures/scroll-", 0), 0u);

  std::ifstream in(r->path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()));
  // Set after the header is read, because that call fills in the file's own format. The pixels are
  // then converted to RGBA on reading.
  img.format = PNG_FORMAT_RGBA;
  Frame got(img.width, img.height);
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, got.pixels.data(), 0, nullptr));
  ASSERT_EQ(got.height, doc.height);
  for (uint32_t y = 0; y < doc.height; ++y)
    ASSERT_TRUE(rows_equal(got.view(), y, doc.view(), y, spec.width)) << "row " << y;

  // The clients go first, while their display still exists.
  fixture.stop();
  wm.stop();
  xvfb.stop();
  // The captured PNG lies in here, so this waits until it has been read and compared.
  std::filesystem::remove_all(tmp);
}
