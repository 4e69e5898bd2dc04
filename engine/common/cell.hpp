#pragma once
// A single-thread shared cell: shared ownership of one value that is borrowed for
// reading or writing. Borrowing for writing while any other borrow is alive (only
// possible by re-entering from inside a borrow) is a fault, not silent aliasing.

#include <cassert>
#include <memory>
#include <utility>

#include "base/result.hpp"

namespace tavorin {

template <class T>
class Shared {
  struct Box {
    template <class... A>
    explicit Box(A&&... args) : value(std::forward<A>(args)...) {}
    T value;
    int borrows = 0;  // > 0 readers, -1 one writer
  };

 public:
  class Ref {
   public:
    explicit Ref(Box* box) : box_(box) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { --box_->borrows; }
    const T& operator*() const { return box_->value; }
    const T* operator->() const { return &box_->value; }

   private:
    Box* box_;
  };

  class RefMut {
   public:
    explicit RefMut(Box* box) : box_(box) {}
    RefMut(const RefMut&) = delete;
    RefMut& operator=(const RefMut&) = delete;
    ~RefMut() { box_->borrows = 0; }
    T& operator*() const { return box_->value; }
    T* operator->() const { return &box_->value; }

   private:
    Box* box_;
  };

  Shared() = default;

  template <class... A>
  static Shared make(A&&... args) {
    Shared cell;
    cell.box_ = std::make_shared<Box>(std::forward<A>(args)...);
    return cell;
  }

  explicit operator bool() const { return box_ != nullptr; }
  long use_count() const { return box_.use_count(); }
  bool same_as(const Shared& other) const { return box_ == other.box_; }
  void reset() { box_.reset(); }

  Ref borrow() const {
    check_present();
    if (box_->borrows < 0) throw Fault("a shared cell was borrowed while it was being changed");
    ++box_->borrows;
    return Ref(box_.get());
  }

  RefMut borrow_mut() const {
    check_present();
    if (box_->borrows != 0) throw Fault("a shared cell was changed while it was borrowed");
    box_->borrows = -1;
    return RefMut(box_.get());
  }

 private:
  void check_present() const {
    if (!box_) throw Fault("an empty shared cell was borrowed");
  }

  std::shared_ptr<Box> box_;
};

}  // namespace tavorin
