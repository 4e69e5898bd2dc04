/*
 * Runs one linear scan over the candidate points, rejecting by distance first and by angle second,
 * and keeps the closest survivor. The assist then turns that point into a unit vector from the
 * origin. Nothing is kept between calls.
 */
#include "player/aim_assist.hpp"

#include <cmath>

namespace tavorin::player {

std::optional<Vec3> find_target_in_cone(Vec3 o, Vec3 d, std::span<const Vec3> points, float range,
                                         float half_angle) {
  const float dl = length(d);
  // The negated comparisons also stop NaN here, and the length test keeps the division below
  // finite.
  if (!(range > 0) || !(dl > 1.1920929e-7f) || points.empty()) return std::nullopt;
  const float c = std::cos(half_angle * radians_per_degree);
  const Vec3 n = scale(d, 1 / dl);
  std::optional<Vec3> best;
  float best_r = 0;
  for (const Vec3& p : points) {
    const Vec3 to = sub(p, o);
    const float r = length(to);
    if (!(r > 1.1920929e-7f) || !(r <= range)) continue;
    // Comparing cosines avoids an arc cosine: 15 degrees gives a limit of about 0.966.
    if (!(dot(n, to) / r >= c)) continue;
    if (!best || r < best_r) {
      best = p;
      best_r = r;
    }
  }
  return best;
}

Vec3 assisted_direction(Vec3 origin, Vec3 direction, std::span<const Vec3> points, float range) {
  const auto target = find_target_in_cone(origin, direction, points, range, aim_assist_half_angle);
  if (!target) return direction;
  // The cone's search only picks points away from the origin, so the length is not 0.
  const Vec3 to = sub(*target, origin);
  return scale(to, 1 / length(to));
}

}  // namespace tavorin::player
