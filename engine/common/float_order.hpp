#pragma once
// The order that sorts and priorities of floats follow, so that they stay defined
// whatever the values: streaming priorities, distances and the lobby sequence's keys.

#include <bit>
#include <cmath>
#include <cstdint>

namespace tavorin {

// The total order of 32-bit floats with every NaN last: -infinity .. -0, +0 ..
// +infinity, NaN. A strict weak ordering.
inline bool float_order_less(float a, float b) {
  const bool a_nan = std::isnan(a), b_nan = std::isnan(b);
  if (a_nan || b_nan) return !a_nan;
  // Sign-magnitude bits to two's complement order: negative values flipped.
  auto key = [](float v) {
    const int32_t bits = std::bit_cast<int32_t>(v);
    return bits < 0 ? int32_t(bits ^ 0x7fffffff) : bits;
  };
  return key(a) < key(b);
}

}  // namespace tavorin
