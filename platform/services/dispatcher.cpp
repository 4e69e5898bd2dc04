/*
 * Queues work under a mutex for a later run_pending call, which runs normal work before low.
 */
#include "services/dispatcher.hpp"

#include <utility>

namespace tavorin::services {

Dispatcher::Dispatcher() : owner_(std::this_thread::get_id()) {}

bool Dispatcher::post(Work work, Priority priority) {
  if (!work) return false;
  // The wake function is copied under the lock and called after it, so it may use the dispatcher
  // itself.
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    (priority == Priority::low ? low_ : normal_).push_back(std::move(work));
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

bool Dispatcher::has_thread_access() const { return std::this_thread::get_id() == owner_; }

void Dispatcher::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

std::size_t Dispatcher::run_pending() {
  std::deque<Work> normal;
  std::deque<Work> low;
  {
    // Work posted while this batch runs lands in the emptied queues and waits for the next call.
    std::lock_guard lock(mutex_);
    normal.swap(normal_);
    low.swap(low_);
  }
  std::size_t ran = 0;
  for (auto& work : normal) {
    work();
    ++ran;
  }
  for (auto& work : low) {
    work();
    ++ran;
  }
  return ran;
}

std::size_t Dispatcher::pending() const {
  std::lock_guard lock(mutex_);
  return normal_.size() + low_.size();
}

void Dispatcher::shut_down() {
  // Declared outside the lock, so dropped work is destroyed after the mutex is released.
  std::deque<Work> normal;
  std::deque<Work> low;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    normal.swap(normal_);
    low.swap(low_);
  }
}

}  // namespace tavorin::services
