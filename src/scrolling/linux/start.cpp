/*
 * Joins the Linux parts to the shared scrolling loop: an input adapter, the detector tuning, and a
 * single KeyTarget behind both the focus and the key check. The entry passes these on with the
 * rectangle and returns the loop's result unchanged. Input is opened only when the opener is
 * called, and a failure there comes back as error text.
 */
#include <memory>

#include "platform/input/input.hpp"
#include "scrolling/linux/capture.hpp"
#include "scrolling/linux/detectors.hpp"

namespace vorn::scrolling::linux {

namespace {

// X11 reports a wheel step down as a press and release of button 5.
constexpr int kWheelDownButton = 5;

class XdoInput : public shared::InputSession {
 public:
  explicit XdoInput(std::unique_ptr<platform::input::Input> in) : in_(std::move(in)) {}
  Status move_pointer(int32_t x, int32_t y) override { return in_->move_pointer(x, y); }
  Status press_down_arrow() override { return in_->key_down("Down"); }
  Status release_down_arrow() override { return in_->key_up("Down"); }
  Status press_wheel_down() override { return in_->button_down(kWheelDownButton); }
  Status release_wheel_down() override { return in_->button_up(kWheelDownButton); }

 private:
  std::unique_ptr<platform::input::Input> in_;
};

}  // namespace

shared::InputOpener system_input_opener() {
  return []() -> Result<std::unique_ptr<shared::InputSession>> {
    auto in = platform::input::Input::open();
    if (!in) return err(in.error());
    return std::unique_ptr<shared::InputSession>(std::make_unique<XdoInput>(std::move(*in)));
  };
}

Result<shared::ScrollCaptureResult> start_scroll_capture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                         std::optional<uint32_t> window_id, uint32_t max_frames) {
  // Shared by both closures: focus() stores the window that keys_reach_target() later compares
  // with, so separate copies would leave the check without a target and always false.
  auto keys = std::make_shared<KeyTarget>(system_tool_runner(), system_window_probe());
  shared::LoopEnv env{shared::system_capture_env(), system_input_opener(), [keys] { return keys->keys_reach_target(); }};
  const shared::ScrollTuning tuning = linux_tuning();
  shared::FocusFn focus = [keys](std::optional<uint32_t> id) { return keys->focus(id); };
  return shared::start_scroll_capture_impl(x, y, width, height, window_id, max_frames, tuning, focus, env);
}

}  // namespace vorn::scrolling::linux
