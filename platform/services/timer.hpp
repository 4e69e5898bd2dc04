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
  // Waits for a tick still running (unless the tick itself destroys its timer).
  ~ThreadPoolTimer();
  ThreadPoolTimer(const ThreadPoolTimer&) = delete;
  ThreadPoolTimer& operator=(const ThreadPoolTimer&) = delete;

  // No tick starts after this returns; a tick already running is waited for, unless
  // it is the caller: a tick may cancel its own timer, and the timer's owner then
  // waits for that tick to end when it destroys the timer.
  void cancel();

 private:
  // What the timer's thread reads: shared with the thread, so a timer destroyed by
  // its own tick leaves the thread nothing freed to touch on its way out.
  struct State {
    std::function<void()> tick;
    Clock::duration period;
    bool repeat = false;
    std::mutex mutex;
    std::condition_variable cancelled;
    bool cancel = false;
  };

  ThreadPoolTimer(std::function<void()> tick, Clock::duration period, bool repeat);
  static void run(const std::shared_ptr<State>& state);
  void request_cancel();

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace tavorin::services
