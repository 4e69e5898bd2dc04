#pragma once
// The engine's one placement transform: three basis vectors (x axis, y axis, z axis,
// each x, y, z) then the translation, twelve floats in this order wherever a transform
// is stored or handed on (levels, props, placements, render instances). A local point
// p lands at p.x * x axis + p.y * y axis + p.z * z axis + translation.

#include <array>
#include <cstddef>

#include "common/vec3.hpp"

namespace tavorin {

struct Transform {
  std::array<float, 12> m{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

  float& operator[](size_t i) { return m[i]; }
  const float& operator[](size_t i) const { return m[i]; }
  float* data() { return m.data(); }
  const float* data() const { return m.data(); }
  auto begin() { return m.begin(); }
  auto end() { return m.end(); }
  auto begin() const { return m.begin(); }
  auto end() const { return m.end(); }
  static constexpr size_t size() { return 12; }

  // Basis vector 0 (x), 1 (y) or 2 (z).
  Vec3 axis(size_t i) const { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }
  Vec3 translation() const { return {m[9], m[10], m[11]}; }
  void set_axis(size_t i, const Vec3& v) {
    for (size_t k = 0; k < 3; ++k) m[3 * i + k] = v[k];
  }
  void set_translation(const Vec3& v) {
    for (size_t k = 0; k < 3; ++k) m[9 + k] = v[k];
  }

  friend bool operator==(const Transform&, const Transform&) = default;
};
static_assert(sizeof(Transform) == 12 * sizeof(float));

inline constexpr Transform identity_transform{};

// The transform with the given basis vectors and translation.
Transform make_transform(const Vec3& x_axis, const Vec3& y_axis,
                         const Vec3& z_axis, const Vec3& translation);

inline Vec3 transform_point(const Transform& t, const Vec3& p) {
  return {p[0] * t[0] + p[1] * t[3] + p[2] * t[6] + t[9], p[0] * t[1] + p[1] * t[4] + p[2] * t[7] + t[10],
          p[0] * t[2] + p[1] * t[5] + p[2] * t[8] + t[11]};
}

// `first` then `second`: the transform that applies `first` and then `second`.
Transform transform_then(const Transform& first, const Transform& second);

}  // namespace tavorin
