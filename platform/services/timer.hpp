#pragma once
// Timers: `DispatcherTimer` ticks on the UI thread through the event loop;
// `ThreadPoolTimer` ticks on a thread of its own, for work that posts its result back
// through the dispatcher.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "services/event_loop.hpp"

namespace tavorin::services {

class DispatcherTimer {
 public:
  explicit DispatcherTimer(EventLoop& loop) : loop_(loop) {}
  ~DispatcherTimer() { stop(); }
  DispatcherTimer(const DispatcherTimer&) = delete;
  DispatcherTimer& operator=(const DispatcherTimer&) = delete;

  // Takes effect at the next `start`.
  void set_interval(Clock::duration interval) { interval_ = interval; }
  Clock::duration interval() const { return interval_; }
  // Called on every tick, on the UI thread.
  void on_tick(std::function<void()> tick) { tick_ = std::move(tick); }

  // Starts, or restarts the interval when already running.
  void start();
  void stop();
  bool is_enabled() const { return id_ != 0 && loop_.has_timer(id_); }

 private:
  EventLoop& loop_;
  Clock::duration interval_ = std::chrono::seconds(1);
  std::function<void()> tick_;
  EventLoop::TimerId id_ = 0;
};

class ThreadPoolTimer {
 public:
  // Calls `tick` every `period` on a thread of the timer's own until cancelled.
  static std::unique_ptr<ThreadPoolTimer> create_periodic(std::function<void()> tick,
                                                           Clock::duration period);
  // Calls `tick` once after `delay`.
  static std::unique_ptr<ThreadPoolTimer> create_once(std::function<void()> tick,
                                                       Clock::duration delay);
  ~ThreadPoolTimer();
  ThreadPoolTimer(const ThreadPoolTimer&) = delete;
  ThreadPoolTimer& operator=(const ThreadPoolTimer&) = delete;

  // No tick starts after this returns; a tick already running is waited for, unless
  // it is the caller. A tick may cancel its own timer but must not destroy it.
  void cancel();

 private:
  ThreadPoolTimer(std::function<void()> tick, Clock::duration period, bool repeat);
  void run();

  std::function<void()> tick_;
  Clock::duration period_;
  bool repeat_;
  std::mutex mutex_;
  std::condition_variable cancelled_;
  bool cancel_ = false;
  std::thread thread_;
};

}  // namespace tavorin::services
