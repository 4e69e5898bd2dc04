#pragma once
// Reading numbers out of untrusted bytes: the bounded little-endian cursor that every
// file reader takes, and sums that cannot wrap.

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

namespace tavorin {

// Files are little-endian, as is every machine the engine runs on, so numbers are
// copied out of them as they are.
static_assert(std::endian::native == std::endian::little);

// a + b, or the largest value when the sum would wrap. Sizes and offsets from a file
// are added this way, so a crafted value can never wrap around to a small one.
constexpr uint64_t add_saturated(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// a * b, or the largest value when the product would wrap.
constexpr uint64_t multiply_saturated(uint64_t a, uint64_t b) {
  return b != 0 && a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max() : a * b;
}

// A bounded little-endian read position over borrowed bytes. Every read takes bytes at
// the position and advances it; a read that would pass the end fails and leaves the
// position where it was.
class ByteCursor {
 public:
  ByteCursor() = default;
  explicit ByteCursor(std::span<const uint8_t> bytes, uint64_t position = 0)
      : bytes_(bytes), position_(position) {}

  std::span<const uint8_t> bytes() const { return bytes_; }
  uint64_t size() const { return bytes_.size(); }
  uint64_t position() const { return position_; }
  uint64_t remaining() const { return position_ < bytes_.size() ? bytes_.size() - position_ : 0; }

  // Moves to an absolute position; a position beyond the end fails.
  bool seek(uint64_t position) {
    if (position > bytes_.size()) return false;
    position_ = position;
    return true;
  }
  bool skip(uint64_t count) {
    if (count > remaining()) return false;
    position_ += count;
    return true;
  }
  // Skips `count` bytes, stopping at the end when fewer are left: for fields that are
  // stepped over without a bounds test, so that the next read finds the end.
  void skip_or_end(uint64_t count) { position_ += count < remaining() ? count : remaining(); }

  std::optional<std::span<const uint8_t>> read_bytes(uint64_t count) {
    if (count > remaining()) return std::nullopt;
    auto out = bytes_.subspan(position_, count);
    position_ += count;
    return out;
  }

  std::optional<uint8_t> read_u8() { return read_number<uint8_t>(); }
  std::optional<int8_t> read_i8() { return read_number<int8_t>(); }
  std::optional<uint16_t> read_u16() { return read_number<uint16_t>(); }
  std::optional<uint32_t> read_u32() { return read_number<uint32_t>(); }
  std::optional<int32_t> read_i32() { return read_number<int32_t>(); }
  std::optional<uint64_t> read_u64() { return read_number<uint64_t>(); }
  std::optional<int64_t> read_i64() { return read_number<int64_t>(); }
  std::optional<float> read_f32() { return read_number<float>(); }

 private:
  template <class T>
  std::optional<T> read_number() {
    if (sizeof(T) > remaining()) return std::nullopt;
    T value;
    std::memcpy(&value, bytes_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    return value;
  }

  std::span<const uint8_t> bytes_;
  uint64_t position_ = 0;
};

// The little-endian number at `p`, unchecked: for loops over elements whose bytes were
// bounded as a whole before the loop.
template <class T>
T load_le(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

}  // namespace tavorin
