#pragma once
// Handles the page holds on native objects (an update found by a check), by number; "close"
// releases one.
#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.hpp"

#include "shell/shell.hpp"

namespace shell::resources {

// What the page may hold open at once: a page that never closes its handles must not take the
// program's memory or file descriptors with it.
inline constexpr std::size_t kMaxHandles = 256;
inline constexpr uint64_t kMaxHandleBytes = uint64_t(2) << 30;

class Table {
 public:
  template <typename T>
  uint32_t add(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    uint32_t rid = ++next_;
    items_[rid] = {std::move(value), 0};
    return rid;
  }
  // The same within the bounds above; `bytes` is what the handle keeps in memory.
  template <typename T>
  vorn::Result<uint32_t> add_bounded(std::shared_ptr<T> value, uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (items_.size() >= kMaxHandles)
      return vorn::err("too many open handles (" + std::to_string(kMaxHandles) + "): close some first");
    if (bytes > kMaxHandleBytes || held_bytes_ > kMaxHandleBytes - bytes)
      return vorn::err("the open handles would hold more than " + std::to_string(kMaxHandleBytes >> 20) +
                       " MiB: close some first");
    uint32_t rid = ++next_;
    items_[rid] = {std::move(value), bytes};
    held_bytes_ += bytes;
    return rid;
  }
  template <typename T>
  std::shared_ptr<T> get(uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    if (it == items_.end()) return nullptr;
    auto* p = std::any_cast<std::shared_ptr<T>>(&it->second.value);
    return p ? *p : nullptr;
  }
  bool close(uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    if (it == items_.end()) return false;
    held_bytes_ -= it->second.bytes;
    items_.erase(it);
    return true;
  }

 private:
  struct Item {
    std::any value;
    uint64_t bytes = 0;
  };
  std::mutex mutex_;
  uint32_t next_ = 0;
  uint64_t held_bytes_ = 0;
  std::map<uint32_t, Item> items_;
};

// The application's table, kept in its state registry.
std::shared_ptr<Table> table(App& app);

}  // namespace shell::resources

namespace vorn {
std::unique_ptr<shell::Service> make_resources_service();
}
