#include "services/event_loop.hpp"

#include <vector>

namespace tavorin::services {

EventLoop::EventLoop() {
  dispatcher_.set_wake([this] {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    woken_.notify_one();
  });
}

EventLoop::~EventLoop() {
  dispatcher_.set_wake({});
  dispatcher_.shut_down();
}

EventLoop::TimerId EventLoop::add_timer(Clock::duration interval, std::function<void()> tick) {
  // A zero interval would spin the loop; the platform's timers tick at most once a pass.
  if (interval < std::chrono::milliseconds(1)) interval = std::chrono::milliseconds(1);
  TimerId id = next_id_++;
  timers_.emplace(id, Timer{interval, now() + interval, std::move(tick)});
  return id;
}

void EventLoop::remove_timer(TimerId id) { timers_.erase(id); }

std::optional<Clock::duration> EventLoop::run_once(Clock::time_point now) {
  // A tick may add or remove timers (its own too), so the due ones are listed first
  // and each is looked up again before it runs.
  std::vector<TimerId> due;
  for (const auto& [id, timer] : timers_) {
    if (timer.due <= now) due.push_back(id);
  }
  for (TimerId id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    // The next tick keeps the rhythm, but a loop that fell behind skips the missed
    // ticks instead of running them back to back.
    it->second.due += it->second.interval;
    if (it->second.due <= now) it->second.due = now + it->second.interval;
    auto tick = it->second.tick;
    tick();
  }
  dispatcher_.run_pending();
  std::optional<Clock::duration> next;
  for (const auto& [id, timer] : timers_) {
    auto left = timer.due - now;
    if (left < Clock::duration::zero()) left = Clock::duration::zero();
    if (!next || left < *next) next = left;
  }
  return next;
}

void EventLoop::run() {
  while (!quitting()) {
    auto next = run_once(now());
    if (quitting()) break;
    if (dispatcher_.pending() != 0) continue;
    sleep(next);
  }
}

void EventLoop::sleep(std::optional<Clock::duration> limit) {
  ++wake_count_;
  if (waiter_) {
    waiter_(limit);
    return;
  }
  std::unique_lock lock(mutex_);
  auto ready = [this] { return signalled_ || quit_; };
  if (limit) {
    woken_.wait_for(lock, *limit, ready);
  } else {
    woken_.wait(lock, ready);
  }
  signalled_ = false;
}

void EventLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  woken_.notify_one();
  // A window's wait is woken through the dispatcher's wake.
  dispatcher_.post([] {});
}

bool EventLoop::quitting() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

}  // namespace tavorin::services
