#pragma once
// Line output and number formatting for the capture's log lines.
#include <functional>
#include <string>
#include <string_view>

namespace vorn::scrolling::shared {

// One line without its line end; the sink adds it.
using LineSink = std::function<void(std::string_view)>;
LineSink stderr_sink();

// True while VORN_SCROLL_DEBUG is present, whatever its value; looked up at every call.
bool debug_enabled();

// Fixed-point with N decimals ("{:.1}", "{:.3}", "{:.0}").
std::string fixed(double value, int decimals);
// Shortest text that reads back as the same value, with at least one digit after the point.
std::string shortest(double value);
std::string shortest(float value);
// At least two digits, zero-padded.
std::string two_digits(uint32_t value);

}  // namespace vorn::scrolling::shared
