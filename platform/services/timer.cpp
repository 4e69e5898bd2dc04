#include "services/timer.hpp"

namespace tavorin::services {

void DispatcherTimer::start() {
  stop();
  // The loop holds a copy of the handler, so a timer stopped inside its own tick
  // finishes that tick safely.
  auto tick = tick_;
  id_ = loop_.add_timer(interval_, [tick] {
    if (tick) tick();
  });
}

void DispatcherTimer::stop() {
  if (id_ != 0) loop_.remove_timer(id_);
  id_ = 0;
}

std::unique_ptr<ThreadPoolTimer> ThreadPoolTimer::create_periodic(std::function<void()> tick,
                                                                  Clock::duration period) {
  if (period < std::chrono::milliseconds(1)) period = std::chrono::milliseconds(1);
  return std::unique_ptr<ThreadPoolTimer>(new ThreadPoolTimer(std::move(tick), period, true));
}

std::unique_ptr<ThreadPoolTimer> ThreadPoolTimer::create_once(std::function<void()> tick,
                                                              Clock::duration delay) {
  return std::unique_ptr<ThreadPoolTimer>(new ThreadPoolTimer(std::move(tick), delay, false));
}

ThreadPoolTimer::ThreadPoolTimer(std::function<void()> tick, Clock::duration period, bool repeat)
    : tick_(std::move(tick)), period_(period), repeat_(repeat) {
  thread_ = std::thread([this] { run(); });
}

ThreadPoolTimer::~ThreadPoolTimer() { cancel(); }

void ThreadPoolTimer::run() {
  auto due = Clock::now() + period_;
  std::unique_lock lock(mutex_);
  while (true) {
    if (cancelled_.wait_until(lock, due, [this] { return cancel_; })) return;
    lock.unlock();
    if (tick_) tick_();
    lock.lock();
    if (!repeat_) return;
    due += period_;
    auto now = Clock::now();
    if (due <= now) due = now + period_;
  }
}

void ThreadPoolTimer::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancel_ = true;
  }
  cancelled_.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace tavorin::services
