#pragma once
// `Task<T>`: the launcher's asynchronous operation, and `TaskOwner`: what a page (or
// the application object) keeps its running work in. A task starts at once, runs on
// the UI thread until its first wait, and resumes on the UI thread when what it waits
// for is done, so the `App`'s members are only ever touched by that thread.
//
//   services::Task<void> Page::restore() {
//     auto answer = co_await fetch(...);                   // another Task
//     services::ResumeAfter pause{loop, 50ms};
//     co_await pause;
//     app.set_status(answer);
//   }
//   tasks.start(restore());                                // the page's TaskOwner
//   request(..., tasks.guard([this](Json answer) { ... })); // an answer for the page
//   tasks.add_timer(25s, [this] { post_presence(); });      // a timer of the page
//
// Every task has one owner: the task that awaits it, or a `TaskOwner`. Whatever a task
// waits on (a timer, an answer, a transfer, a dialog) hands control back through a
// `Resumer`, which does nothing once the task is gone. When a page goes, its owner
// ends the page's tasks where they wait (their frames are freed, and a task waiting
// on another takes that one with it), takes the page's timers off the loop and drops
// the answers still on their way: nothing resumes into a page that is gone. A task
// never ends its own owner.
//
// A fault escaping a task that an owner holds is written to standard error and
// dropped; an awaited task hands it to its awaiter.

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "services/event_loop.hpp"

namespace tavorin::services {

template <class T>
class Task;
class TaskOwner;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr fault;
  // The owner that started the task; null while another task awaits it.
  TaskOwner* owner = nullptr;
  // Lives exactly as long as the task's frame: a `Resumer` that finds it expired knows
  // the task has gone.
  std::shared_ptr<char> alive = std::make_shared<char>();

  std::suspend_never initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { fault = std::current_exception(); }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    // Defined below, once `TaskOwner` is complete.
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept;
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

  static void report_dropped_fault(const std::exception_ptr& fault) noexcept {
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "tavorin: an asynchronous task failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "tavorin: an asynchronous task failed\n");
    }
  }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  // A task dropped before it has finished is ended where it waits.
  ~Task() { release(); }

  bool done() const { return !handle_ || handle_.done(); }

  bool await_ready() const noexcept { return done(); }
  void await_suspend(std::coroutine_handle<> awaiter) noexcept {
    handle_.promise().continuation = awaiter;
  }
  T await_resume() {
    auto& promise = handle_.promise();
    if (promise.fault) std::rethrow_exception(std::exchange(promise.fault, nullptr));
    if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
  }

 private:
  friend class TaskOwner;

  void release() {
    if (!handle_) return;
    // A finished task whose fault nobody asked for still reports it.
    if (handle_.done() && handle_.promise().fault) detail::PromiseBase::report_dropped_fault(handle_.promise().fault);
    handle_.destroy();
    handle_ = {};
  }

  Handle handle_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// The running work of one page (or of the application object): the tasks it started,
// its timers on the UI loop, and the callbacks it handed to services. Destroying the
// owner ends all of them; it is declared last in its page, so it goes first, while the
// page's other members are still there. UI thread only.
class TaskOwner {
 public:
  explicit TaskOwner(EventLoop& loop) : loop_(loop) {}
  ~TaskOwner() {
    alive_.reset();
    for (EventLoop::TimerId id : timers_) loop_.remove_timer(id);
    timers_.clear();
    // Ending a task frees what it awaits, which never starts work on this owner; the
    // loop only makes sure of it.
    while (!running_.empty()) {
      auto running = std::exchange(running_, {});
      for (const Running& task : running) {
        task.promise->owner = nullptr;
        task.handle.destroy();
      }
    }
  }
  TaskOwner(const TaskOwner&) = delete;
  TaskOwner& operator=(const TaskOwner&) = delete;

  // Runs the task on from its first wait: it stays here until it ends or the owner goes.
  template <class T>
  void start(Task<T> task) {
    if (task.done()) return;  // it finished before its first wait; the task frees it
    auto handle = std::exchange(task.handle_, {});
    handle.promise().owner = this;
    running_.push_back({handle, &handle.promise()});
  }
  // Started tasks that have not ended yet.
  std::size_t running() const { return running_.size(); }

  // The callback made to run only while the owner lives: for an answer, an event or a
  // post that comes back after an unknown time. The callback returns nothing.
  template <class F>
  auto guard(F callback) const {
    return [alive = std::weak_ptr<char>(alive_), callback = std::move(callback)](auto&&... args) mutable {
      if (alive.expired()) return;
      callback(std::forward<decltype(args)>(args)...);
    };
  }

  // A periodic timer on the UI loop (its first tick one interval from now), taken off
  // the loop when the owner goes.
  EventLoop::TimerId add_timer(Clock::duration interval, std::function<void()> tick) {
    EventLoop::TimerId id = loop_.add_timer(interval, std::move(tick));
    timers_.push_back(id);
    return id;
  }
  void remove_timer(EventLoop::TimerId id) {
    loop_.remove_timer(id);
    std::erase(timers_, id);
  }

 private:
  friend struct detail::PromiseBase;
  struct Running {
    std::coroutine_handle<> handle;
    detail::PromiseBase* promise;
  };

  // A started task has ended by itself.
  void forget(std::coroutine_handle<> handle) noexcept {
    std::erase_if(running_, [handle](const Running& task) { return task.handle == handle; });
  }

  EventLoop& loop_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  std::vector<Running> running_;
  std::vector<EventLoop::TimerId> timers_;
};

namespace detail {
template <class P>
std::coroutine_handle<> PromiseBase::FinalAwaiter::await_suspend(std::coroutine_handle<P> self) noexcept {
  PromiseBase& promise = self.promise();
  if (promise.continuation) return promise.continuation;
  if (TaskOwner* owner = promise.owner) {
    if (promise.fault) report_dropped_fault(promise.fault);
    owner->forget(self);
    self.destroy();
  }
  // Otherwise a `Task` still holds the finished task and frees it.
  return std::noop_coroutine();
}
}  // namespace detail

// The way back into a waiting task, for whatever it waits on: resumes the task unless
// it has gone meanwhile (its owner ended it), in which case nothing happens. Anything
// that touches the task's frame (an awaiter's result) asks `gone` first.
class Resumer {
 public:
  template <class P>
  explicit Resumer(std::coroutine_handle<P> task) : task_(task), alive_(task.promise().alive) {}
  bool gone() const { return alive_.expired(); }
  void operator()() const {
    if (!gone()) task_.resume();
  }

 private:
  std::coroutine_handle<> task_;
  std::weak_ptr<char> alive_;
};

// Continues the task on the UI thread after `delay`, through a one-shot loop timer. A
// task ended during the wait takes its timer off the loop.
struct ResumeAfter {
  EventLoop& loop;
  Clock::duration delay;
  EventLoop::TimerId timer = 0;

  ~ResumeAfter() {
    if (timer != 0) loop.remove_timer(timer);
  }
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> self) {
    timer = loop.add_timer(delay, [this, resume = Resumer(self)] {
      if (resume.gone()) return;
      loop.remove_timer(timer);
      timer = 0;
      resume();
    });
  }
  void await_resume() const noexcept {}
};
inline ResumeAfter resume_after(EventLoop& loop, Clock::duration delay) { return {loop, delay}; }

}  // namespace tavorin::services
