#pragma once
// Debug record of a capture: "scroll-debug.log" and frame images in "vorn-scroll-debug" of the
// temporary folder. Both return at once while the debug switch is off.
#include <string>
#include <string_view>

#include "scrolling/shared/frame.hpp"
#include "scrolling/shared/text.hpp"

namespace vorn::scrolling::shared {

void append_debug_log(std::string_view message, const LineSink& out = stderr_sink());
void save_debug_frame(std::string_view stem, const FrameView& frame, const LineSink& out = stderr_sink());

}  // namespace vorn::scrolling::shared
