#pragma once
// The desktop clipboard through GTK: text and RGBA images, always written on the main thread.
// Page operations: "write_text" {text} and "write_image" {image: an image service handle,
// encoded image bytes, or {rgba, width, height}}; the scheme's POST /__clipboard/write_image
// takes an encoded image as a raw body.
#include <cstdint>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace shell::clipboard {

class ClipboardService : public Service {
 public:
  std::string name() const override { return "clipboard"; }
  bool handle(App& app, const std::string& op, Request& req) override;
  bool handle_scheme(App& app, const SchemeRequest& req, SchemeResponse& res) override;
  // Callable from any thread; the write happens on the main thread.
  virtual vorn::Status write_text(const std::string& text);
  virtual vorn::Status write_image_rgba(const uint8_t* rgba, uint32_t width, uint32_t height);

 private:
  void write_image_request(App& app, Request& req);
};

// The registered service, or an error when there is none.
vorn::Result<ClipboardService*> service_of(App& app);

}  // namespace shell::clipboard

namespace vorn {
std::unique_ptr<shell::Service> make_clipboard_service();
}
