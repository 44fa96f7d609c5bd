/*
 * Each entry point ends up with both a PNG and the decoded pixels, because the two clipboard
 * routes take different forms: xclip reads the PNG on stdin, the shell service takes raw RGBA.
 * Encoded input is decoded first, then joins the path for ready pixels or skips its encoding step.
 * An xclip failure is only logged; the caller gets an error when the service fails too.
 */
#include "capture/clipboard.hpp"

#include <algorithm>

#include "capture/records.hpp"
#include "platform/process/process.hpp"
#include "shell/services/clipboard/clipboard.hpp"

namespace vorn::capture {

namespace img = platform::image;
namespace proc = platform::process;

namespace {

// Fixed argv, no shell. stdout/stderr are ours; stdin a pipe closed in every other process, so
// the server xclip leaves behind holds none of our descriptors.
Status xclip_copy(const std::vector<uint8_t>& png) {
  proc::RunOptions o;
  o.stdin_bytes = png;
  o.stdout_mode = proc::Stream::Inherit;
  o.stderr_mode = proc::Stream::Inherit;
  o.stop_at_exit = true;
  auto r = proc::run({"xclip", "-selection", "clipboard", "-t", "image/png", "-i"}, o);
  if (!r) {
    // Only a leading "wait: " counts, and its 6 characters are cut: "wait: x" becomes "Failed to
    // wait for xclip: x". Other errors are reported as a failed spawn.
    if (r.error().rfind("wait: ", 0) == 0) return err("Failed to wait for xclip: " + r.error().substr(6));
    return err("Failed to spawn xclip: " + r.error());
  }
  if (!r->stdin_error.empty()) return err("Failed to write to xclip stdin: " + r->stdin_error);
  if (!r->success()) return err("xclip exited with status: " + r->status_text());
  return {};
}

}  // namespace

namespace {

Status service_copy(shell::App& app, const img::Image& image) {
  Status st;
  auto svc = shell::clipboard::service_of(app);
  // A missing service and a failed write share st, so both get the same prefix and log line below.
  if (!svc) st = err(svc.error());
  else st = (*svc)->write_image_rgba(image.pixels.data(), image.width, image.height);
  if (st) {
    log_out("✓ [clipboard] copy successful");
    return {};
  }
  std::string text = "Failed to copy to clipboard: " + st.error();
  log_err("✗ " + text);
  return err(text);
}

}  // namespace

Status copy_png_to_clipboard(shell::App& app, const std::vector<uint8_t>& png, const img::Image& image) {
  auto st = xclip_copy(png);
  if (st) {
    log_out("✓ [clipboard/linux] xclip copy successful");
    return {};
  }
  log_err("✗ [clipboard/linux] xclip failed: " + st.error() + "; falling back to the shell clipboard service");
  return service_copy(app, image);
}

Status copy_to_clipboard(shell::App& app, const img::Image& image) {
  auto png = img::encode_png(image, {img::kPngFastLevel, img::PngFilter::Adaptive});
  // A failed encode isn't fatal, since the service needs no PNG.
  if (!png) return service_copy(app, image);
  return copy_png_to_clipboard(app, *png, image);
}

Status write_image_to_clipboard(shell::App& app, std::span<const uint8_t> data) {
  // Runs even for a PNG: it rejects bad data before the clipboard is touched and yields the pixels
  // the fall-back needs.
  auto im = img::decode_rgba(data, shell::kMaxPageImagePixels);
  if (!im) return err("Failed to load image from memory: " + im.error());
  // A PNG that decodes is what xclip would get again after re-encoding: hand it over as it is.
  static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The size test comes first so that std::equal can't read past the end of short data.
  if (data.size() > 8 && std::equal(kPngSignature, kPngSignature + 8, data.begin()))
    return copy_png_to_clipboard(app, std::vector<uint8_t>(data.begin(), data.end()), *im);
  return copy_to_clipboard(app, *im);
}

}  // namespace vorn::capture
