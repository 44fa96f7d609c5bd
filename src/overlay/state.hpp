#pragma once
// The selector's process-wide state: four lock-guarded statics and the session counter.
// A lock released while an exception unwinds is poisoned for good; taking it then fails with
// lock_error().
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vorn::overlay {

std::string lock_error();

template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    explicit Lock(Guarded& g) : g_(&g), lock_(g.m_), unwinding_(std::uncaught_exceptions()) {}
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) g_->poisoned_ = true;
    }
    T& operator*() const { return g_->value_; }
    T* operator->() const { return &g_->value_; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  Result<Lock> lock() {
    Lock l(*this);
    if (poisoned_) return err(lock_error());
    return l;
  }
  // Tests only: a fresh, unpoisoned, empty value.
  void reset() {
    std::lock_guard g(m_);
    poisoned_ = false;
    value_ = T{};
  }

 private:
  std::mutex m_;
  bool poisoned_ = false;  // guarded by m_
  T value_{};
};

inline constexpr const char* kRegion = "region";
inline constexpr const char* kScrolling = "scrolling";

// Placement of one overlay window: its monitor's rectangle as listed, in desktop pixels.
struct OverlayWindowState {
  double scale = 1.0;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t monitor_id = 0;
};
using OverlayPlacements = std::map<std::string, OverlayWindowState>;

struct SelectorSessionState {
  std::string mode;
  std::string phase;
  std::set<std::string> expected_labels;
  std::set<std::string> ready_labels;
  uint64_t session_id = 0;
  bool hover_activated = false;
  bool capture_claimed = false;
  // Which start stored the record, so a start that fails early removes only its own.
  uint64_t start_token = 0;
  // The session is being closed: its overlays are going or gone, its clean-up is still running.
  bool closing = false;
  // A start that arrived while the session was closing: it runs once the close is done.
  std::optional<std::string> pending_mode;
};

struct OverlayScreenshotState {
  std::vector<uint8_t> pixels;
  uint32_t image_width = 0;
  uint32_t image_height = 0;
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  uint32_t extent_width = 0;
  uint32_t extent_height = 0;
  // Answers already built this session, by window label (the image never changes).
  std::map<std::string, std::string> data_urls;
};

extern Guarded<OverlayPlacements> OVERLAY_WINDOWS;
extern Guarded<std::optional<std::string>> OVERLAY_MODE;
extern Guarded<std::optional<OverlayScreenshotState>> OVERLAY_SCREENSHOT;
extern Guarded<std::optional<SelectorSessionState>> SELECTOR_SESSION;
extern std::atomic<uint64_t> OVERLAY_SESSION_ID;

Result<std::string> get_overlay_mode();
Status overlay_window_ready(const std::string& label);
Result<bool> selector_session_is_active();

// Tests only: every static empty and unpoisoned, the counter at 0.
void reset_selector_state();

}  // namespace vorn::overlay
