#pragma once
#include <memory>

#include "shell/shell.hpp"

namespace vorn::overlay {
// Rows of the command table served by the selector session.
void register_overlay_commands();
// GET /__overlay/slice: the calling window's slice of the frozen desktop as RGBA rows in zlib
// bands (see pack_overlay_slice), with no PNG to decode; /__overlay/part: a part of it
// (slice_route.cpp).
std::unique_ptr<shell::Service> make_overlay_slice_service();
}  // namespace vorn::overlay
