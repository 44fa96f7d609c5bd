#pragma once
// Handles the page holds on native objects (an update found by a check), by number; "close"
// releases one.
#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "shell/shell.hpp"

namespace shell::resources {

class Table {
 public:
  template <typename T>
  uint32_t add(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    uint32_t rid = ++next_;
    items_[rid] = std::move(value);
    return rid;
  }
  template <typename T>
  std::shared_ptr<T> get(uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    if (it == items_.end()) return nullptr;
    auto* p = std::any_cast<std::shared_ptr<T>>(&it->second);
    return p ? *p : nullptr;
  }
  bool close(uint32_t rid) {
    std::lock_guard lock(mutex_);
    return items_.erase(rid) > 0;
  }

 private:
  std::mutex mutex_;
  uint32_t next_ = 0;
  std::map<uint32_t, std::any> items_;
};

// The application's table, kept in its state registry.
std::shared_ptr<Table> table(App& app);

}  // namespace shell::resources

namespace vorn {
std::unique_ptr<shell::Service> make_resources_service();
}
