#pragma once
// Number conversions of the world code that saturate instead of being undefined, for
// the heights, cells and bounds computed from outside data.

#include <cmath>
#include <cstdint>
#include <limits>

namespace tavorin::world {

// A float as an unsigned count: negatives and not-a-number give 0, values past the
// range its largest value.
inline uint32_t saturating_u32(float value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// floor(value) as a signed 32-bit number, saturating; not-a-number gives 0.
inline int32_t saturating_floor_i32(double value) {
  if (std::isnan(value)) return 0;
  const double f = std::floor(value);
  if (f <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (f >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f);
}

// A double as an f32, overflowing to an infinity.
inline float narrow_to_f32(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (value > largest) return std::numeric_limits<float>::infinity();
  if (value < -largest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace tavorin::world
