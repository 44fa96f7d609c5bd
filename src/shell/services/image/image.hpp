#pragma once
// Images the page hands over once and names afterwards by a resource id: an encoded file decoded
// to RGBA and kept in the resources table until "plugin:resources|close".
// Page operations: "from_bytes" {bytes} answers the id; the scheme's POST /__image/from_bytes
// takes the file as a raw body and answers the same id, so large images never become JSON.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/image/image.hpp"
#include "shell/shell.hpp"

namespace shell::image {

using Image = vorn::platform::image::Image;

// Decodes the bytes (format from their leading bytes) and keeps the image; answers its id.
vorn::Result<uint32_t> from_bytes(App& app, std::span<const uint8_t> bytes);
// The image of an id, or null when the id names none (closed, or another kind of resource).
std::shared_ptr<const Image> find(App& app, uint32_t rid);

}  // namespace shell::image

namespace vorn {
std::unique_ptr<shell::Service> make_image_service();
}
