// Panics are counted and written at once, then printed by the hook that came before.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fake.hpp"
#include "app/panic.hpp"

namespace fs = std::filesystem;
using vorn::diagnostics::Diagnostics;
using vorn::diagnostics::Event;

namespace {

std::string counters(const fs::path& dir) {
  std::ifstream in(dir / "counters.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PanicHook, CountsThenCallsThePreviousHook) {
  fs::path dir = testlib::sandbox() / "panic-hook";
  auto d = Diagnostics::start(dir, "0.1.37");
  std::vector<std::string> printed;
  auto before = shell::set_panic_hook([&](const std::string& m) { printed.push_back(m); });
  vorn::install_diagnostics_panic_hook(d);
  EXPECT_FALSE(shell::run_guarded("worker", [] { throw std::runtime_error("boom"); }));
  EXPECT_EQ(printed, std::vector<std::string>{"worker: boom"});
  EXPECT_NE(counters(dir).find(R"("errors":{"native_panic":1})"), std::string::npos) << counters(dir);
  // While another thread holds the diagnostics lock the count is dropped, and nothing waits.
  d.with_lock_held([] { shell::report_panic("inside"); });
  EXPECT_EQ(printed.size(), 2u);
  EXPECT_EQ(d.snapshot().record.runs.back().errors.at(Event::NativePanic), 1u);
  shell::set_panic_hook(before);
}

TEST(PanicHookDeathTest, ExceptionEscapingAThreadIsCountedBeforeTheEnd) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this sandbox path
  fs::path dir = testlib::sandbox() / "panic-thread";
  EXPECT_DEATH(
      {
        auto d = Diagnostics::start(dir, "0.1.37");
        vorn::install_diagnostics_panic_hook(d);
        vorn::install_terminate_handler();
        std::thread([] { throw std::runtime_error("worker failed"); }).join();
      },
      "thread panicked: worker failed");
  EXPECT_NE(counters(dir).find(R"("native_panic":1)"), std::string::npos) << counters(dir);
}

}  // namespace
