#pragma once
// The UI thread's event loop: the dispatcher's queue, the dispatcher timers and the
// window's input, run on the one thread that owns the user interface. Between timer
// ticks, posted work and input the thread sleeps, so an idle launcher uses no CPU.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "services/dispatcher.hpp"

namespace tavorin::services {

using Clock = std::chrono::steady_clock;

class EventLoop {
 public:
  using TimerId = std::uint64_t;
  // Waits for outside events (a window's input) at most the given time, or until
  // woken; no time means until an event or a wake.
  using Waiter = std::function<void(std::optional<Clock::duration>)>;

  // The calling thread becomes the UI thread.
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  Dispatcher& dispatcher() { return dispatcher_; }

  // The loop's clock: the steady clock, or one a test steps by hand, so that timers
  // and everything timed from them run exactly when the test says.
  using TimeSource = std::function<Clock::time_point()>;
  void set_time_source(TimeSource now) { time_source_ = std::move(now); }
  Clock::time_point now() const { return time_source_ ? time_source_() : Clock::now(); }

  // UI thread. A periodic timer whose first tick comes one interval from now.
  TimerId add_timer(Clock::duration interval, std::function<void()> tick);
  void remove_timer(TimerId id);
  bool has_timer(TimerId id) const { return timers_.count(id) != 0; }

  // Runs the timers due at `now` (each at most once) and then the posted work. Gives
  // the time left until the next timer, or nothing when no timer runs.
  std::optional<Clock::duration> run_once(Clock::time_point now);

  // Runs until `quit`, sleeping between events.
  void run();
  // Any thread: ends `run` after its current pass.
  void quit();
  bool quitting() const;

  // A window replaces the sleep with its own wait; the dispatcher then wakes it with
  // `wake` (which the window sets through `Dispatcher::set_wake`).
  void set_waiter(Waiter waiter) { waiter_ = std::move(waiter); }

  // How many times the loop has woken; an idle loop's count stays still.
  std::uint64_t wake_count() const { return wake_count_; }

 private:
  struct Timer {
    Clock::duration interval;
    Clock::time_point due;
    std::function<void()> tick;
  };

  void sleep(std::optional<Clock::duration> limit);

  Dispatcher dispatcher_;
  TimeSource time_source_;
  std::map<TimerId, Timer> timers_;
  TimerId next_id_ = 1;
  Waiter waiter_;
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool signalled_ = false;
  bool quit_ = false;
  std::uint64_t wake_count_ = 0;
};

}  // namespace tavorin::services
