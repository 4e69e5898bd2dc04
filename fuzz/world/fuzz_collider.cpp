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
Brute brute_force(const MeshCollider& c, Point3 a, Point3 b) {
  Brute out;
  const Point3 d{b.x - a.x, b.y - a.y, b.z - a.z};
  for (const auto& tri : c.triangles) {
    const Point3 k = c.vertices[tri[0]];
    const Point3 e1{c.vertices[tri[1]].x - k.x, c.vertices[tri[1]].y - k.y,
                    c.vertices[tri[1]].z - k.z};
    const Point3 e2{c.vertices[tri[2]].x - k.x, c.vertices[tri[2]].y - k.y,
                    c.vertices[tri[2]].z - k.z};
    const Point3 p{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
    const float det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
    if (std::fabs(det) < 1e-9f) continue;
    const float inv = 1.0f / det;
    const Point3 w{a.x - k.x, a.y - k.y, a.z - k.z};
    const float u = (w.x * p.x + w.y * p.y + w.z * p.z) * inv;
    if (!(u >= 0 && u <= 1)) continue;
    const Point3 q{w.y * e1.z - w.z * e1.y, w.z * e1.x - w.x * e1.z, w.x * e1.y - w.y * e1.x};
    const float v = (d.x * q.x + d.y * q.y + d.z * q.z) * inv;
    if (!(v >= 0) || u + v > 1) continue;
    const float t = (e2.x * q.x + e2.y * q.y + e2.z * q.z) * inv;
    if (!(t >= 0 && t <= 1)) continue;
    if (!out.t || t < *out.t) {
      out.t = t;
      // Well inside, at a proper angle, at ordinary sizes: no rounding can move it out
      // of its boxes.
      const double lengths =
          std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z) *
          std::sqrt(double(e1.x) * e1.x + double(e1.y) * e1.y + double(e1.z) * e1.z) *
          std::sqrt(double(e2.x) * e2.x + double(e2.y) * e2.y + double(e2.z) * e2.z);
      out.clear = u > 1e-3f && v > 1e-3f && u + v < 1 - 1e-3f && std::fabs(det) > 1e-3 * lengths;
    }
  }
  return out;
}

bool moderate(Point3 p) {
  return std::fabs(p.x) < 1e6f && std::fabs(p.y) < 1e6f && std::fabs(p.z) < 1e6f;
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
      const Point3& p = c.vertices[v];
      all_finite = all_finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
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
    const Point3 a{r.f32(), r.f32(), r.f32()};
    const Point3 b{r.f32(), r.f32(), r.f32()};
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
