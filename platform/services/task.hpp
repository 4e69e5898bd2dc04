#pragma once
// `Task<T>`: the launcher's asynchronous operation. A task starts at once, runs on the
// UI thread until its first wait, and resumes on the UI thread when what it waits for
// is done, so the `App`'s members are only ever touched by that thread.
//
//   services::Task<void> restore(App& app) {
//     auto answer = co_await fetch(...);          // another Task
//     co_await services::resume_after(loop, 50ms);
//     app.set_status(answer);
//   }
//
// A task nobody awaits (dropped at once, "started, not awaited") runs to its end and
// frees itself. A fault escaping a task that nobody awaits is written to standard
// error and dropped; an awaited task hands it to its awaiter.

#include <chrono>
#include <coroutine>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "services/event_loop.hpp"

namespace tavorin::services {

template <class T>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr fault;
  bool detached = false;

  std::suspend_never initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { fault = std::current_exception(); }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      PromiseBase& promise = self.promise();
      if (promise.continuation) return promise.continuation;
      if (promise.detached) {
        if (promise.fault) report_dropped_fault(promise.fault);
        self.destroy();
      }
      return std::noop_coroutine();
    }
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
  void release() {
    if (!handle_) return;
    if (handle_.done()) {
      // A finished task whose fault nobody asked for still reports it.
      if (handle_.promise().fault) detail::PromiseBase::report_dropped_fault(handle_.promise().fault);
      handle_.destroy();
    } else {
      handle_.promise().detached = true;
    }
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

// Starts a task that nobody awaits: it runs to its end and frees itself.
template <class T>
void start_detached(Task<T> task) {
  (void)task;
}

// Continues the task on the UI thread after `delay`, through a one-shot loop timer.
struct ResumeAfter {
  EventLoop& loop;
  Clock::duration delay;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> self) {
    auto id = std::make_shared<EventLoop::TimerId>(0);
    EventLoop* owner = &loop;
    *id = loop.add_timer(delay, [owner, id, self] {
      owner->remove_timer(*id);
      self.resume();
    });
  }
  void await_resume() const noexcept {}
};
inline ResumeAfter resume_after(EventLoop& loop, Clock::duration delay) { return {loop, delay}; }

}  // namespace tavorin::services
