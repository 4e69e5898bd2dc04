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
    : state_(std::make_shared<State>()) {
  state_->tick = std::move(tick);
  state_->period = period;
  state_->repeat = repeat;
  thread_ = std::thread([state = state_] { run(state); });
}

ThreadPoolTimer::~ThreadPoolTimer() {
  request_cancel();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Destroyed by its own tick: the thread keeps the state alive until it ends.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void ThreadPoolTimer::run(const std::shared_ptr<State>& state) {
  auto due = Clock::now() + state->period;
  std::unique_lock lock(state->mutex);
  while (true) {
    if (state->cancelled.wait_until(lock, due, [&] { return state->cancel; })) return;
    lock.unlock();
    if (state->tick) state->tick();
    lock.lock();
    if (!state->repeat || state->cancel) return;
    due += state->period;
    auto now = Clock::now();
    if (due <= now) due = now + state->period;
  }
}

void ThreadPoolTimer::request_cancel() {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancel = true;
  }
  state_->cancelled.notify_all();
}

void ThreadPoolTimer::cancel() {
  request_cancel();
  // A tick that cancels its own timer goes on to its end; the thread stays joinable,
  // so the owner's destructor waits for it.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace tavorin::services
