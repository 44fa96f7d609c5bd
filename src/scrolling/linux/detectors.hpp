#pragma once
// Which rows of a frame pair stay put (a static header) and which columns hold the scrolling
// content.
#include <cstdint>
#include <optional>

#include "scrolling/shared/frame.hpp"
#include "scrolling/shared/tuning.hpp"

// GNU mode predefines `linux` as a macro; the namespace below needs the plain word.
#ifdef linux
#undef linux
#endif

namespace vorn::scrolling::linux {

using shared::FrameView;

using shared::ContentBand;

uint32_t detect_static_top_rows(const FrameView& previous, const FrameView& current, uint32_t width, uint32_t height);
std::optional<ContentBand> detect_active_content_band(const FrameView& image, uint32_t width, uint32_t height);
ContentBand detect_content_band(const FrameView& previous, const FrameView& current, uint32_t width, uint32_t height);

}  // namespace vorn::scrolling::linux
