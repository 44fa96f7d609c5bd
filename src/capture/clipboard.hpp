#pragma once
// Images to the desktop clipboard: xclip first, the shell's clipboard service as fall-back.
#include <span>

#include "common/result.hpp"
#include "platform/image/image.hpp"
#include "shell/shell.hpp"

namespace vorn::capture {

Status copy_to_clipboard(shell::App& app, const platform::image::Image& image);
// The same with the PNG of the image already made (xclip takes it; the fall-back the pixels).
Status copy_png_to_clipboard(shell::App& app, const std::vector<uint8_t>& png, const platform::image::Image& image);
// Decodes an encoded image (format from its leading bytes) and copies it.
Status write_image_to_clipboard(shell::App& app, std::span<const uint8_t> data);

}  // namespace vorn::capture
