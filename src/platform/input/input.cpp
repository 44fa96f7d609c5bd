/*
 * Sends pointer, button and key events to an X display through one libxdo handle. Input::open
 * comes first, as the constructor is private; the handle then lives as long as the Input. Each
 * event method returns an error if libxdo refuses the call and otherwise flushes the connection.
 * Press and release are separate calls, so the caller must pair them.
 */
#include "platform/input/input.hpp"

extern "C" {
#include <xdo.h>
}
// Xlib macros that collide with project names.
#undef Status
#undef None

#include <X11/Xlib.h>
#undef Status

namespace vorn::platform::input {

struct Input::Impl {
  xdo_t* xdo = nullptr;
  ~Impl() {
    if (xdo) xdo_free(xdo);
  }
};

Input::Input(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
Input::~Input() = default;

Result<std::unique_ptr<Input>> Input::open() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return err("DISPLAY is not set");
  // A null name makes libxdo use DISPLAY itself.
  xdo_t* xdo = xdo_new(nullptr);
  if (xdo == nullptr) return err(std::string("can't open display ") + display);
  auto impl = std::make_unique<Impl>();
  impl->xdo = xdo;
  // make_unique could not reach the private constructor.
  return std::unique_ptr<Input>(new Input(std::move(impl)));
}

vorn::Status Input::move_pointer(int32_t x, int32_t y) {
  if (xdo_move_mouse(impl_->xdo, x, y, 0) != XDO_SUCCESS) return err("XTest pointer move failed");
  // Xlib buffers requests; without the flush the move could wait for later traffic.
  XFlush(impl_->xdo->xdpy);
  return {};
}

vorn::Status Input::key_down(const std::string& keysym) {
  // The final 0 is the delay between keys.
  if (xdo_send_keysequence_window_down(impl_->xdo, CURRENTWINDOW, keysym.c_str(), 0) != XDO_SUCCESS)
    return err("XTest key press failed for " + keysym);
  XFlush(impl_->xdo->xdpy);
  return {};
}

vorn::Status Input::key_up(const std::string& keysym) {
  if (xdo_send_keysequence_window_up(impl_->xdo, CURRENTWINDOW, keysym.c_str(), 0) != XDO_SUCCESS)
    return err("XTest key release failed for " + keysym);
  XFlush(impl_->xdo->xdpy);
  return {};
}

vorn::Status Input::button_down(int button) {
  if (xdo_mouse_down(impl_->xdo, CURRENTWINDOW, button) != XDO_SUCCESS)
    return err("XTest button press failed for button " + std::to_string(button));
  XFlush(impl_->xdo->xdpy);
  return {};
}

vorn::Status Input::button_up(int button) {
  if (xdo_mouse_up(impl_->xdo, CURRENTWINDOW, button) != XDO_SUCCESS)
    return err("XTest button release failed for button " + std::to_string(button));
  XFlush(impl_->xdo->xdpy);
  return {};
}

}  // namespace vorn::platform::input
