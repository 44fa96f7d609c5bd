#pragma once
// The last whole picture of each window in this picker session, for previews of windows covered
// since (a refresh).
#include <cstdint>
#include <optional>

#include "platform/image/image.hpp"

namespace vorn::capture::picture_cache {

void keep(uint32_t window_id, const platform::image::Image& im);
// Only while the window still has the picture's size.
std::optional<platform::image::Image> kept(uint32_t window_id, uint32_t width, uint32_t height);
void forget_all();

}  // namespace vorn::capture::picture_cache
