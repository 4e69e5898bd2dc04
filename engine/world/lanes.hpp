#pragma once
// Four f32 lanes (the GNU vector extension, which both of our compilers have): the
// collision code tests four boxes or four triangles at once, each lane with the same
// IEEE operations as a one-at-a-time test.

#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace tavorin::world {

typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t LaneMask __attribute__((vector_size(16)));

inline Lanes load_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline Lanes splat(float x) { return Lanes{x, x, x, x}; }
inline Lanes lane_min(Lanes a, Lanes b) { return a < b ? a : b; }
inline Lanes lane_max(Lanes a, Lanes b) { return a > b ? a : b; }

// Bit i set when lane i of the mask is.
inline int lane_bits(LaneMask m) {
#if defined(__SSE__)
  return _mm_movemask_ps((__m128)m);
#else
  return (m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8);
#endif
}

}  // namespace tavorin::world
