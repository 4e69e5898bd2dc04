#pragma once
// The engine's 3-vector: x, y, z as three floats, the one spelling for points and
// directions in every subsystem (wire records and GPU uniforms store the same array, so
// it keeps their layout), with the angle factors and the small helpers that go with it.
// The helpers add x, y, z in that order so that every caller rounds alike.

#include <array>
#include <cmath>

namespace tavorin {

using Vec3 = std::array<float, 3>;

inline constexpr float radians_per_degree = 0.017453292f;
inline constexpr float degrees_per_radian = 57.29578f;
inline constexpr float two_pi = 6.28318530717958647692f;

// The sum, the difference and the multiple, component by component.
inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(const Vec3& a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }

// The cross product a × b.
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// a.x·b.x + a.y·b.y + a.z·b.z, summed left to right.
inline float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
inline bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace tavorin
