#pragma once
// `DispatcherTimer`: a timer that ticks on the UI thread through the event loop.

#include <chrono>
#include <functional>
#include <utility>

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

}  // namespace tavorin::services
