#include "world/collide.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "common/result.hpp"

namespace tavorin::world {

namespace {

constexpr float grid_divisions = 48;  // so at most 49 cells along the longer side
constexpr uint32_t max_grid_cells_per_axis = 49;
constexpr float min_grid_cell_size = 30;
// Binned triangles may take at most this many cell entries each on average; past it
// the widest triangles go on the list that every query tests.
constexpr uint64_t cell_entries_per_triangle = 64;
constexpr float parallel_det = 1e-9f;
constexpr double singular_det = 1e-12;
constexpr float probe_reach = 4096;

bool finite(Point3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

Point3 sub(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }


// Float-to-count conversion that saturates; not-a-number and negatives give 0.
uint32_t saturating_count(float value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// floor(value) as a signed 32-bit number, saturating; not-a-number gives 0.
int32_t saturating_floor_i32(double value) {
  if (std::isnan(value)) return 0;
  double f = std::floor(value);
  if (f <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (f >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f);
}

// A double narrowed to f32, overflowing to an infinity instead of being undefined.
float narrow(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (value > largest) return std::numeric_limits<float>::infinity();
  if (value < -largest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The grid cell of a local coordinate, clamped into 0..count-1.
uint32_t grid_index(float coordinate, float grid_min, float cell_size, uint32_t count) {
  return std::min(saturating_count(std::floor((coordinate - grid_min) / cell_size)), count - 1);
}

struct TriangleCells {
  uint8_t x0, y0, x1, y1;
  uint32_t entries() const { return uint32_t(x1 - x0 + 1) * uint32_t(y1 - y0 + 1); }
};

void bin_triangles(MeshCollider& c) {
  const size_t triangle_count = c.triangles.size();
  std::vector<TriangleCells> ranges;
  ranges.reserve(triangle_count);
  uint64_t entries = 0;
  for (const auto& tri : c.triangles) {
    const Point3& p = c.vertices[tri[0]];
    const Point3& q = c.vertices[tri[1]];
    const Point3& r = c.vertices[tri[2]];
    float min_x = std::min({p.x, q.x, r.x}), max_x = std::max({p.x, q.x, r.x});
    float min_y = std::min({p.y, q.y, r.y}), max_y = std::max({p.y, q.y, r.y});
    TriangleCells cells{
        static_cast<uint8_t>(grid_index(min_x, c.grid_min_x, c.cell_size, c.columns)),
        static_cast<uint8_t>(grid_index(min_y, c.grid_min_y, c.cell_size, c.rows)),
        static_cast<uint8_t>(grid_index(max_x, c.grid_min_x, c.cell_size, c.columns)),
        static_cast<uint8_t>(grid_index(max_y, c.grid_min_y, c.cell_size, c.rows))};
    ranges.push_back(cells);
    entries += cells.entries();
  }

  // A mesh of long slivers would put up to 2,401 entries per triangle into the cells.
  // Keep the cells near the mesh's own size: the widest triangles move to the list that
  // every query tests, which finds the same hits since the nearest one wins anyway.
  std::vector<bool> wide(triangle_count, false);
  const uint64_t budget = cell_entries_per_triangle * triangle_count;
  if (entries > budget) {
    std::vector<uint32_t> order(triangle_count);
    for (uint32_t i = 0; i < triangle_count; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return ranges[a].entries() > ranges[b].entries();
    });
    for (uint32_t t : order) {
      if (entries <= budget) break;
      wide[t] = true;
      entries -= ranges[t].entries();
    }
    for (uint32_t t = 0; t < triangle_count; ++t) {
      if (wide[t]) c.wide_triangles.push_back(t);
    }
  }

  const size_t cell_count = size_t(c.columns) * c.rows;
  c.cell_start.assign(cell_count + 1, 0);
  for (uint32_t t = 0; t < triangle_count; ++t) {
    if (wide[t]) continue;
    const auto& r = ranges[t];
    for (uint32_t j = r.y0; j <= r.y1; ++j) {
      for (uint32_t i = r.x0; i <= r.x1; ++i) ++c.cell_start[size_t(j) * c.columns + i + 1];
    }
  }
  for (size_t k = 0; k < cell_count; ++k) c.cell_start[k + 1] += c.cell_start[k];
  c.cell_triangles.resize(c.cell_start[cell_count]);
  std::vector<uint32_t> fill(c.cell_start.begin(), c.cell_start.end() - 1);
  for (uint32_t t = 0; t < triangle_count; ++t) {
    if (wide[t]) continue;
    const auto& r = ranges[t];
    for (uint32_t j = r.y0; j <= r.y1; ++j) {
      for (uint32_t i = r.x0; i <= r.x1; ++i) c.cell_triangles[fill[size_t(j) * c.columns + i]++] = t;
    }
  }
}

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

  static int bin_of(float centre, float lo, float scale) {
    return std::clamp(int((double(centre) - lo) * scale), 0, split_bins - 1);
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
        for (size_t i = begin; i < end; ++i) bins[bin_of(items_[i].centre[axis], lo[axis], scale)].add(items_[i]);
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
          const double cost = left.area() * double(left.count) + right_area[plane] * double(right_count[plane]);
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
            [&](const HierarchyItem& item) { return bin_of(item.centre[best_axis], origin, scale) < best_plane; });
        return size_t(middle - items_.begin());
      }
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
      if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    }
    const size_t mid = begin + (end - begin) / 2;
    std::nth_element(items_.begin() + std::ptrdiff_t(begin), items_.begin() + std::ptrdiff_t(mid),
                     items_.begin() + std::ptrdiff_t(end), [axis](const HierarchyItem& x, const HierarchyItem& y) {
                       if (x.centre[axis] != y.centre[axis]) return x.centre[axis] < y.centre[axis];
                       return x.triangle < y.triangle;
                     });
    return mid;
  }

  uint32_t leaf(size_t begin, size_t end) {
    TriangleBlock block{};
    for (size_t i = begin; i < end; ++i) {
      const auto& tri = c_.triangles[items_[i].triangle];
      const Point3 k = c_.vertices[tri[0]];
      const Point3 e1 = sub(c_.vertices[tri[1]], k);
      const Point3 e2 = sub(c_.vertices[tri[2]], k);
      const size_t lane = i - begin;
      const float values[3][3] = {{k.x, k.y, k.z}, {e1.x, e1.y, e1.z}, {e2.x, e2.y, e2.z}};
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

void build_hierarchy(MeshCollider& c) {
  const size_t n = c.triangles.size();
  std::vector<HierarchyItem> items(n);
  float extent = 1;
  for (uint32_t t = 0; t < n; ++t) {
    HierarchyItem& item = items[t];
    item.triangle = t;
    const Point3& p = c.vertices[c.triangles[t][0]];
    const Point3& q = c.vertices[c.triangles[t][1]];
    const Point3& r = c.vertices[c.triangles[t][2]];
    const float xs[3][3] = {{p.x, q.x, r.x}, {p.y, q.y, r.y}, {p.z, q.z, r.z}};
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
// Four f32 lanes (the GNU vector extension, which both of our compilers have): the
// hierarchy tests four boxes or four triangles at once, each lane with the same IEEE
// operations as the one-at-a-time test.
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

// A local segment as the hierarchy's tests read it, spread over the lanes once.
struct LocalRay {
  Lanes lo_shift[3];  // origin + slack, subtracted from a box's minimum
  Lanes hi_shift[3];  // slack - origin, added to a box's maximum
  Lanes inverse[3];   // 1 / direction, kept finite so that no test gives not-a-number
  Point3 a, d;
};

// Which of a node's four boxes the segment enters before `limit`, and where.
inline int enter_boxes(const BoundsNode& node, const LocalRay& ray, float limit, float* t_enter) {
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
inline void test_block(const TriangleBlock& b, const LocalRay& ray, float& best) {
  const Lanes dx = splat(ray.d.x), dy = splat(ray.d.y), dz = splat(ray.d.z);
  const Lanes e1x = load_lanes(b.edge1[0]), e1y = load_lanes(b.edge1[1]), e1z = load_lanes(b.edge1[2]);
  const Lanes e2x = load_lanes(b.edge2[0]), e2y = load_lanes(b.edge2[1]), e2z = load_lanes(b.edge2[2]);
  const Lanes px = dy * e2z - dz * e2y, py = dz * e2x - dx * e2z, pz = dx * e2y - dy * e2x;
  const Lanes det = e1x * px + e1y * py + e1z * pz;
  const Lanes inv = splat(1.0f) / det;
  const Lanes wx = splat(ray.a.x) - load_lanes(b.corner[0]);
  const Lanes wy = splat(ray.a.y) - load_lanes(b.corner[1]);
  const Lanes wz = splat(ray.a.z) - load_lanes(b.corner[2]);
  const Lanes u = (wx * px + wy * py + wz * pz) * inv;
  const Lanes qx = wy * e1z - wz * e1y, qy = wz * e1x - wx * e1z, qz = wx * e1y - wy * e1x;
  const Lanes v = (dx * qx + dy * qy + dz * qz) * inv;
  const Lanes t = (e2x * qx + e2y * qy + e2z * qz) * inv;
  const Lanes zero = splat(0), one = splat(1);
  // Parallel or degenerate (|det| < 1e-9), outside the triangle, or off the segment;
  // a not-a-number anywhere fails its comparison.
  const LaneMask hit = ((det >= splat(parallel_det)) | (det <= splat(-parallel_det))) & (u >= zero) &
                       (u <= one) & (v >= zero) & (u + v <= one) & (t >= zero) & (t <= one);
  for (int lane = 0; lane < 4; ++lane) {
    if (hit[lane] && t[lane] < best) best = t[lane];
  }
}

// The nearest hit of the local segment a -> b, walking the hierarchy nearest box first
// and skipping boxes that start beyond the best hit so far. Testing the triangles
// whose boxes the segment passes finds the same nearest hit as testing those of the
// grid cells it crosses: a triangle that the segment meets holds the meeting point both
// in its box and in its cells.
std::optional<float> nearest_hit(const MeshCollider& c, Point3 a, Point3 b) {
  // A point that is not finite makes every triangle test not-a-number: no hit.
  if (!finite(a) || !finite(b) || c.nodes.empty()) return std::nullopt;
  LocalRay ray;
  ray.a = a;
  ray.d = sub(b, a);
  // Far from the mesh, f32 blurs where the segment runs by more than the boxes' pad.
  const float slack = 2e-6f * std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), std::fabs(b.x),
                                        std::fabs(b.y), std::fabs(b.z)});
  const float origin[3] = {a.x, a.y, a.z};
  const float direction[3] = {ray.d.x, ray.d.y, ray.d.z};
  for (int axis = 0; axis < 3; ++axis) {
    float inverse = std::clamp(1.0f / direction[axis], -1e30f, 1e30f);
    if (direction[axis] == 0) inverse = std::signbit(direction[axis]) ? -1e30f : 1e30f;
    ray.inverse[axis] = splat(inverse);
    ray.lo_shift[axis] = splat(origin[axis] + slack);
    ray.hi_shift[axis] = splat(slack - origin[axis]);
  }
  constexpr float none = std::numeric_limits<float>::infinity();
  float best = none;
  auto limit = [&] { return std::min(best, 1.0f) * (1 + 1e-6f) + 1e-6f; };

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
      if ((mask >> lane & 1) && node.child[lane] != no_child) entered[n++] = {node.child[lane], t_enter[lane]};
    }
    std::sort(entered, entered + n, [](const Pending& x, const Pending& y) { return x.t_enter > y.t_enter; });
    for (int i = 0; i < n; ++i) stack[top++] = entered[i];
  }
  if (best == none) return std::nullopt;
  return best;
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
    // would stretch the grid to nothing.
    if (!finite(c.vertices[tri[0]]) || !finite(c.vertices[tri[1]]) ||
        !finite(c.vertices[tri[2]])) {
      continue;
    }
    c.triangles.push_back(tri);
  }
  if (c.triangles.empty()) return std::nullopt;
  c.triangles.shrink_to_fit();

  // Box and radius over the finite vertices, also those no triangle uses.
  constexpr float inf = std::numeric_limits<float>::infinity();
  float min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
  double farthest_squared = 0;
  for (const Point3& v : c.vertices) {
    if (!finite(v)) continue;
    min_x = std::min(min_x, v.x);
    max_x = std::max(max_x, v.x);
    min_y = std::min(min_y, v.y);
    max_y = std::max(max_y, v.y);
    // In double: a vertex beyond ~1.8e19 units would overflow its square in f32.
    double squared = double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
    farthest_squared = std::max(farthest_squared, squared);
  }
  c.grid_min_x = min_x;
  c.grid_min_y = min_y;
  const float width = max_x - min_x;   // may overflow to infinity for a vast mesh
  const float height = max_y - min_y;
  c.cell_size = std::max(std::max(width, height) / grid_divisions, min_grid_cell_size);
  c.columns = std::min(saturating_count(std::floor(width / c.cell_size)) + 1, max_grid_cells_per_axis);
  c.rows = std::min(saturating_count(std::floor(height / c.cell_size)) + 1, max_grid_cells_per_axis);
  c.radius = narrow(std::sqrt(farthest_squared));
  bin_triangles(c);
  build_hierarchy(c);
  return c;
}

std::optional<float> segment_hits_mesh(const MeshCollider& collider, Point3 a, Point3 b) {
  return nearest_hit(collider, a, b);
}

// ---------------------------------------------------------------------------------------
// Transforms

std::optional<Transform> invert_affine(const Transform& m) {
  const double a[3] = {m[0], m[1], m[2]};
  const double b[3] = {m[3], m[4], m[5]};
  const double c[3] = {m[6], m[7], m[8]};
  auto cross3 = [](const double* u, const double* v, double* out) {
    out[0] = u[1] * v[2] - u[2] * v[1];
    out[1] = u[2] * v[0] - u[0] * v[2];
    out[2] = u[0] * v[1] - u[1] * v[0];
  };
  double bc[3], ca[3], ab[3];
  cross3(b, c, bc);
  cross3(c, a, ca);
  cross3(a, b, ab);
  const double det = a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2];
  if (!(std::fabs(det) >= singular_det)) return std::nullopt;
  // The rows of the inverse matrix are the cross products over the determinant; the
  // transform stores columns.
  const double* rows[3] = {bc, ca, ab};
  const double t[3] = {m[9], m[10], m[11]};
  Transform inverse{};
  for (int r = 0; r < 3; ++r) {
    double row[3] = {rows[r][0] / det, rows[r][1] / det, rows[r][2] / det};
    for (int col = 0; col < 3; ++col) inverse[size_t(3 * col + r)] = narrow(row[col]);
    inverse[size_t(9 + r)] = narrow(-(row[0] * t[0] + row[1] * t[1] + row[2] * t[2]));
  }
  for (float f : inverse) {
    if (!std::isfinite(f)) return std::nullopt;  // an inverse that overflowed is none
  }
  return inverse;
}

Point3 transform_point(const Transform& m, Point3 p) {
  return {p.x * m[0] + p.y * m[3] + p.z * m[6] + m[9],
          p.x * m[1] + p.y * m[4] + p.z * m[7] + m[10],
          p.x * m[2] + p.y * m[5] + p.z * m[8] + m[11]};
}

int32_t world_cell(float coordinate) { return saturating_floor_i32(double(coordinate) / world_cell_units); }

namespace {

// How far a placed mesh can reach from its translation per unit of local distance:
// the root of the largest absolute row sum of BᵀB (B the basis), which bounds the
// basis's largest stretch. For orthogonal axes it is the longest axis; a sheared
// basis reaches further than its longest axis.
double basis_reach(const Transform& m) {
  const double axes[3][3] = {{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}};
  double largest = 0;
  for (int i = 0; i < 3; ++i) {
    double sum = 0;
    for (int j = 0; j < 3; ++j) {
      sum += std::fabs(axes[i][0] * axes[j][0] + axes[i][1] * axes[j][1] + axes[i][2] * axes[j][2]);
    }
    largest = std::max(largest, sum);
  }
  return std::sqrt(largest);
}

// A double rounded to f32 away from the box's inside.
float round_down(double value) {
  float f = narrow(value);
  return double(f) > value ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}
float round_up(double value) {
  float f = narrow(value);
  return double(f) < value ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

// The placed mesh's world box: its local box's corners through the transform, grown
// by a hair for the rounding of the f32 segment test.
InstanceBox placed_box(const MeshCollider& shape, const Transform& m) {
  double lo[3], hi[3];
  for (int axis = 0; axis < 3; ++axis) {
    lo[axis] = std::numeric_limits<double>::infinity();
    hi[axis] = -std::numeric_limits<double>::infinity();
  }
  double reach = 0;
  for (int corner = 0; corner < 8; ++corner) {
    const double p[3] = {corner & 1 ? shape.bounds_max[0] : shape.bounds_min[0],
                         corner & 2 ? shape.bounds_max[1] : shape.bounds_min[1],
                         corner & 4 ? shape.bounds_max[2] : shape.bounds_min[2]};
    for (int axis = 0; axis < 3; ++axis) {
      const double w = p[0] * m[size_t(axis)] + p[1] * m[size_t(3 + axis)] + p[2] * m[size_t(6 + axis)] +
                       m[size_t(9 + axis)];
      lo[axis] = std::min(lo[axis], w);
      hi[axis] = std::max(hi[axis], w);
      reach = std::max(reach, std::fabs(w));
    }
  }
  const double pad = 1e-5 * reach + 1e-3;
  InstanceBox box;
  for (int axis = 0; axis < 3; ++axis) {
    box.lo[axis] = round_down(lo[axis] - pad);
    box.hi[axis] = round_up(hi[axis] + pad);
  }
  box.lo[3] = -1;
  box.hi[3] = 1;
  return box;
}

constexpr float float_infinity = std::numeric_limits<float>::infinity();
constexpr InstanceBox empty_box = {{float_infinity, float_infinity, float_infinity, -1},
                                   {-float_infinity, -float_infinity, -float_infinity, 1}};

void set_cell_box(CellList& cell, size_t i, const InstanceBox& box) {
  BoxBlock& b = cell.boxes[i / 4];
  for (int axis = 0; axis < 3; ++axis) {
    b.lo[axis][i % 4] = box.lo[axis];
    b.hi[axis][i % 4] = box.hi[axis];
  }
}

void append_to_cell(CellList& cell, uint32_t slot, const InstanceBox& box) {
  const size_t i = cell.slots.size();
  cell.slots.push_back(slot);
  if (i % 4 == 0) cell.boxes.emplace_back();
  set_cell_box(cell, i, box);
}

// Removes entry i, keeping the order of the others.
void erase_from_cell(CellList& cell, size_t i) {
  const size_t n = cell.slots.size();
  for (size_t j = i; j + 1 < n; ++j) set_cell_box(cell, j, cell.box(j + 1));
  cell.slots.erase(cell.slots.begin() + std::ptrdiff_t(i));
  if ((n - 1) % 4 == 0) cell.boxes.pop_back();
}

bool is_large(const ColliderInstance& inst) {
  const int64_t nx = int64_t(inst.cell_range[2]) - inst.cell_range[0] + 1;
  const int64_t ny = int64_t(inst.cell_range[3]) - inst.cell_range[1] + 1;
  return nx > int64_t(large_instance_cells) || ny > int64_t(large_instance_cells) ||
         uint64_t(nx * ny) > large_instance_cells;
}

// Searched from the back, where the newest entries are.
void erase_keeping_order(std::vector<uint32_t>& list, uint32_t value) {
  auto it = std::find(list.rbegin(), list.rend(), value);
  if (it != list.rend()) list.erase(std::next(it).base());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The world's contents

size_t CellKeyHash::operator()(CellKey key) const {
  uint64_t h = (uint64_t(uint32_t(key.x)) << 32 | uint32_t(key.y)) * 0x9E3779B97F4A7C15ull;
  return size_t(h ^ (h >> 29));
}

size_t CellMap::locate(CellKey key) const {
  const size_t mask = entries_.size() - 1;
  size_t i = CellKeyHash{}(key) & mask;
  while (entries_[i].used && !(entries_[i].key == key)) i = (i + 1) & mask;
  return i;
}

const CellList* CellMap::find(CellKey key) const {
  if (entries_.empty()) return nullptr;
  const Entry& entry = entries_[locate(key)];
  return entry.used ? &entry.list : nullptr;
}

CellList* CellMap::find(CellKey key) {
  return const_cast<CellList*>(std::as_const(*this).find(key));
}

const CellList& CellMap::at(CellKey key) const {
  const CellList* list = find(key);
  if (!list) throw Fault("a cell that the map does not hold was looked up");
  return *list;
}

CellList& CellMap::operator[](CellKey key) {
  if (2 * (size_ + 1) > entries_.size()) grow();
  Entry& entry = entries_[locate(key)];
  if (!entry.used) {
    entry.key = key;
    entry.used = 1;
    entry.list = CellList{};
    ++size_;
  }
  return entry.list;
}

void CellMap::grow() {
  std::vector<Entry> old = std::move(entries_);
  entries_.assign(std::max<size_t>(16, 2 * old.size()), Entry{});
  for (Entry& entry : old) {
    if (entry.used) entries_[locate(entry.key)] = std::move(entry);
  }
}

void CellMap::erase(CellKey key) {
  if (entries_.empty()) return;
  size_t gap = locate(key);
  if (!entries_[gap].used) return;
  // Backward-shift deletion: later entries of the same probe run move up into the gap,
  // so that every entry stays reachable from its home without markers.
  const size_t mask = entries_.size() - 1;
  size_t next = (gap + 1) & mask;
  while (entries_[next].used) {
    const size_t home = CellKeyHash{}(entries_[next].key) & mask;
    // The entry may fill the gap when its home does not lie in (gap, next].
    const bool movable = gap <= next ? (home <= gap || home > next) : (home <= gap && home > next);
    if (movable) {
      entries_[gap] = std::move(entries_[next]);
      gap = next;
    }
    next = (next + 1) & mask;
  }
  entries_[gap] = Entry{};
  --size_;
}

CollisionWorld new_collision_world() { return CollisionWorld{}; }

void add_mesh_shape(CollisionWorld& world, int32_t mesh_id, MeshCollider collider,
                    std::span<const Transform> transforms) {
  add_mesh_shape(world, mesh_id, std::make_shared<const MeshCollider>(std::move(collider)),
                 transforms);
}

void add_mesh_shape(CollisionWorld& world, int32_t mesh_id,
                    std::shared_ptr<const MeshCollider> collider,
                    std::span<const Transform> transforms) {
  if (!collider) return;
  const MeshCollider* shape = collider.get();
  // Placed instances test the new shape from now on; their radius and cells stay.
  if (auto placed = world.mesh_instances.find(mesh_id); placed != world.mesh_instances.end()) {
    for (uint32_t slot : placed->second) world.instances[slot].shape = shape;
  }
  world.shapes[mesh_id] = std::move(collider);
  for (const Transform& transform : transforms) insert_instance(world, mesh_id, transform, 0);
}

void register_mesh_path(CollisionWorld& world, int32_t mesh_id, const std::string& path) {
  auto it = world.mesh_paths.find(mesh_id);
  if (it != world.mesh_paths.end()) {
    if (it->second != path) {
      auto ids = world.path_mesh_ids.find(it->second);
      if (ids != world.path_mesh_ids.end()) {
        ids->second.erase(mesh_id);
        if (ids->second.empty()) world.path_mesh_ids.erase(ids);
      }
      it->second = path;
    }
  } else {
    world.mesh_paths.emplace(mesh_id, path);
  }
  world.path_mesh_ids[path].insert(mesh_id);
  move_pending_prop_damage(world, mesh_id, path);
}

void set_mesh_resource(CollisionWorld& world, int32_t mesh_id, std::optional<uint8_t> kind) {
  if (kind) {
    world.mesh_resources[mesh_id] = *kind;
  } else {
    world.mesh_resources.erase(mesh_id);
  }
}

std::optional<uint32_t> insert_instance(CollisionWorld& world, int32_t mesh_id,
                                        const Transform& transform, uint32_t owner) {
  for (float f : transform) {
    if (!std::isfinite(f)) return std::nullopt;
  }
  auto shape = world.shapes.find(mesh_id);
  if (shape == world.shapes.end()) return std::nullopt;
  auto inverse = invert_affine(transform);
  if (!inverse) return std::nullopt;

  ColliderInstance inst;
  inst.mesh_id = mesh_id;
  inst.shape = shape->second.get();
  inst.owner = owner;
  inst.inverse = *inverse;
  inst.centre = {transform[9], transform[10], transform[11]};
  const double radius = double(shape->second->radius) * basis_reach(transform);
  inst.radius = narrow(radius);
  // The square centre +- radius in cells, in double so that a small radius far from
  // the origin is not rounded away.
  const double cx = inst.centre[0], cy = inst.centre[1];
  const double r = inst.radius;
  inst.cell_range = {saturating_floor_i32((cx - r) / world_cell_units),
                     saturating_floor_i32((cy - r) / world_cell_units),
                     saturating_floor_i32((cx + r) / world_cell_units),
                     saturating_floor_i32((cy + r) / world_cell_units)};
  if (owner == 0) {
    inst.state = instance_prop;
    inst.key = prop_key(mesh_id, transform);
  } else {
    inst.state = instance_owned;
    inst.key = PropKey{canonical_zero_transform(transform), mesh_id};
  }

  const InstanceBox box = placed_box(*inst.shape, transform);
  uint32_t slot;
  if (!world.free_slots.empty()) {
    slot = world.free_slots.back();
    world.free_slots.pop_back();
    world.instances[slot] = inst;
    world.boxes[slot] = box;
  } else {
    slot = static_cast<uint32_t>(world.instances.size());
    world.instances.push_back(inst);
    world.boxes.push_back(box);
    world.query.stamps.push_back(0);
  }
  world.mesh_instances[mesh_id].push_back(slot);
  if (owner == 0) ++world.collision_version;

  if (is_large(inst)) {
    world.large_instances.insert(slot);
  } else {
    for (int64_t y = inst.cell_range[1]; y <= inst.cell_range[3]; ++y) {
      for (int64_t x = inst.cell_range[0]; x <= inst.cell_range[2]; ++x) {
        append_to_cell(world.cells[CellKey{int32_t(x), int32_t(y)}], slot, box);
      }
    }
  }
  return slot;
}

std::optional<int32_t> detach_instance(CollisionWorld& world, uint32_t slot) {
  if (slot >= world.instances.size()) return std::nullopt;
  ColliderInstance& inst = world.instances[slot];
  if (inst.state == instance_empty) return std::nullopt;
  inst.state = instance_empty;
  world.boxes[slot] = empty_box;
  if (world.large_instances.erase(slot) == 0) {
    for (int64_t y = inst.cell_range[1]; y <= inst.cell_range[3]; ++y) {
      for (int64_t x = inst.cell_range[0]; x <= inst.cell_range[2]; ++x) {
        const CellKey key{int32_t(x), int32_t(y)};
        CellList* cell = world.cells.find(key);
        if (!cell) continue;
        auto& list = *cell;
        // From the back: the newest entries are the likeliest to leave first (a mesh
        // streamed in and out again), and their removal then moves little.
        auto at = std::find(list.slots.rbegin(), list.slots.rend(), slot);
        if (at == list.slots.rend()) continue;
        erase_from_cell(list, size_t(list.slots.rend() - at) - 1);
        if (list.slots.empty()) world.cells.erase(key);
      }
    }
  }
  world.free_slots.push_back(slot);
  return inst.mesh_id;
}

void remove_instance(CollisionWorld& world, uint32_t slot) {
  auto mesh_id = detach_instance(world, slot);
  if (!mesh_id) return;
  auto list = world.mesh_instances.find(*mesh_id);
  if (list == world.mesh_instances.end()) return;
  erase_keeping_order(list->second, slot);
  if (list->second.empty()) world.mesh_instances.erase(list);
}

void remove_mesh_shape(CollisionWorld& world, int32_t mesh_id) {
  world.shapes.erase(mesh_id);
  auto list = world.mesh_instances.find(mesh_id);
  if (list == world.mesh_instances.end()) return;
  std::vector<uint32_t> slots = std::move(list->second);
  world.mesh_instances.erase(list);
  for (uint32_t slot : slots) detach_instance(world, slot);
}

// ---------------------------------------------------------------------------------------
// Queries

namespace {

// One query at a time: takes a fresh stamp and holds the guard until the query ends.
class QueryScope {
 public:
  explicit QueryScope(QueryState& query) : query_(query) {
    if (query.running) throw Fault("a collision query started while another was running");
    query.running = true;
    // After 4294967295 queries the counter starts again at 1; a slot still stamped 1
    // from long ago would then be skipped, so every stamp is cleared first.
    if (query.counter == std::numeric_limits<uint32_t>::max()) {
      std::fill(query.stamps.begin(), query.stamps.end(), 0u);
      query.counter = 0;
    }
    stamp_ = ++query.counter;
  }
  QueryScope(const QueryScope&) = delete;
  QueryScope& operator=(const QueryScope&) = delete;
  ~QueryScope() { query_.running = false; }

  uint32_t stamp() const { return stamp_; }

 private:
  QueryState& query_;
  uint32_t stamp_ = 0;
};

struct CellRect {
  int64_t x0, y0, x1, y1;
  bool contains(CellKey key) const {
    return key.x >= x0 && key.x <= x1 && key.y >= y0 && key.y <= y1;
  }
};

// Tests instances against one segment. Cells may be walked in any order: a hit found at
// the same fraction as the held one wins only when the full row-by-row walk of the
// segment's cell rectangle would have met it first, so ties come out as in that walk.
class Caster {
 public:
  Caster(const CollisionWorld& world, uint32_t stamp, Point3 start, Point3 end)
      : world_(world), stamp_(stamp), start_(start), end_(end) {
    // In double: in f32 the difference of two far points overflows.
    origin_[0] = start.x;
    origin_[1] = start.y;
    origin_[2] = start.z;
    direction_[0] = double(end.x) - start.x;
    direction_[1] = double(end.y) - start.y;
    direction_[2] = double(end.z) - start.z;
    // Kept finite (a zero direction gives a huge one of its sign), so that a box test
    // never meets not-a-number from zero times infinity.
    for (int axis = 0; axis < 3; ++axis) {
      inverse_[axis] = direction_[axis] == 0 ? std::copysign(1e300, direction_[axis])
                                             : std::clamp(1 / direction_[axis], -1e300, 1e300);
    }
    // Segments of the game's sizes test boxes four lanes at a time in f32; beyond 1e18
    // units the double test keeps its range.
    lanes_ = std::max({std::fabs(start.x), std::fabs(start.y), std::fabs(start.z), std::fabs(end.x),
                       std::fabs(end.y), std::fabs(end.z)}) < 1e18f;
    for (int axis = 0; axis < 3; ++axis) {
      origin4_[axis] = float(origin_[axis]);
      inverse4_[axis] = float(std::clamp(inverse_[axis], -1e30, 1e30));
    }
    origin4_[3] = 0;
    inverse4_[3] = 1;
    for (int axis = 0; axis < 3; ++axis) {
      origin_lanes_[axis] = splat(origin4_[axis]);
      inverse_lanes_[axis] = splat(inverse4_[axis]);
    }
    rect_ = {world_cell(std::min(start.x, end.x)), world_cell(std::min(start.y, end.y)),
             world_cell(std::max(start.x, end.x)), world_cell(std::max(start.y, end.y))};
  }

  const CellRect& rect() const { return rect_; }
  bool found() const { return best_slot_.has_value(); }

  // A cell's instances: their boxes first, read in one sweep; the stamp and the mesh
  // only for those whose box the segment passes.
  void visit_cell(const CellList& cell) {
    const size_t n = cell.slots.size();
    if (!lanes_) {
      for (uint32_t slot : cell.slots) visit(slot);
      return;
    }
    for (size_t first = 0; first < n; first += 4) {
      int mask = passes_block(cell.boxes[first / 4]);
      if (n - first < 4) mask &= (1 << (n - first)) - 1;
      while (mask != 0) {
        const int lane = std::countr_zero(unsigned(mask));
        mask &= mask - 1;
        const uint32_t slot = cell.slots[first + size_t(lane)];
        uint32_t& stamp = world_.query.stamps[slot];
        if (stamp == stamp_) continue;
        stamp = stamp_;
        test(slot);
      }
    }
  }

  // Which of four boxes the segment passes before the best hit so far.
  int passes_block(const BoxBlock& b) const {
    Lanes t0 = splat(0), t1 = splat(limit4_);
    for (int axis = 0; axis < 3; ++axis) {
      const Lanes ta = (load_lanes(b.lo[axis]) - origin_lanes_[axis]) * inverse_lanes_[axis];
      const Lanes tb = (load_lanes(b.hi[axis]) - origin_lanes_[axis]) * inverse_lanes_[axis];
      t0 = lane_max(t0, lane_min(ta, tb));
      t1 = lane_min(t1, lane_max(ta, tb));
    }
    return lane_bits(t0 <= t1);
  }

  void visit(uint32_t slot) {
    uint32_t& stamp = world_.query.stamps[slot];
    if (stamp == stamp_) return;
    stamp = stamp_;
    if (passes(world_.boxes[slot])) test(slot);  // an empty slot's box passes nothing
  }

  SegmentHit result() const {
    SegmentHit hit;
    if (!best_slot_) return hit;
    const ColliderInstance& inst = world_.instances[*best_slot_];
    hit.kind = inst.state;
    hit.key = inst.key;
    hit.t = best_t_;
    hit.owner = inst.owner;
    std::optional<uint8_t> resource;
    if (inst.state == instance_prop) {
      resource = prop_resource(world_, inst.key);
    } else if (auto it = world_.mesh_resources.find(inst.mesh_id); it != world_.mesh_resources.end()) {
      resource = it->second;
    }
    hit.resource_known = resource.has_value();
    hit.resource_kind = resource.value_or(0);
    return hit;
  }

 private:
  // The instance's mesh against the segment, for a slot whose box the segment passes.
  __attribute__((noinline)) void test(uint32_t slot) {
    const ColliderInstance& inst = world_.instances[slot];
    if (inst.state == instance_prop && (world_.match_loot || !world_.prop_damage.empty()) &&
        prop_is_passable(world_, inst.key)) {
      return;
    }
    if (!inst.shape) return;
    auto t = nearest_hit(*inst.shape, transform_point(inst.inverse, start_),
                         transform_point(inst.inverse, end_));
    if (!t) return;
    if (best_slot_) {
      if (*t > best_t_) return;
      if (*t == best_t_ && !visited_before(slot, *best_slot_)) return;
    }
    best_slot_ = slot;
    best_t_ = *t;
    // Boxes entered beyond this hit cannot hold a nearer or an equal one.
    limit_ = double(best_t_) + 1e-6;
    limit4_ = float(limit_);
  }

  // Whether the segment passes the placed mesh's world box. This stands in for a test
  // against the instance's bounding sphere: both only skip instances that the segment
  // cannot meet, and the box is the tighter of the two for tall, long or sheared meshes.
  bool passes(const InstanceBox& box) const {
    if (!(box.lo[0] <= box.hi[0])) return false;  // an empty slot
    if (lanes_) {
      const Lanes ta = (load_lanes(box.lo) - origin4_) * inverse4_;
      const Lanes tb = (load_lanes(box.hi) - origin4_) * inverse4_;
      const Lanes near = lane_min(ta, tb), far = lane_max(ta, tb);
      const float t0 = std::max(std::max(near[0], near[1]), std::max(near[2], 0.0f));
      const float t1 = std::min(std::min(far[0], far[1]), std::min(far[2], limit4_));
      return t0 <= t1;
    }
    double t0 = 0, t1 = limit_;
    for (int axis = 0; axis < 3; ++axis) {
      const double ta = (box.lo[axis] - origin_[axis]) * inverse_[axis];
      const double tb = (box.hi[axis] - origin_[axis]) * inverse_[axis];
      t0 = std::max(t0, std::min(ta, tb));
      t1 = std::min(t1, std::max(ta, tb));
    }
    return t0 <= t1;
  }

  // Where the row-by-row walk first meets a slot: large instances after every cell, in
  // slot order; others at the first cell (by rows, then columns) that both their range
  // and the segment's rectangle hold, at their place in that cell's list.
  struct VisitPlace {
    bool large;
    int64_t y, x;
    size_t index;
    uint32_t slot;
    auto tie() const { return std::tie(large, y, x, index, slot); }
  };

  VisitPlace place_of(uint32_t slot) const {
    if (world_.large_instances.count(slot)) return {true, 0, 0, 0, slot};
    const auto& range = world_.instances[slot].cell_range;
    const int64_t y = std::max<int64_t>(range[1], rect_.y0);
    const int64_t x = std::max<int64_t>(range[0], rect_.x0);
    size_t index = 0;
    if (const CellList* cell = world_.cells.find(CellKey{int32_t(x), int32_t(y)})) {
      const auto& slots = cell->slots;
      index = size_t(std::find(slots.begin(), slots.end(), slot) - slots.begin());
    }
    return {false, y, x, index, slot};
  }

  bool visited_before(uint32_t a, uint32_t b) const { return place_of(a).tie() < place_of(b).tie(); }

  const CollisionWorld& world_;
  uint32_t stamp_;
  Point3 start_, end_;
  double origin_[3], direction_[3], inverse_[3];
  double limit_ = 1;
  bool lanes_ = true;
  Lanes origin4_, inverse4_;
  Lanes origin_lanes_[3], inverse_lanes_[3];
  float limit4_ = 1;
  CellRect rect_;
  std::optional<uint32_t> best_slot_;
  float best_t_ = 0;
};

// The cells of row y that lie within `margin` of the segment, clamped to the rectangle.
// Floating error in placing a mesh can put a hit a hair outside its instance's cells,
// so the margin keeps every cell the walk of the whole rectangle could find it in.
struct RowSpan {
  int64_t x0, x1;
};

RowSpan row_span(const CellRect& rect, int64_t y, Point3 s, Point3 e, double margin) {
  double xa, xb;
  const double dy = double(e.y) - s.y;
  if (dy == 0) {
    xa = std::min(s.x, e.x);
    xb = std::max(s.x, e.x);
  } else {
    const double lo = double(y) * world_cell_units - margin;
    const double hi = double(y + 1) * world_cell_units + margin;
    double t0 = (lo - s.y) / dy, t1 = (hi - s.y) / dy;
    if (t0 > t1) std::swap(t0, t1);
    t0 = std::max(t0, 0.0);
    t1 = std::min(t1, 1.0);
    if (t0 > t1) return {1, 0};
    const double dx = double(e.x) - s.x;
    xa = s.x + t0 * dx;
    xb = s.x + t1 * dx;
    if (xa > xb) std::swap(xa, xb);
  }
  return {std::max<int64_t>(rect.x0, saturating_floor_i32((xa - margin) / world_cell_units)),
          std::min<int64_t>(rect.x1, saturating_floor_i32((xb + margin) / world_cell_units))};
}

// Visits the instances of the cells that the segment passes, then the large ones.
// A long segment's rectangle may hold far more cells than the map: then the map's own
// cells are visited instead, so no query looks up more cells than the map holds.
void walk_segment(const CollisionWorld& world, Caster& caster, Point3 s, Point3 e) {
  const auto& cells = world.cells;
  const CellRect& rect = caster.rect();
  const uint64_t occupied = cells.size();
  uint64_t& examined = world.query.cells_examined;
  if (occupied > 0) {
    const double reach = std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(e.x), std::fabs(e.y)});
    const double margin = 16 + 1e-4 * reach;
    const uint64_t rows = uint64_t(rect.y1 - rect.y0) + 1;
    const uint64_t columns = uint64_t(rect.x1 - rect.x0) + 1;
    bool by_rows = rows <= occupied;
    // The walk stays inside the rectangle, so a rectangle no larger than the map needs
    // no count first.
    if (by_rows && (columns > occupied || rows * columns > occupied)) {
      uint64_t walked = 0;
      for (int64_t y = rect.y0; y <= rect.y1 && by_rows; ++y) {
        RowSpan span = row_span(rect, y, s, e, margin);
        if (span.x1 >= span.x0) walked += uint64_t(span.x1 - span.x0) + 1;
        by_rows = walked <= occupied;
      }
    }
    if (by_rows) {
      // From the start's end of the segment onwards, so that a near hit found early
      // lets the boxes beyond it be skipped.
      const bool up = e.y >= s.y, right = e.x >= s.x;
      for (int64_t row = 0; row <= rect.y1 - rect.y0; ++row) {
        const int64_t y = up ? rect.y0 + row : rect.y1 - row;
        RowSpan span = row_span(rect, y, s, e, margin);
        for (int64_t column = 0; column <= span.x1 - span.x0; ++column) {
          const int64_t x = right ? span.x0 + column : span.x1 - column;
          ++examined;
          if (const CellList* cell = cells.find(CellKey{int32_t(x), int32_t(y)})) caster.visit_cell(*cell);
        }
      }
    } else {
      for (const auto& [key, list] : cells) {
        ++examined;
        if (rect.contains(key)) caster.visit_cell(list);
      }
    }
  }
  for (uint32_t slot : world.large_instances) caster.visit(slot);
}

bool is_probe_surface(std::string_view path) {
  for (std::string_view suffix : {std::string_view("/urban_cave_set/s_urban_cave_ceiling"),
                                  std::string_view("/sm_fort_floors_generic_tilebasic")}) {
    if (path.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

SegmentHit segment_cast(const CollisionWorld& world, Point3 start, Point3 end) {
  QueryScope scope(world.query);
  // A segment that is not finite meets nothing, and its cell rectangle means nothing.
  if (!finite(start) || !finite(end)) return SegmentHit{};
  Caster caster(world, scope.stamp(), start, end);
  walk_segment(world, caster, start, end);
  return caster.result();
}

std::optional<float> segment_hit(const CollisionWorld& world, Point3 start, Point3 end) {
  SegmentHit hit = segment_cast(world, start, end);
  if (hit.kind == hit_nothing) return std::nullopt;
  return hit.t;
}

std::optional<float> vertical_probe(const CollisionWorld& world, Point3 point, float rise) {
  if (!finite(point) || !(rise >= 0 && rise <= probe_reach)) return std::nullopt;
  bool covered = false;
  {
    QueryScope scope(world.query);
    const Point3 low{point.x, point.y, point.z + rise};
    const Point3 high{point.x, point.y, point.z + rise + probe_reach};
    if (!finite(high)) return std::nullopt;
    // Only whether a cave ceiling or a fort floor tile lies above matters here, so the
    // caster's nearest-hit bookkeeping is used just for its stamp and sphere cull.
    Caster caster(world, scope.stamp(), low, high);
    auto consider = [&](uint32_t slot) {
      if (covered) return;
      const ColliderInstance& inst = world.instances[slot];
      if (inst.state != instance_prop) return;
      auto path = world.mesh_paths.find(inst.mesh_id);
      if (path == world.mesh_paths.end() || !is_probe_surface(path->second)) return;
      caster.visit(slot);
      covered = caster.found();
    };
    ++world.query.cells_examined;
    if (const CellList* cell = world.cells.find(CellKey{world_cell(point.x), world_cell(point.y)})) {
      for (uint32_t slot : cell->slots) consider(slot);
    }
    for (uint32_t slot : world.large_instances) consider(slot);
  }
  if (!covered) return std::nullopt;
  const Point3 below{point.x, point.y, point.z - probe_reach};
  SegmentHit hit = segment_cast(world, point, below);
  if (hit.kind == hit_nothing) return std::nullopt;
  return point.z - probe_reach * hit.t;
}

namespace {

template <class Map>
uint64_t map_capacity(const Map& map) {
  // A map still on its initial single bucket grows at its first entry.
  if (map.bucket_count() <= 1) return map.size();
  return uint64_t(double(map.bucket_count()) * double(map.max_load_factor()));
}

uint64_t map_capacity(const CellMap& map) { return map.capacity(); }

}  // namespace

uint64_t collision_memory_bytes(const CollisionWorld& world) {
  uint64_t cell_lists = 0;
  for (const auto& [key, list] : world.cells) cell_lists += list.slots.capacity();
  uint64_t mesh_lists = 0;
  for (const auto& [id, slots] : world.mesh_instances) mesh_lists += slots.capacity();
  return 144 * uint64_t(world.instances.capacity()) + 8 * uint64_t(world.free_slots.capacity()) +
         4 * uint64_t(world.query.stamps.capacity()) + 48 * map_capacity(world.cells) +
         8 * cell_lists + 8 * mesh_lists + 16 * uint64_t(world.large_instances.size()) +
         64 * map_capacity(world.prop_damage) + 72 * map_capacity(world.prop_attributes);
}

}  // namespace tavorin::world
