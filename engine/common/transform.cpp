/*
 * Builds placement transforms from their parts and folds two into one, so a chain of placements
 * costs one transform per point.
 */
#include "common/transform.hpp"

namespace tavorin {

Transform make_transform(const Vec3& x_axis, const Vec3& y_axis,
                         const Vec3& z_axis, const Vec3& translation) {
  Transform t;
  t.set_axis(0, x_axis);
  t.set_axis(1, y_axis);
  t.set_axis(2, z_axis);
  t.set_translation(translation);
  return t;
}

Transform transform_then(const Transform& first, const Transform& second) {
  Transform out;
  for (size_t a = 0; a < 3; ++a) {
    for (size_t i = 0; i < 3; ++i) {
      out[3 * a + i] = first[3 * a] * second[i] + first[3 * a + 1] * second[3 + i] + first[3 * a + 2] * second[6 + i];
    }
  }
  // Only the origin takes second's translation; the axes above are directions and must not shift.
  out.set_translation(transform_point(second, first.translation()));
  return out;
}

}  // namespace tavorin
