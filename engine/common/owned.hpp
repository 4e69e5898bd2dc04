#pragma once
// Sole ownership of a record that the holder knows only by name. Whoever makes the
// record supplies its deleter, so a holder (the renderer holds the running matches)
// needs neither the record's definition nor a dependency on the code that defines it.

#include <utility>

namespace tavorin {

template <class T>
class Owned {
 public:
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept
      : value_(std::exchange(other.value_, nullptr)), destroy_(other.destroy_) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
      destroy_ = other.destroy_;
    }
    return *this;
  }
  ~Owned() { reset(); }

  template <class... A>
  static Owned make(A&&... args) {
    Owned owned;
    owned.value_ = new T(std::forward<A>(args)...);
    owned.destroy_ = [](T* value) { delete value; };
    return owned;
  }

  explicit operator bool() const { return value_ != nullptr; }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  T* get() const { return value_; }

  void reset() {
    if (T* value = std::exchange(value_, nullptr)) destroy_(value);
  }

 private:
  T* value_ = nullptr;
  void (*destroy_)(T*) = nullptr;
};

}  // namespace tavorin
