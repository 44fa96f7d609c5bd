#pragma once
// The lookups' shared pieces: a lock that stays poisoned once a holder failed inside, the
// injectable clock and the child-region cache's hooks.
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "window_target/linux/x11.hpp"

namespace vorn::window_target::linux {

template <typename T>
class GuardedCache {
 public:
  // Runs fn on the value under the lock; false (fn not run) when the lock is poisoned.
  template <typename F>
  bool with(F&& fn) {
    std::lock_guard lock(mu_);
    if (poisoned_) return false;
    try {
      fn(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }
  void reset() {
    std::lock_guard lock(mu_);
    value_ = T{};
    poisoned_ = false;
  }
  void poison() {
    std::lock_guard lock(mu_);
    poisoned_ = true;
  }

 private:
  std::mutex mu_;
  T value_{};
  bool poisoned_ = false;
};

TimePoint cache_now();
// Still fresh at exactly `life`, stale a nanosecond later.
bool is_fresh(TimePoint stamp, TimePoint now, std::chrono::milliseconds life);
std::optional<uint32_t> parse_hex_id(std::string_view s);
void reset_child_region_cache();
void poison_child_region_cache();

}  // namespace vorn::window_target::linux
