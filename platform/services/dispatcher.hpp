#pragma once
// The UI thread's dispatcher: the one way work reaches the UI thread from anywhere
// else (a service's answer, a transfer's progress). Work is posted from any thread and
// runs later on the thread that runs the event loop, in the order it was posted, normal
// priority before low.
//
//   services::Dispatcher& ui = loop.dispatcher();
//   ui.post([&app, text] { app.set_status(text); });                  // any thread
//   ui.post([&] { redraw_progress(); }, services::Priority::low);
//
// A post after the loop has shut down is refused (false) and its work is dropped
// unrun, so a late answer never touches a torn-down window.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavorin::services {

enum class Priority { normal, low };

class Dispatcher {
 public:
  using Work = std::function<void()>;

  // The calling thread becomes the UI thread.
  Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Queues work for the UI thread. Thread-safe. False (work dropped) after shutdown.
  bool post(Work work, Priority priority = Priority::normal);

  // True on the UI thread.
  bool has_thread_access() const;

  // Called (outside the lock, on the posting thread) after each accepted post, so a
  // loop that sleeps in something else (a window system's wait) can be woken.
  void set_wake(std::function<void()> wake);

  // UI thread: runs the work queued so far (not what it posts meanwhile) and gives
  // how many ran. Normal work runs first, then low.
  std::size_t run_pending();

  // Work waiting to run.
  std::size_t pending() const;

  // Refuses every later post and drops the queued work.
  void shut_down();

 private:
  mutable std::mutex mutex_;
  std::deque<Work> normal_;
  std::deque<Work> low_;
  std::function<void()> wake_;
  std::thread::id owner_;
  bool closed_ = false;
};

}  // namespace tavorin::services
