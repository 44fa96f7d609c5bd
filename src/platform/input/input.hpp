#pragma once
// Simulated input on X11 through libxdo (XTest): absolute pointer moves, pointer buttons (the
// wheel is buttons 4 and 5), key press and release.
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace vorn::platform::input {

class Input {
 public:
  // Connects to $DISPLAY with the library's default settings.
  static Result<std::unique_ptr<Input>> open();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Root-window coordinates.
  Status move_pointer(int32_t x, int32_t y);
  // Key by X keysym name ("Down"); no pause is added between events.
  Status key_down(const std::string& keysym);
  Status key_up(const std::string& keysym);
  // At the pointer's position, like a real device: 4 is wheel up, 5 wheel down.
  Status button_down(int button);
  Status button_up(int button);

 private:
  struct Impl;
  explicit Input(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::platform::input
