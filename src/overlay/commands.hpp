#pragma once
#include <memory>

#include "shell/shell.hpp"

namespace vorn::overlay {
// Rows of the command table served by the selector session.
void register_overlay_commands();
// GET /__overlay/slice: the calling window's slice of the frozen desktop as raw pixels, an
// 8-byte head (width, height: little-endian u32) and then the RGBA rows, with no PNG to decode.
std::unique_ptr<shell::Service> make_overlay_slice_service();
}  // namespace vorn::overlay
