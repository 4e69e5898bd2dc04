#include "world/collide.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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

Point3 cross(Point3 a, Point3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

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

// The two-sided Moller-Trumbore test of one triangle, in f32; keeps the smallest t.
void test_triangle(const MeshCollider& c, uint32_t triangle, Point3 a, Point3 d,
                   std::optional<float>& best) {
  const auto& tri = c.triangles[triangle];
  const Point3 k = c.vertices[tri[0]];
  const Point3 e1 = sub(c.vertices[tri[1]], k);
  const Point3 e2 = sub(c.vertices[tri[2]], k);
  const Point3 p = cross(d, e2);
  const float det = dot(e1, p);
  if (std::fabs(det) < parallel_det) return;  // parallel to the triangle, or degenerate
  const float inv = 1.0f / det;
  const Point3 w = sub(a, k);
  const float u = dot(w, p) * inv;
  if (!(u >= 0 && u <= 1)) return;
  const Point3 q = cross(w, e1);
  const float v = dot(d, q) * inv;
  if (!(v >= 0) || u + v > 1) return;
  const float t = dot(e2, q) * inv;
  if (!(t >= 0 && t <= 1)) return;
  if (!best || t < *best) best = t;
}

// segment_hits_mesh with the caller's list for gathering triangle numbers, so that the
// world's queries reuse one list.
std::optional<float> mesh_hit(const MeshCollider& c, Point3 a, Point3 b,
                              std::vector<uint32_t>& gathered) {
  const float sx0 = std::min(a.x, b.x), sx1 = std::max(a.x, b.x);
  const float sy0 = std::min(a.y, b.y), sy1 = std::max(a.y, b.y);
  if (c.grid_min_x > sx1 || c.grid_min_y > sy1 ||
      sx0 > c.grid_min_x + float(c.columns) * c.cell_size ||
      sy0 > c.grid_min_y + float(c.rows) * c.cell_size) {
    return std::nullopt;
  }
  const uint32_t ix0 = grid_index(sx0, c.grid_min_x, c.cell_size, c.columns);
  const uint32_t ix1 = grid_index(sx1, c.grid_min_x, c.cell_size, c.columns);
  const uint32_t iy0 = grid_index(sy0, c.grid_min_y, c.cell_size, c.rows);
  const uint32_t iy1 = grid_index(sy1, c.grid_min_y, c.cell_size, c.rows);

  const Point3 d = sub(b, a);
  std::optional<float> best;
  if (ix0 == ix1 && iy0 == iy1) {
    // One cell: its list is already ascending and free of repeats.
    for (uint32_t t : c.cell(ix0, iy0)) test_triangle(c, t, a, d, best);
  } else {
    gathered.clear();
    for (uint32_t j = iy0; j <= iy1; ++j) {
      for (uint32_t i = ix0; i <= ix1; ++i) {
        auto cell = c.cell(i, j);
        gathered.insert(gathered.end(), cell.begin(), cell.end());
      }
    }
    std::sort(gathered.begin(), gathered.end());
    gathered.erase(std::unique(gathered.begin(), gathered.end()), gathered.end());
    for (uint32_t t : gathered) test_triangle(c, t, a, d, best);
  }
  for (uint32_t t : c.wide_triangles) test_triangle(c, t, a, d, best);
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
  return c;
}

std::optional<float> segment_hits_mesh(const MeshCollider& collider, Point3 a, Point3 b) {
  std::vector<uint32_t> gathered;
  return mesh_hit(collider, a, b, gathered);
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

bool is_large(const ColliderInstance& inst) {
  const int64_t nx = int64_t(inst.cell_range[2]) - inst.cell_range[0] + 1;
  const int64_t ny = int64_t(inst.cell_range[3]) - inst.cell_range[1] + 1;
  return nx > int64_t(large_instance_cells) || ny > int64_t(large_instance_cells) ||
         uint64_t(nx * ny) > large_instance_cells;
}

void erase_keeping_order(std::vector<uint32_t>& list, uint32_t value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end()) list.erase(it);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The world's contents

size_t CellKeyHash::operator()(CellKey key) const {
  uint64_t h = (uint64_t(uint32_t(key.x)) << 32 | uint32_t(key.y)) * 0x9E3779B97F4A7C15ull;
  return size_t(h ^ (h >> 29));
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

  uint32_t slot;
  if (!world.free_slots.empty()) {
    slot = world.free_slots.back();
    world.free_slots.pop_back();
    world.instances[slot] = inst;
  } else {
    slot = static_cast<uint32_t>(world.instances.size());
    world.instances.push_back(inst);
    world.query.stamps.push_back(0);
  }
  world.mesh_instances[mesh_id].push_back(slot);
  if (owner == 0) ++world.collision_version;

  if (is_large(inst)) {
    world.large_instances.insert(slot);
  } else {
    for (int64_t y = inst.cell_range[1]; y <= inst.cell_range[3]; ++y) {
      for (int64_t x = inst.cell_range[0]; x <= inst.cell_range[2]; ++x) {
        world.cells[CellKey{int32_t(x), int32_t(y)}].push_back(slot);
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
  if (world.large_instances.erase(slot) == 0) {
    for (int64_t y = inst.cell_range[1]; y <= inst.cell_range[3]; ++y) {
      for (int64_t x = inst.cell_range[0]; x <= inst.cell_range[2]; ++x) {
        auto cell = world.cells.find(CellKey{int32_t(x), int32_t(y)});
        if (cell == world.cells.end()) continue;
        erase_keeping_order(cell->second, slot);
        if (cell->second.empty()) world.cells.erase(cell);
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
    dx_ = double(end.x) - start.x;
    dy_ = double(end.y) - start.y;
    dz_ = double(end.z) - start.z;
    // In double: in f32 the squared length overflows beyond ~1.8e19 units.
    denominator_ = std::max(dx_ * dx_ + dy_ * dy_ + dz_ * dz_, 1e-9);
    rect_ = {world_cell(std::min(start.x, end.x)), world_cell(std::min(start.y, end.y)),
             world_cell(std::max(start.x, end.x)), world_cell(std::max(start.y, end.y))};
  }

  const CellRect& rect() const { return rect_; }
  bool found() const { return best_slot_.has_value(); }

  void visit_list(const std::vector<uint32_t>& slots) {
    for (uint32_t slot : slots) visit(slot);
  }

  void visit(uint32_t slot) {
    uint32_t& stamp = world_.query.stamps[slot];
    if (stamp == stamp_) return;
    stamp = stamp_;
    const ColliderInstance& inst = world_.instances[slot];
    if (inst.state == instance_empty) return;
    if (!near_segment(inst)) return;
    if (inst.state == instance_prop && (world_.match_loot || !world_.prop_damage.empty()) &&
        prop_is_passable(world_, inst.key)) {
      return;
    }
    auto shape = world_.shapes.find(inst.mesh_id);
    if (shape == world_.shapes.end()) return;
    auto t = mesh_hit(*shape->second, transform_point(inst.inverse, start_),
                      transform_point(inst.inverse, end_), world_.query.gathered);
    if (!t) return;
    if (best_slot_) {
      if (*t > best_t_) return;
      if (*t == best_t_ && !visited_before(slot, *best_slot_)) return;
    }
    best_slot_ = slot;
    best_t_ = *t;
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
  // The sphere cull: skip an instance whose bounding sphere misses the segment.
  bool near_segment(const ColliderInstance& inst) const {
    const double cx = double(inst.centre[0]) - start_.x;
    const double cy = double(inst.centre[1]) - start_.y;
    const double cz = double(inst.centre[2]) - start_.z;
    const double u = std::clamp((cx * dx_ + cy * dy_ + cz * dz_) / denominator_, 0.0, 1.0);
    const double ox = cx - u * dx_, oy = cy - u * dy_, oz = cz - u * dz_;
    const double r = inst.radius;
    return ox * ox + oy * oy + oz * oz <= r * r;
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
    auto cell = world_.cells.find(CellKey{int32_t(x), int32_t(y)});
    if (cell != world_.cells.end()) {
      index = size_t(std::find(cell->second.begin(), cell->second.end(), slot) - cell->second.begin());
    }
    return {false, y, x, index, slot};
  }

  bool visited_before(uint32_t a, uint32_t b) const { return place_of(a).tie() < place_of(b).tie(); }

  const CollisionWorld& world_;
  uint32_t stamp_;
  Point3 start_, end_;
  double dx_, dy_, dz_, denominator_;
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
    bool by_rows = rows <= occupied;
    if (by_rows) {
      uint64_t walked = 0;
      for (int64_t y = rect.y0; y <= rect.y1 && by_rows; ++y) {
        RowSpan span = row_span(rect, y, s, e, margin);
        if (span.x1 >= span.x0) walked += uint64_t(span.x1 - span.x0) + 1;
        by_rows = walked <= occupied;
      }
    }
    if (by_rows) {
      for (int64_t y = rect.y0; y <= rect.y1; ++y) {
        RowSpan span = row_span(rect, y, s, e, margin);
        for (int64_t x = span.x0; x <= span.x1; ++x) {
          ++examined;
          auto cell = cells.find(CellKey{int32_t(x), int32_t(y)});
          if (cell != cells.end()) caster.visit_list(cell->second);
        }
      }
    } else {
      for (const auto& [key, slots] : cells) {
        ++examined;
        if (rect.contains(key)) caster.visit_list(slots);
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
    auto cell = world.cells.find(CellKey{world_cell(point.x), world_cell(point.y)});
    if (cell != world.cells.end()) {
      for (uint32_t slot : cell->second) consider(slot);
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

}  // namespace

uint64_t collision_memory_bytes(const CollisionWorld& world) {
  uint64_t cell_lists = 0;
  for (const auto& [key, slots] : world.cells) cell_lists += slots.capacity();
  uint64_t mesh_lists = 0;
  for (const auto& [id, slots] : world.mesh_instances) mesh_lists += slots.capacity();
  return 144 * uint64_t(world.instances.capacity()) + 8 * uint64_t(world.free_slots.capacity()) +
         4 * uint64_t(world.query.stamps.capacity()) + 48 * map_capacity(world.cells) +
         8 * cell_lists + 8 * mesh_lists + 16 * uint64_t(world.large_instances.size()) +
         64 * map_capacity(world.prop_damage) + 72 * map_capacity(world.prop_attributes);
}

}  // namespace tavorin::world
