#pragma once
// A text that keeps up to 30 bytes inside itself and only a longer one on the heap: for
// the ids that every actor of a match snapshot carries (outfit, pickaxe, glider, held
// item). Those often run past the standard string's 15-byte inline buffer (as
// "AthenaPickaxe:DefaultPickaxe" does), and snapshots are read 20 to 30 times a second
// and copied each frame, so as standard strings they would cost an allocation per id
// each time.
//
// Same size as a standard string. Read-only apart from whole assignment; reads as a
// std::string_view.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tavorin {

class ShortText {
 public:
  static constexpr std::size_t inline_capacity = 30;

  ShortText() noexcept { chars_[0] = '\0'; }
  ShortText(std::string_view text) {  // NOLINT: converts like a string
    const std::size_t n = text.size();
    if (n <= inline_capacity) {
      if (n != 0) std::memcpy(chars_, text.data(), n);
      chars_[n] = '\0';
      size_ = static_cast<std::uint8_t>(n);
    } else {
      assign(text);
    }
  }
  ShortText(const char* text) : ShortText(std::string_view(text)) {}  // NOLINT
  ShortText(const std::string& text) : ShortText(std::string_view(text)) {}  // NOLINT
  ShortText(const ShortText& other) {
    if (other.on_heap()) {
      assign(other.view());
    } else {
      std::memcpy(chars_, other.chars_, sizeof chars_);
      size_ = other.size_;
    }
  }
  ShortText(ShortText&& other) noexcept { take(other); }
  ShortText& operator=(const ShortText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  ShortText& operator=(ShortText&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ShortText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  ~ShortText() { release(); }

  const char* data() const noexcept { return on_heap() ? heap().data : chars_; }
  std::size_t size() const noexcept { return on_heap() ? heap().size : size_; }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as a view
  std::string str() const { return std::string(view()); }

  // Replaces the text, which may be a part of this one. A text that fits inline goes
  // inline; a longer one reuses the heap block when that is large enough.
  void assign(std::string_view text) {
    const std::size_t n = text.size();
    const Heap old = on_heap() ? heap() : Heap{};
    if (n <= inline_capacity) {
      if (n != 0) std::memmove(chars_, text.data(), n);
      chars_[n] = '\0';
      size_ = static_cast<std::uint8_t>(n);
      delete[] old.data;
      return;
    }
    if (n > std::uint32_t(-1)) throw std::length_error("a short text of more than 4 GiB");
    if (old.data != nullptr && old.capacity >= n) {
      std::memmove(old.data, text.data(), n);
      set_heap({old.data, static_cast<std::uint32_t>(n), old.capacity});
      return;
    }
    char* block = new char[n];
    std::memcpy(block, text.data(), n);
    delete[] old.data;
    set_heap({block, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n)});
  }

  friend bool operator==(const ShortText& a, const ShortText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const ShortText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const ShortText& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const ShortText& a, const std::string& b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const ShortText& a, const ShortText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const ShortText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::ostream& operator<<(std::ostream& out, const ShortText& text) { return out << text.view(); }

 private:
  static constexpr std::uint8_t heap_mark = 0xFF;

  // A longer text's block, kept in the bytes of the inline text.
  struct Heap {
    char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
  };
  static_assert(sizeof(Heap) <= inline_capacity);

  bool on_heap() const noexcept { return size_ == heap_mark; }
  Heap heap() const noexcept {
    Heap h;
    std::memcpy(&h, chars_, sizeof h);
    return h;
  }
  void set_heap(const Heap& h) noexcept {
    std::memcpy(chars_, &h, sizeof h);
    size_ = heap_mark;
  }
  void release() noexcept {
    if (on_heap()) delete[] heap().data;
    size_ = 0;
    chars_[0] = '\0';
  }
  // Moves `other`'s text here (this holds nothing) and leaves `other` empty.
  void take(ShortText& other) noexcept {
    std::memcpy(chars_, other.chars_, sizeof chars_);
    size_ = other.size_;
    other.size_ = 0;
    other.chars_[0] = '\0';
  }

  alignas(char*) char chars_[inline_capacity + 1];  // the text and a zero, or a `Heap`
  std::uint8_t size_ = 0;                          // the inline length, or `heap_mark`
};

static_assert(sizeof(ShortText) == 32);

}  // namespace tavorin
