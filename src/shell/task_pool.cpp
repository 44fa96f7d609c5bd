// The shell's task pool: a few worker threads running spawned tasks in arrival order.
#include "shell/app_impl.hpp"

namespace shell {

TaskPool::TaskPool(unsigned n) {
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { loop(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.detach();  // tasks may block on the main loop that is ending
}

void TaskPool::push(std::function<void()> task) {
  {
    std::lock_guard lock(m_);
    q_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TaskPool::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stop_ || !q_.empty(); });
      if (stop_) return;
      task = std::move(q_.front());
      q_.pop_front();
    }
    run_guarded("async task", task);
  }
}

}  // namespace shell
