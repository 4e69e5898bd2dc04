#pragma once
// An unbounded channel between threads with any number of senders and receivers.
// Handles are counted: once every sender is gone a receiver drains what is queued and
// then finds the channel closed; once every receiver is gone sending fails.
//
// Sending never waits. Receiving waits (`recv`) or takes what is there (`try_recv_all`).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavorin {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  size_t senders = 0;
  size_t receivers = 0;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { join(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    leave();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Sender() { leave(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Queues the value. False, with `value` left as it was, when no receiver is left.
  bool send(T&& value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  // Queues the value even when no receiver is left, so that `take_unreceived` can
  // give it back instead of it being lost.
  void post(T&& value) const {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
  }

  // Whether some receiver is still there.
  bool connected() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receivers != 0;
  }

  // What was queued but will never be received because every receiver is gone; empty
  // while a receiver is left.
  std::deque<T> take_unreceived() const {
    std::deque<T> taken;
    if (!state_) return taken;
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) taken.swap(state_->queue);
    return taken;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { join(); }

  void join() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void leave() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver& other) : state_(other.state_) { join(); }
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    leave();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { leave(); }

  explicit operator bool() const { return state_ != nullptr; }

  // The next value, waiting as long as it takes; none once the channel is closed and
  // empty.
  std::optional<T> recv() const {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  // Everything queued now, oldest first, without waiting.
  std::deque<T> try_recv_all() const {
    std::deque<T> taken;
    if (!state_) return taken;
    std::lock_guard lock(state_->mutex);
    taken.swap(state_->queue);
    return taken;
  }

  // Whether every sender is gone; what they queued before can still be taken.
  bool senders_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { join(); }

  void join() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  void leave() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tavorin
