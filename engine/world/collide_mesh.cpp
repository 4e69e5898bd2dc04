#include "world/collide.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "world/lanes.hpp"
#include "world/numbers.hpp"

// Mesh colliders: the triangles of one mesh in its own frame, the hierarchy of boxes
// that segment tests walk, and the test itself.

namespace tavorin::world {

namespace {

constexpr float parallel_det = 1e-9f;

// The hierarchy: each node splits its triangles twice (into up to four children) where
// the surface-area heuristic finds the cheapest split among a few planes per axis.
// Below a depth the splits are at the median instead, which quarters the count per
// level, so the depth, and with it the traversal stack, stays bounded for any mesh.
constexpr int traversal_stack = 128;
constexpr int heuristic_depth = 10;
constexpr int split_bins = 12;

struct HierarchyItem {
  float lo[3], hi[3], centre[3];
  uint32_t triangle;
};

class HierarchyBuilder {
 public:
  HierarchyBuilder(MeshCollider& c, std::vector<HierarchyItem>& items, float pad)
      : c_(c), items_(items), pad_(pad) {}

  // Returns the child reference of items[begin, end).
  uint32_t build(size_t begin, size_t end, int depth = 0) {
    if (end - begin <= 4) return leaf(begin, end);
    const uint32_t index = uint32_t(c_.nodes.size());
    c_.nodes.emplace_back();
    size_t groups[4][2];
    int count = 0;
    const bool heuristic = depth < heuristic_depth;
    const size_t mid = split(begin, end, heuristic);
    for (auto [b, e] : {std::pair{begin, mid}, std::pair{mid, end}}) {
      if (e - b <= 4) {
        groups[count][0] = b;
        groups[count][1] = e;
        ++count;
      } else {
        const size_t m = split(b, e, heuristic);
        groups[count][0] = b;
        groups[count][1] = m;
        groups[count + 1][0] = m;
        groups[count + 1][1] = e;
        count += 2;
      }
    }
    BoundsNode node{};
    for (int lane = 0; lane < 4; ++lane) node.child[lane] = no_child;
    for (int g = 0; g < count; ++g) {
      float lo[3], hi[3];
      bounds(groups[g][0], groups[g][1], lo, hi);
      for (int axis = 0; axis < 3; ++axis) {
        node.min[axis][g] = lo[axis];
        node.max[axis][g] = hi[axis];
      }
      node.child[g] = build(groups[g][0], groups[g][1], depth + 1);
    }
    c_.nodes[index] = node;
    return index;
  }

  void bounds(size_t begin, size_t end, float* lo, float* hi) const {
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::numeric_limits<float>::infinity();
      hi[axis] = -std::numeric_limits<float>::infinity();
    }
    for (size_t i = begin; i < end; ++i) {
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(lo[axis], items_[i].lo[axis]);
        hi[axis] = std::max(hi[axis], items_[i].hi[axis]);
      }
    }
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] -= pad_;
      hi[axis] += pad_;
    }
  }

 private:
  struct Bin {
    float lo[3], hi[3];
    size_t count;
    void clear() {
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::numeric_limits<float>::infinity();
        hi[axis] = -std::numeric_limits<float>::infinity();
      }
      count = 0;
    }
    void add(const Bin& other) {
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(lo[axis], other.lo[axis]);
        hi[axis] = std::max(hi[axis], other.hi[axis]);
      }
      count += other.count;
    }
    void add(const HierarchyItem& item) {
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(lo[axis], item.lo[axis]);
        hi[axis] = std::max(hi[axis], item.hi[axis]);
      }
      ++count;
    }
    // Half the box's surface, in double so that vast meshes do not overflow.
    double area() const {
      if (count == 0) return 0;
      const double x = double(hi[0]) - lo[0], y = double(hi[1]) - lo[1], z = double(hi[2]) - lo[2];
      return x * y + y * z + z * x;
    }
  };

  static int bin_of(float centre, float lo, double scale) {
    const double at = (double(centre) - lo) * scale;
    if (!(at > 0)) return 0;
    return at >= split_bins - 1 ? split_bins - 1 : int(at);
  }

  // Splits items[begin, end) into two non-empty runs and returns where the second
  // starts.
  size_t split(size_t begin, size_t end, bool heuristic) {
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    float hi[3] = {-lo[0], -lo[1], -lo[2]};
    for (size_t i = begin; i < end; ++i) {
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(lo[axis], items_[i].centre[axis]);
        hi[axis] = std::max(hi[axis], items_[i].centre[axis]);
      }
    }
    if (heuristic) {
      double best_cost = std::numeric_limits<double>::infinity();
      int best_axis = -1, best_plane = 0;
      for (int axis = 0; axis < 3; ++axis) {
        const double extent = double(hi[axis]) - lo[axis];
        if (!(extent > 0) || !std::isfinite(extent)) continue;
        const double scale = split_bins / extent;
        Bin bins[split_bins];
        for (Bin& bin : bins) bin.clear();
        for (size_t i = begin; i < end; ++i)
          bins[bin_of(items_[i].centre[axis], lo[axis], scale)].add(items_[i]);
        // Right sides from the top down, then left sides from the bottom up.
        double right_area[split_bins];
        size_t right_count[split_bins];
        Bin right;
        right.clear();
        for (int b = split_bins - 1; b > 0; --b) {
          right.add(bins[b]);
          right_area[b] = right.area();
          right_count[b] = right.count;
        }
        Bin left;
        left.clear();
        for (int plane = 1; plane < split_bins; ++plane) {
          left.add(bins[plane - 1]);
          if (left.count == 0 || right_count[plane] == 0) continue;
          const double cost =
              left.area() * double(left.count) + right_area[plane] * double(right_count[plane]);
          if (cost < best_cost) {
            best_cost = cost;
            best_axis = axis;
            best_plane = plane;
          }
        }
      }
      if (best_axis >= 0) {
        const double scale = split_bins / (double(hi[best_axis]) - lo[best_axis]);
        const float origin = lo[best_axis];
        auto middle = std::stable_partition(
            items_.begin() + std::ptrdiff_t(begin), items_.begin() + std::ptrdiff_t(end),
            [&](const HierarchyItem& item) {
              return bin_of(item.centre[best_axis], origin, scale) < best_plane;
            });
        return size_t(middle - items_.begin());
      }
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
      if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    }
    const size_t mid = begin + (end - begin) / 2;
    std::nth_element(items_.begin() + std::ptrdiff_t(begin), items_.begin() + std::ptrdiff_t(mid),
                     items_.begin() + std::ptrdiff_t(end),
                     [axis](const HierarchyItem& x, const HierarchyItem& y) {
                       if (x.centre[axis] != y.centre[axis]) return x.centre[axis] < y.centre[axis];
                       return x.triangle < y.triangle;
                     });
    return mid;
  }

  uint32_t leaf(size_t begin, size_t end) {
    TriangleBlock block{};
    for (size_t i = begin; i < end; ++i) {
      const auto& tri = c_.triangles[items_[i].triangle];
      const Vec3 k = c_.vertices[tri[0]];
      const Vec3 e1 = sub(c_.vertices[tri[1]], k);
      const Vec3 e2 = sub(c_.vertices[tri[2]], k);
      const size_t lane = i - begin;
      const float values[3][3] = {{k[0], k[1], k[2]}, {e1[0], e1[1], e1[2]}, {e2[0], e2[1], e2[2]}};
      for (int axis = 0; axis < 3; ++axis) {
        block.corner[axis][lane] = values[0][axis];
        block.edge1[axis][lane] = values[1][axis];
        block.edge2[axis][lane] = values[2][axis];
      }
    }
    c_.blocks.push_back(block);
    return leaf_child | uint32_t(c_.blocks.size() - 1);
  }

  MeshCollider& c_;
  std::vector<HierarchyItem>& items_;
  float pad_;
};

// The octagon of the triangles' corners in x and y: the box's sides and the support
// lines of x + y and x - y, each pushed out by `pad`. Consecutive support lines meet at
// the octagon's corners (some may coincide).
void octagon_around(MeshCollider& c, float pad) {
  double sum_lo = std::numeric_limits<double>::infinity(), sum_hi = -sum_lo;
  double diff_lo = sum_lo, diff_hi = -sum_lo;
  for (const auto& tri : c.triangles) {
    for (uint32_t v : tri) {
      const double x = c.vertices[v][0], y = c.vertices[v][1];
      sum_lo = std::min(sum_lo, x + y);
      sum_hi = std::max(sum_hi, x + y);
      diff_lo = std::min(diff_lo, x - y);
      diff_hi = std::max(diff_hi, x - y);
    }
  }
  // The diagonal lines move out by pad * sqrt(2) to stay as far out as the sides.
  const double slack = 1.5 * double(pad);
  sum_lo -= slack;
  sum_hi += slack;
  diff_lo -= slack;
  diff_hi += slack;
  const double x0 = c.bounds_min[0], x1 = c.bounds_max[0];
  const double y0 = c.bounds_min[1], y1 = c.bounds_max[1];
  const double corners[8][2] = {
      {x1, x1 - diff_hi}, {x1, sum_hi - x1}, {sum_hi - y1, y1}, {diff_lo + y1, y1},
      {x0, x0 - diff_lo}, {x0, sum_lo - x0}, {sum_lo - y0, y0}, {diff_hi + y0, y0},
  };
  for (int k = 0; k < 8; ++k) {
    c.octagon[k][0] = narrow_to_f32(corners[k][0]);
    c.octagon[k][1] = narrow_to_f32(corners[k][1]);
  }
}

void build_hierarchy(MeshCollider& c) {
  const size_t n = c.triangles.size();
  std::vector<HierarchyItem> items(n);
  float extent = 1;
  for (uint32_t t = 0; t < n; ++t) {
    HierarchyItem& item = items[t];
    item.triangle = t;
    const Vec3& p = c.vertices[c.triangles[t][0]];
    const Vec3& q = c.vertices[c.triangles[t][1]];
    const Vec3& r = c.vertices[c.triangles[t][2]];
    const float xs[3][3] = {{p[0], q[0], r[0]}, {p[1], q[1], r[1]}, {p[2], q[2], r[2]}};
    for (int axis = 0; axis < 3; ++axis) {
      item.lo[axis] = std::min({xs[axis][0], xs[axis][1], xs[axis][2]});
      item.hi[axis] = std::max({xs[axis][0], xs[axis][1], xs[axis][2]});
      item.centre[axis] = item.lo[axis] / 2 + item.hi[axis] / 2;
      extent = std::max({extent, std::fabs(item.lo[axis]), std::fabs(item.hi[axis])});
    }
  }
  // Boxes grow by a hair so that a hit the f32 test finds right on a triangle's edge
  // still lies inside its boxes.
  HierarchyBuilder builder(c, items, 1e-5f * extent);
  builder.bounds(0, n, c.bounds_min, c.bounds_max);
  octagon_around(c, 1e-5f * extent);
  c.nodes.reserve(n / 3 + 1);
  c.blocks.reserve(n / 2 + 1);
  if (n <= 4) {
    // The root is always an inner node: one leaf under it.
    BoundsNode root{};
    for (int lane = 0; lane < 4; ++lane) root.child[lane] = no_child;
    for (int axis = 0; axis < 3; ++axis) {
      root.min[axis][0] = c.bounds_min[axis];
      root.max[axis][0] = c.bounds_max[axis];
    }
    c.nodes.push_back(root);
    c.nodes[0].child[0] = builder.build(0, n);
  } else {
    builder.build(0, n);
  }
  c.nodes.shrink_to_fit();
  c.blocks.shrink_to_fit();
}

// A local segment as the hierarchy's box tests read it.
// A local segment as the hierarchy's tests read it, spread over the lanes once.
struct LaneRay {
  Lanes lo_shift[3];  // origin + slack, subtracted from a box's minimum
  Lanes hi_shift[3];  // slack - origin, added to a box's maximum
  Lanes inverse[3];   // 1 / direction, kept finite so that no test gives not-a-number
  Vec3 a, d;
};

// Which of a node's four boxes the segment enters before `limit`, and where.
inline int enter_boxes(const BoundsNode& node, const LaneRay& ray, float limit, float* t_enter) {
  Lanes t0 = splat(0), t1 = splat(limit);
  for (int axis = 0; axis < 3; ++axis) {
    const Lanes ta = (load_lanes(node.min[axis]) - ray.lo_shift[axis]) * ray.inverse[axis];
    const Lanes tb = (load_lanes(node.max[axis]) + ray.hi_shift[axis]) * ray.inverse[axis];
    t0 = lane_max(t0, lane_min(ta, tb));
    t1 = lane_min(t1, lane_max(ta, tb));
  }
  std::memcpy(t_enter, &t0, sizeof t0);
  return lane_bits(t0 <= t1);
}

// The two-sided Moller-Trumbore test of four triangles at once, each lane computed in
// f32 exactly as the single test would; keeps the smallest t.
inline void test_block(const TriangleBlock& b, const LaneRay& ray, float& best) {
  const Lanes dx = splat(ray.d[0]), dy = splat(ray.d[1]), dz = splat(ray.d[2]);
  const Lanes e1x = load_lanes(b.edge1[0]), e1y = load_lanes(b.edge1[1]),
              e1z = load_lanes(b.edge1[2]);
  const Lanes e2x = load_lanes(b.edge2[0]), e2y = load_lanes(b.edge2[1]),
              e2z = load_lanes(b.edge2[2]);
  const Lanes px = dy * e2z - dz * e2y, py = dz * e2x - dx * e2z, pz = dx * e2y - dy * e2x;
  const Lanes det = e1x * px + e1y * py + e1z * pz;
  const Lanes inv = splat(1.0f) / det;
  const Lanes wx = splat(ray.a[0]) - load_lanes(b.corner[0]);
  const Lanes wy = splat(ray.a[1]) - load_lanes(b.corner[1]);
  const Lanes wz = splat(ray.a[2]) - load_lanes(b.corner[2]);
  const Lanes u = (wx * px + wy * py + wz * pz) * inv;
  const Lanes qx = wy * e1z - wz * e1y, qy = wz * e1x - wx * e1z, qz = wx * e1y - wy * e1x;
  const Lanes v = (dx * qx + dy * qy + dz * qz) * inv;
  const Lanes t = (e2x * qx + e2y * qy + e2z * qz) * inv;
  const Lanes zero = splat(0), one = splat(1);
  // Parallel or degenerate (|det| < 1e-9), outside the triangle, or off the segment;
  // a not-a-number anywhere fails its comparison.
  const LaneMask hit = ((det >= splat(parallel_det)) | (det <= splat(-parallel_det))) &
                       (u >= zero) & (u <= one) & (v >= zero) & (u + v <= one) & (t >= zero) &
                       (t <= one);
  for (int lane = 0; lane < 4; ++lane) {
    if (hit[lane] && t[lane] < best) best = t[lane];
  }
}

}  // namespace

std::optional<MeshCollider> build_mesh_collider(std::span<const float> positions,
                                                std::span<const uint32_t> indices) {
  MeshCollider c;
  const size_t vertex_count = positions.size() / 3;
  c.vertices.reserve(vertex_count);
  for (size_t v = 0; v < vertex_count; ++v) {
    c.vertices.push_back({positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]});
  }
  const size_t index_triples = indices.size() / 3;
  c.triangles.reserve(index_triples);
  for (size_t t = 0; t < index_triples; ++t) {
    std::array<uint32_t, 3> tri{indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
    // Indices are compared with the vertex count itself, never multiplied first: a
    // damaged index times three can wrap around to a valid-looking offset.
    if (tri[0] >= vertex_count || tri[1] >= vertex_count || tri[2] >= vertex_count) continue;
    // A corner that is not finite makes every test of the triangle meaningless, and
    // would stretch the boxes to nothing.
    if (!finite(c.vertices[tri[0]]) || !finite(c.vertices[tri[1]]) || !finite(c.vertices[tri[2]])) {
      continue;
    }
    c.triangles.push_back(tri);
  }
  if (c.triangles.empty()) return std::nullopt;
  c.triangles.shrink_to_fit();

  // The radius over the finite vertices, also those no triangle uses.
  double farthest_squared = 0;
  for (const Vec3& v : c.vertices) {
    if (!finite(v)) continue;
    // In double: a vertex beyond ~1.8e19 units would overflow its square in f32.
    double squared = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
    farthest_squared = std::max(farthest_squared, squared);
  }
  c.radius = narrow_to_f32(std::sqrt(farthest_squared));
  build_hierarchy(c);
  return c;
}

// The nearest hit of the local segment a -> b, walking the hierarchy nearest box first
// and skipping boxes that start beyond the best hit so far: a triangle that the
// segment meets holds the meeting point in its box, so no hit is passed over.
std::optional<float> segment_hits_mesh(const MeshCollider& c, Vec3 a, Vec3 b) {
  return segment_hits_mesh(c, a, b, 1);
}

std::optional<float> segment_hits_mesh(const MeshCollider& c, Vec3 a, Vec3 b, float bound) {
  // A point that is not finite makes every triangle test not-a-number: no hit.
  if (!finite(a) || !finite(b) || c.nodes.empty()) return std::nullopt;
  LaneRay ray;
  ray.a = a;
  ray.d = sub(b, a);
  // Far from the mesh, f32 blurs where the segment runs by more than the boxes' pad.
  const float slack = 2e-6f * std::max({std::fabs(a[0]), std::fabs(a[1]), std::fabs(a[2]),
                                        std::fabs(b[0]), std::fabs(b[1]), std::fabs(b[2])});
  const float origin[3] = {a[0], a[1], a[2]};
  const float direction[3] = {ray.d[0], ray.d[1], ray.d[2]};
  for (int axis = 0; axis < 3; ++axis) {
    float inverse = std::clamp(1.0f / direction[axis], -1e30f, 1e30f);
    if (direction[axis] == 0) inverse = std::signbit(direction[axis]) ? -1e30f : 1e30f;
    ray.inverse[axis] = splat(inverse);
    ray.lo_shift[axis] = splat(origin[axis] + slack);
    ray.hi_shift[axis] = splat(slack - origin[axis]);
  }
  constexpr float none = std::numeric_limits<float>::infinity();
  float best = none;
  // Boxes entered beyond the best hit so far, or beyond the caller's bound, are skipped;
  // the margin keeps a hit at exactly that fraction.
  bound = std::min(bound, 1.0f);
  auto limit = [&] { return std::min(best, bound) * (1 + 1e-6f) + 1e-6f; };

  struct Pending {
    uint32_t child;
    float t_enter;
  };
  Pending stack[traversal_stack];
  int top = 0;
  stack[top++] = {0, 0};
  while (top > 0) {
    const Pending next = stack[--top];
    // A box pushed before the best hit improved may now start beyond it.
    if (next.t_enter > limit()) continue;
    if (next.child & leaf_child) {
      test_block(c.blocks[next.child & ~leaf_child], ray, best);
      continue;
    }
    const BoundsNode& node = c.nodes[next.child];
    float t_enter[4];
    const int mask = enter_boxes(node, ray, limit(), t_enter);
    // Push the entered children farthest first, so the nearest is walked first.
    Pending entered[4];
    int n = 0;
    for (int lane = 0; lane < 4; ++lane) {
      if ((mask >> lane & 1) && node.child[lane] != no_child)
        entered[n++] = {node.child[lane], t_enter[lane]};
    }
    for (int i = 1; i < n; ++i) {  // at most four: an insertion sort, farthest first
      for (int j = i; j > 0 && entered[j - 1].t_enter < entered[j].t_enter; --j)
        std::swap(entered[j - 1], entered[j]);
    }
    for (int i = 0; i < n; ++i) stack[top++] = entered[i];
  }
  if (best == none) return std::nullopt;
  return best;
}

}  // namespace tavorin::world
