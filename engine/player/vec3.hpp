#pragma once
// The small vector helpers and angle factors that the match rules share.

#include <cmath>

#include "player/player.hpp"
#include "world/terrain.hpp"

namespace tavorin::match {

constexpr float radians_per_degree = 0.017453292f;
constexpr float degrees_per_radian = 57.29578f;
constexpr float two_pi = 6.28318530717958647692f;

inline float dot(Vec3f a, Vec3f b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length(Vec3f a) { return std::sqrt(dot(a, a)); }
inline bool finite(Vec3f v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
// The same point as the collision world's record.
inline world::Point3 point(Vec3f v) { return {v[0], v[1], v[2]}; }

}  // namespace tavorin::match
