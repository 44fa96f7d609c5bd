// The real tool runner against stand-in tools on PATH: missing, failing, killed, too slow, not UTF-8.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "support.hpp"

namespace wt {
namespace {

namespace fs = std::filesystem;

// Keeps the base fixture's clock and library but runs real processes. PATH names only a fresh
// temporary directory, so a tool is found there only if the test wrote it, and the scripts call
// other programs by absolute path.
class FakePath : public Lookup {
 protected:
  void SetUp() override {
    Lookup::SetUp();
    lx::set_x11_tools(lx::process_tools());
    char tmpl[] = "/tmp/vorn-wt-XXXXXX";
    dir = mkdtemp(tmpl);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(dir);
    Lookup::TearDown();
  }
  void tool(const std::string& name, const std::string& body) {
    const std::string path = dir + "/" + name;
    // The temporary stream closes at the end of this statement; a script still open for writing
    // could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }
  std::string dir, old_path;
};

const char* kStack = "printf '_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x1\\n'";
const char* kInfo =
    "printf '\\nxwininfo: Window id: 0x1 \"term\"\\n\\n  Absolute upper-left X:  0\\n  Absolute upper-left Y:  0\\n"
    "  Width: 300\\n  Height: 200\\n'";

// The "exit 1" and "killed" scripts print a valid list first, so the test shows that the output of
// a failed run is thrown away.
TEST_F(FakePath, FailedRunsYieldNothing) {
  library->windows = {{9, "from the library", 0, 0, 400, 400}};
  struct Case {
    const char* what;
    std::string xprop;  // empty: not installed
  } cases[] = {
      {"missing", ""},
      {"exit 1", std::string(kStack) + "\nexit 1"},
      {"killed", std::string(kStack) + "\nkill -9 $$"},
  };
  for (const auto& c : cases) {
    fs::remove(dir + "/xprop");
    if (!c.xprop.empty()) tool("xprop", c.xprop);
    tool("xwininfo", kInfo);
    lx::reset_caches();
    EXPECT_EQ(lx::run_x11_tool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}), std::nullopt) << c.what;
    // The walk has nothing, so the answer comes from the library; the next call tries again.
    auto r = lx::linux_top_level_windows_at_point_sorted(10, 10);
    ASSERT_TRUE(r) << c.what;
    ASSERT_EQ(r->size(), 1u) << c.what;
    EXPECT_EQ((*r)[0].id, 9u) << c.what;
  }
  // With a working xprop the same point comes from the walk.
  tool("xprop", kStack);
  // No cache reset here: the failed runs stored nothing that could hide the new tool.
  auto r = lx::linux_top_level_windows_at_point_sorted(10, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].title, "term");
}

TEST_F(FakePath, ArgumentsArriveAsGivenAndStdinIsEmpty) {
  // cat ends only at end of input, so a stdin left open could keep the script waiting.
  tool("xwininfo", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; /bin/cat");
  EXPECT_EQ(lx::run_x11_tool("xwininfo", {"-id", "0xff", "a b;$(true)"}), "[-id][0xff][a b;$(true)]");
}

TEST_F(FakePath, TooSlowIsKilledAndCountsAsFailed) {
  // exec lets sleep keep the pid written to the file, so the check below looks at the process that
  // was running. The full record is printed first and must still not be used.
  tool("xwininfo", "echo $$ > '" + std::string(dir) + "/pid'\n" + kInfo + "\nexec /bin/sleep 30");
  EXPECT_EQ(lx::x11_window_info(1), std::nullopt);
  std::ifstream in(dir + "/pid");
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 only probes. ESRCH means the process is gone and reaped, since a zombie would still
  // be found.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(FakePath, InvalidUtf8IsReplaced) {
  tool("xwininfo",
       "printf '\\nxwininfo: Window id: 0x1 \"caf\\351 \\377x\"\\n  Absolute upper-left X:  0\\n"
       "  Absolute upper-left Y:  0\\n  Width: 300\\n  Height: 200\\n'");
  auto w = lx::x11_window_info(1);
  ASSERT_TRUE(w);
  // Each invalid byte, octal 351 and 377, becomes one U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(w->title, "caf\xEF\xBF\xBD \xEF\xBF\xBDx");
}

}  // namespace
}  // namespace wt
