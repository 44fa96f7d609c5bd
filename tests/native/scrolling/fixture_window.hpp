#pragma once
// A window of our own for the end-to-end capture: shows a document with a static header and
// scrolls it by a fixed step per Down press, up to the document's end. Runs in a child process.
#include <cstdint>

#include "scrolling/shared/frame.hpp"

namespace scroll_test {

struct FixtureSpec {
  uint32_t width = 400;
  uint32_t height = 300;
  uint32_t header = 40;
  uint32_t step = 29;
  int32_t x = 60;
  int32_t y = 80;
};

// Writes "<window id> <root x> <root y>\n" to report_fd once the window is on screen, then serves
// events until killed. Never returns normally.
[[noreturn]] void run_fixture_window(const FixtureSpec& spec, const vorn::scrolling::shared::Frame& doc,
                                     int report_fd);

}  // namespace scroll_test
