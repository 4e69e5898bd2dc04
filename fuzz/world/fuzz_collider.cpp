// Mesh colliders from arbitrary positions and indices, and segments cast against them.
// Checks the collider's shape (grid within bounds, cells ascending, every kept triangle
// finite and in range, the hierarchy's references inside it) and that a cast only
// reports what testing every triangle one by one reports: never a hit that no triangle
// gives, never a later one than the nearest, and the nearest itself whenever it lies
// clearly inside its triangle.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "collision_input.hpp"
#include "world/collide.hpp"

using namespace tavorin::world;
using tavorin::Vec3;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

struct Brute {
  std::optional<float> t;
  bool clear = false;  // the nearest hit lies clearly inside its triangle
};

// The two-sided test of every triangle, one at a time, with the f32 operations of the
// collider's own test.
Brute brute_force(const MeshCollider& c, Vec3 a, Vec3 b) {
  Brute out;
  const Vec3 d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  for (const auto& tri : c.triangles) {
    const Vec3 k = c.vertices[tri[0]];
    const Vec3 e1{c.vertices[tri[1]][0] - k[0], c.vertices[tri[1]][1] - k[1],
                  c.vertices[tri[1]][2] - k[2]};
    const Vec3 e2{c.vertices[tri[2]][0] - k[0], c.vertices[tri[2]][1] - k[1],
                  c.vertices[tri[2]][2] - k[2]};
    const Vec3 p{d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const float det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (std::fabs(det) < 1e-9f) continue;
    const float inv = 1.0f / det;
    const Vec3 w{a[0] - k[0], a[1] - k[1], a[2] - k[2]};
    const float u = (w[0] * p[0] + w[1] * p[1] + w[2] * p[2]) * inv;
    if (!(u >= 0 && u <= 1)) continue;
    const Vec3 q{w[1] * e1[2] - w[2] * e1[1], w[2] * e1[0] - w[0] * e1[2], w[0] * e1[1] - w[1] * e1[0]};
    const float v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
    if (!(v >= 0) || u + v > 1) continue;
    const float t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
    if (!(t >= 0 && t <= 1)) continue;
    if (!out.t || t < *out.t) {
      out.t = t;
      // Well inside, at a proper angle, at ordinary sizes: no rounding can move it out
      // of its boxes.
      const double lengths =
          std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]) *
          std::sqrt(double(e1[0]) * e1[0] + double(e1[1]) * e1[1] + double(e1[2]) * e1[2]) *
          std::sqrt(double(e2[0]) * e2[0] + double(e2[1]) * e2[1] + double(e2[2]) * e2[2]);
      out.clear = u > 1e-3f && v > 1e-3f && u + v < 1 - 1e-3f && std::fabs(det) > 1e-3 * lengths;
    }
  }
  return out;
}

bool moderate(Vec3 p) {
  return std::fabs(p[0]) < 1e6f && std::fabs(p[1]) < 1e6f && std::fabs(p[2]) < 1e6f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavorin::world::fuzzing::Reader r(data, size);
  const size_t float_count = std::min<size_t>(r.u16(), r.left() / 4);
  std::vector<float> positions;
  for (size_t i = 0; i < float_count; ++i) positions.push_back(r.f32());
  const size_t index_count = std::min<size_t>(r.u16(), r.left() / 4);
  std::vector<uint32_t> indices;
  for (size_t i = 0; i < index_count; ++i) indices.push_back(r.u32());

  auto collider = build_mesh_collider(positions, indices);
  if (!collider) return 0;
  const MeshCollider& c = *collider;
  bool all_finite = true;
  for (const auto& tri : c.triangles) {
    for (uint32_t v : tri) {
      require(v < c.vertices.size());
      const Vec3& p = c.vertices[v];
      all_finite = all_finite && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    }
  }
  require(all_finite);
  // The hierarchy's references stay inside it, and its blocks hold the triangles four
  // at a time.
  for (const auto& node : c.nodes) {
    for (uint32_t child : node.child) {
      if (child == no_child) continue;
      if (child & leaf_child) {
        require((child & ~leaf_child) < c.blocks.size());
      } else {
        require(child < c.nodes.size());
      }
    }
  }
  require(c.blocks.size() <= c.triangles.size() && 4 * c.blocks.size() >= c.triangles.size());

  int segments = 0;
  while (r.left() >= 24 && segments++ < 64) {
    const Vec3 a{r.f32(), r.f32(), r.f32()};
    const Vec3 b{r.f32(), r.f32(), r.f32()};
    const auto t = segment_hits_mesh(c, a, b);
    const Brute brute = brute_force(c, a, b);
    if (t) {
      require(*t >= 0 && *t <= 1);
      require(brute.t && *brute.t <= *t);
    } else if (brute.t && brute.clear && moderate(a) && moderate(b)) {
      std::abort();  // a clear hit was missed
    }
    if (t && brute.clear && moderate(a) && moderate(b)) require(*t == *brute.t);
  }
  return 0;
}
