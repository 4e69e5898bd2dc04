#include "world/collide.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "base/result.hpp"
#include "world/lanes.hpp"
#include "world/numbers.hpp"

// The collision world: placed instances in a hashed grid of 1024-unit cells, their
// upkeep as shapes and instances come and go, and the segment cast and vertical probe.

namespace tavorin::world {

namespace {

constexpr double singular_det = 1e-12;
constexpr float probe_reach = 4096;

// Asks for the cache lines of [p, p + bytes) ahead of their use; a hint only.
void prefetch_lines(const void* p, size_t bytes) {
  const char* at = static_cast<const char*>(p);
  for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(at + offset);
  if (bytes > 0) __builtin_prefetch(at + bytes - 1);
}

}  // namespace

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
    for (int col = 0; col < 3; ++col) inverse[size_t(3 * col + r)] = narrow_to_f32(row[col]);
    inverse[size_t(9 + r)] = narrow_to_f32(-(row[0] * t[0] + row[1] * t[1] + row[2] * t[2]));
  }
  for (float f : inverse) {
    if (!std::isfinite(f)) return std::nullopt;  // an inverse that overflowed is none
  }
  return inverse;
}

int32_t world_cell(float coordinate) {
  return saturating_floor_i32(double(coordinate) / world_cell_units);
}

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
  float f = narrow_to_f32(value);
  return double(f) > value ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}
float round_up(double value) {
  float f = narrow_to_f32(value);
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
      const double w = p[0] * m[size_t(axis)] + p[1] * m[size_t(3 + axis)] +
                       p[2] * m[size_t(6 + axis)] + m[size_t(9 + axis)];
      lo[axis] = std::min(lo[axis], w);
      hi[axis] = std::max(hi[axis], w);
      reach = std::max(reach, std::fabs(w));
    }
  }
  // The octagon prism gives a second box; the mesh lies in both, so in their overlap.
  double octagon_lo[3], octagon_hi[3];
  for (int axis = 0; axis < 3; ++axis) {
    octagon_lo[axis] = std::numeric_limits<double>::infinity();
    octagon_hi[axis] = -std::numeric_limits<double>::infinity();
  }
  for (int corner = 0; corner < 16; ++corner) {
    const double p[3] = {shape.octagon[corner % 8][0], shape.octagon[corner % 8][1],
                         corner < 8 ? shape.bounds_min[2] : shape.bounds_max[2]};
    for (int axis = 0; axis < 3; ++axis) {
      const double w = p[0] * m[size_t(axis)] + p[1] * m[size_t(3 + axis)] +
                       p[2] * m[size_t(6 + axis)] + m[size_t(9 + axis)];
      octagon_lo[axis] = std::min(octagon_lo[axis], w);
      octagon_hi[axis] = std::max(octagon_hi[axis], w);
    }
  }
  for (int axis = 0; axis < 3; ++axis) {
    // Not-a-number from a vast mesh leaves the plain box alone.
    if (octagon_lo[axis] > lo[axis]) lo[axis] = octagon_lo[axis];
    if (octagon_hi[axis] < hi[axis]) hi[axis] = octagon_hi[axis];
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

void set_cell_entry(CellList& cell, size_t i, uint32_t slot, const InstanceBox& box) {
  CellBlock& b = cell.blocks[i / 4];
  for (int axis = 0; axis < 3; ++axis) {
    b.lo[axis][i % 4] = box.lo[axis];
    b.hi[axis][i % 4] = box.hi[axis];
  }
  b.slot[i % 4] = slot;
}

void append_to_cell(CellList& cell, uint32_t slot, const InstanceBox& box) {
  const size_t i = cell.count++;
  if (i % 4 == 0) cell.blocks.emplace_back();  // unused lanes are masked off by the count
  set_cell_entry(cell, i, slot, box);
}

// Removes entry i, keeping the order of the others.
void erase_from_cell(CellList& cell, size_t i) {
  const size_t n = cell.count;
  for (size_t j = i; j + 1 < n; ++j) set_cell_entry(cell, j, cell.slot(j + 1), cell.box(j + 1));
  cell.count = uint32_t(n - 1);
  if ((n - 1) % 4 == 0) cell.blocks.pop_back();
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
  size_t i = CellKeyHash{}(key)&mask;
  while (entries_[i].used && !(entries_[i].key == key)) i = (i + 1) & mask;
  return i;
}

void CellMap::prefetch(CellKey key) const {
  if (entries_.empty()) return;
  prefetch_lines(&entries_[CellKeyHash{}(key) & (entries_.size() - 1)], sizeof(Entry));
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

namespace {

// The instance's radius and cell square for its shape and world transform.
void size_instance(ColliderInstance& inst, const Transform& transform) {
  const double radius = double(inst.shape->radius) * basis_reach(transform);
  inst.radius = narrow_to_f32(radius);
  // The square centre +- radius in cells, in double so that a small radius far from
  // the origin is not rounded away.
  const double cx = inst.centre[0], cy = inst.centre[1];
  const double r = inst.radius;
  inst.cell_range = {saturating_floor_i32((cx - r) / world_cell_units),
                     saturating_floor_i32((cy - r) / world_cell_units),
                     saturating_floor_i32((cx + r) / world_cell_units),
                     saturating_floor_i32((cy + r) / world_cell_units)};
}

void enter_cells(CollisionWorld& world, uint32_t slot) {
  const ColliderInstance& inst = world.instances[slot];
  if (is_large(inst)) {
    world.large_instances.insert(slot);
    return;
  }
  for (int64_t y = inst.cell_range[1]; y <= inst.cell_range[3]; ++y) {
    for (int64_t x = inst.cell_range[0]; x <= inst.cell_range[2]; ++x) {
      append_to_cell(world.cells[CellKey{int32_t(x), int32_t(y)}], slot, world.boxes[slot]);
    }
  }
}

void leave_cells(CollisionWorld& world, uint32_t slot) {
  const ColliderInstance& inst = world.instances[slot];
  if (world.large_instances.erase(slot) != 0) return;
  for (int64_t y = inst.cell_range[1]; y <= inst.cell_range[3]; ++y) {
    for (int64_t x = inst.cell_range[0]; x <= inst.cell_range[2]; ++x) {
      const CellKey key{int32_t(x), int32_t(y)};
      CellList* cell = world.cells.find(key);
      if (!cell) continue;
      auto& list = *cell;
      // From the back: the newest entries are the likeliest to leave first (a mesh
      // streamed in and out again), and their removal then moves little.
      size_t at = list.size();
      while (at > 0 && list.slot(at - 1) != slot) --at;
      if (at == 0) continue;
      erase_from_cell(list, at - 1);
      if (list.empty()) world.cells.erase(key);
    }
  }
}

}  // namespace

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
  // Placed instances test the new shape from now on, and their boxes, radius and cells
  // follow it: the new shape may reach where the old one did not.
  if (auto placed = world.mesh_instances.find(mesh_id); placed != world.mesh_instances.end()) {
    for (uint32_t slot : placed->second) {
      ColliderInstance& inst = world.instances[slot];
      if (inst.state == instance_empty) continue;
      leave_cells(world, slot);
      inst.shape = shape;
      size_instance(inst, inst.key.transform);
      world.boxes[slot] = placed_box(*shape, inst.key.transform);
      enter_cells(world, slot);
    }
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
  size_instance(inst, transform);
  // Both kinds keep their world transform in the key, for damage and for a shape that
  // replaces this one.
  inst.state = owner == 0 ? instance_prop : instance_owned;
  inst.key = prop_key(mesh_id, transform);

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
  enter_cells(world, slot);
  return slot;
}

std::optional<int32_t> detach_instance(CollisionWorld& world, uint32_t slot) {
  if (slot >= world.instances.size()) return std::nullopt;
  ColliderInstance& inst = world.instances[slot];
  if (inst.state == instance_empty) return std::nullopt;
  inst.state = instance_empty;
  world.boxes[slot] = empty_box;
  leave_cells(world, slot);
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

bool has_mesh_shape(const CollisionWorld& world, int32_t mesh_id) { return world.shapes.contains(mesh_id); }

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
  Caster(const CollisionWorld& world, uint32_t stamp, Vec3 start, Vec3 end)
      : world_(world), stamp_(stamp), start_(start), end_(end) {
    // In double: in f32 the difference of two far points overflows.
    origin_[0] = start[0];
    origin_[1] = start[1];
    origin_[2] = start[2];
    direction_[0] = double(end[0]) - start[0];
    direction_[1] = double(end[1]) - start[1];
    direction_[2] = double(end[2]) - start[2];
    // Kept finite (a zero direction gives a huge one of its sign), so that a box test
    // never meets not-a-number from zero times infinity.
    for (int axis = 0; axis < 3; ++axis) {
      inverse_[axis] = direction_[axis] == 0 ? std::copysign(1e300, direction_[axis])
                                             : std::clamp(1 / direction_[axis], -1e300, 1e300);
    }
    // Segments of the game's sizes test boxes four lanes at a time in f32; beyond 1e18
    // units the double test keeps its range.
    lanes_ = std::max({std::fabs(start[0]), std::fabs(start[1]), std::fabs(start[2]), std::fabs(end[0]),
                       std::fabs(end[1]), std::fabs(end[2])}) < 1e18f;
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
    rect_ = {world_cell(std::min(start[0], end[0])), world_cell(std::min(start[1], end[1])),
             world_cell(std::max(start[0], end[0])), world_cell(std::max(start[1], end[1]))};
  }

  const CellRect& rect() const { return rect_; }
  bool found() const { return best_slot_.has_value(); }
  std::optional<float> nearest() const {
    return best_slot_ ? std::optional<float>(best_t_) : std::nullopt;
  }
  // The fraction beyond which nothing can beat the hit held so far (1 without one).
  double limit() const { return limit_; }

  // A cell's instances: their boxes first, read in one sweep; the stamp and the mesh
  // only for those whose box the segment passes.
  void visit_cell(const CellList& cell) {
    const size_t n = cell.size();
    if (!lanes_) {
      for (size_t i = 0; i < n; ++i) visit(cell.slot(i));
      return;
    }
    for (size_t first = 0; first < n; first += 4) {
      const CellBlock& block = cell.blocks[first / 4];
      int mask = passes_block(block);
      if (n - first < 4) mask &= (1 << (n - first)) - 1;
      while (mask != 0) {
        const int lane = std::countr_zero(unsigned(mask));
        mask &= mask - 1;
        const uint32_t slot = block.slot[lane];
        uint32_t& stamp = world_.query.stamps[slot];
        if (stamp == stamp_) continue;
        stamp = stamp_;
        test(slot);
      }
    }
  }

  // Which of four boxes the segment passes before the best hit so far.
  int passes_block(const CellBlock& b) const {
    Lanes t0 = splat(0), t1 = splat(limit4_);
    for (int axis = 0; axis < 3; ++axis) {
      const Lanes ta = (load_lanes(b.lo[axis]) - origin_lanes_[axis]) * inverse_lanes_[axis];
      const Lanes tb = (load_lanes(b.hi[axis]) - origin_lanes_[axis]) * inverse_lanes_[axis];
      t0 = lane_max(t0, lane_min(ta, tb));
      t1 = lane_min(t1, lane_max(ta, tb));
    }
    return lane_bits(t0 <= t1);
  }

  bool passes_box(uint32_t slot) const { return passes(world_.boxes[slot]); }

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
    } else if (auto it = world_.mesh_resources.find(inst.mesh_id);
               it != world_.mesh_resources.end()) {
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
    // The world's flags first: with no damage and no match loot, nothing is passable,
    // and the slot's state need not be read.
    if ((world_.match_loot || !world_.prop_damage.empty()) && inst.state == instance_prop &&
        prop_is_passable(world_, inst.key)) {
      return;
    }
    if (!inst.shape) return;
    auto t = segment_hits_mesh(*inst.shape, transform_point(inst.inverse, start_),
                               transform_point(inst.inverse, end_), best_slot_ ? best_t_ : 1.0f);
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
      while (index < cell->size() && cell->slot(index) != slot) ++index;
    }
    return {false, y, x, index, slot};
  }

  bool visited_before(uint32_t a, uint32_t b) const {
    return place_of(a).tie() < place_of(b).tie();
  }

  const CollisionWorld& world_;
  uint32_t stamp_;
  Vec3 start_, end_;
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

RowSpan row_span(const CellRect& rect, int64_t y, Vec3 s, Vec3 e, double margin) {
  double xa, xb;
  const double dy = double(e[1]) - s[1];
  if (dy == 0) {
    xa = std::min(s[0], e[0]);
    xb = std::max(s[0], e[0]);
  } else {
    const double lo = double(y) * world_cell_units - margin;
    const double hi = double(y + 1) * world_cell_units + margin;
    double t0 = (lo - s[1]) / dy, t1 = (hi - s[1]) / dy;
    if (t0 > t1) std::swap(t0, t1);
    t0 = std::max(t0, 0.0);
    t1 = std::min(t1, 1.0);
    if (t0 > t1) return {1, 0};
    const double dx = double(e[0]) - s[0];
    xa = s[0] + t0 * dx;
    xb = s[0] + t1 * dx;
    if (xa > xb) std::swap(xa, xb);
  }
  return {std::max<int64_t>(rect.x0, saturating_floor_i32((xa - margin) / world_cell_units)),
          std::min<int64_t>(rect.x1, saturating_floor_i32((xb + margin) / world_cell_units))};
}

// Where a segment starting at `from` and moving by `d` along one axis enters the band
// of cells numbered `cell` on that axis, widened by `margin` on both sides; minus
// infinity when it moves along the band.
double slab_entry(int64_t cell, double from, double d, double margin) {
  if (d == 0) return -std::numeric_limits<double>::infinity();
  const double lo = double(cell) * world_cell_units - margin;
  const double hi = double(cell + 1) * world_cell_units + margin;
  return std::min((lo - from) / d, (hi - from) / d);
}

// The next few cells of a walk, looked up together: their map entries, then the first
// boxes of their lists, are asked for from memory all at once, so that the waits
// overlap instead of adding up. A cell entered past the hit held by the time its turn
// comes is skipped.
class CellBatch {
 public:
  CellBatch(const CellMap& cells, Caster& caster, uint64_t& examined)
      : cells_(cells), caster_(caster), examined_(examined) {}

  void add(CellKey key, double enter) {
    pending_[count_++] = {key, enter};
    if (count_ == batch_cells) flush();
  }

  void flush() {
    for (size_t i = 0; i < count_; ++i) cells_.prefetch(pending_[i].key);
    const CellList* lists[batch_cells];
    for (size_t i = 0; i < count_; ++i) {
      lists[i] = nullptr;
      if (pending_[i].enter > caster_.limit()) continue;
      ++examined_;
      lists[i] = cells_.find(pending_[i].key);
      if (lists[i]) prefetch_lines(lists[i]->blocks.data(), 2 * sizeof(CellBlock));
    }
    for (size_t i = 0; i < count_; ++i) {
      if (lists[i] && pending_[i].enter <= caster_.limit()) caster_.visit_cell(*lists[i]);
    }
    count_ = 0;
  }

 private:
  static constexpr size_t batch_cells = 8;
  struct Pending {
    CellKey key;
    double enter;
  };
  const CellMap& cells_;
  Caster& caster_;
  uint64_t& examined_;
  Pending pending_[batch_cells];
  size_t count_ = 0;
};

// Visits the instances of the cells that the segment passes, then the large ones.
// A long segment's rectangle may hold far more cells than the map: then the map's own
// cells are visited instead, so no query looks up more cells than the map holds.
void walk_segment(const CollisionWorld& world, Caster& caster, Vec3 s, Vec3 e) {
  const auto& cells = world.cells;
  const CellRect& rect = caster.rect();
  const uint64_t occupied = cells.size();
  uint64_t& examined = world.query.cells_examined;
  if (occupied > 0) {
    const double reach = std::max({std::fabs(s[0]), std::fabs(s[1]), std::fabs(e[0]), std::fabs(e[1])});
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
      // lets what lies beyond it be skipped: a hit lies within the margin of a cell of
      // its instance, so a cell that the segment enters (margin included) only past
      // the held hit cannot hold a nearer or an equal one. Rows and the cells of a row
      // come in the order the segment enters them, so the first such one ends the
      // walk, or the row.
      const bool up = e[1] >= s[1], right = e[0] >= s[0];
      const double dx = double(e[0]) - s[0], dy = double(e[1]) - s[1];
      CellBatch batch(cells, caster, examined);
      for (int64_t row = 0; row <= rect.y1 - rect.y0; ++row) {
        const int64_t y = up ? rect.y0 + row : rect.y1 - row;
        const double row_enter = slab_entry(y, s[1], dy, margin);
        if (row_enter > caster.limit()) break;
        RowSpan span = row_span(rect, y, s, e, margin);
        for (int64_t column = 0; column <= span.x1 - span.x0; ++column) {
          const int64_t x = right ? span.x0 + column : span.x1 - column;
          const double enter = std::max(row_enter, slab_entry(x, s[0], dx, margin));
          if (enter > caster.limit()) break;
          batch.add(CellKey{int32_t(x), int32_t(y)}, enter);
        }
      }
      batch.flush();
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

namespace {

// One cast under its own stamp; `read` takes the answer from the caster. A segment that
// is not finite meets nothing, and its cell rectangle means nothing.
template <class Read>
auto run_cast(const CollisionWorld& world, Vec3 start, Vec3 end, Read read)
    -> decltype(read(std::declval<const Caster&>())) {
  QueryScope scope(world.query);
  if (!finite(start) || !finite(end)) return {};
  Caster caster(world, scope.stamp(), start, end);
  walk_segment(world, caster, start, end);
  return read(caster);
}

}  // namespace

SegmentHit segment_cast(const CollisionWorld& world, Vec3 start, Vec3 end) {
  return run_cast(world, start, end, [](const Caster& caster) { return caster.result(); });
}

// Without the answer's key and resource, which movement and sight lines never ask for.
std::optional<float> segment_hit(const CollisionWorld& world, Vec3 start, Vec3 end) {
  return run_cast(world, start, end, [](const Caster& caster) { return caster.nearest(); });
}

std::optional<float> vertical_probe(const CollisionWorld& world, Vec3 point, float rise) {
  if (!finite(point) || !(rise >= 0 && rise <= probe_reach)) return std::nullopt;
  bool covered = false;
  {
    QueryScope scope(world.query);
    const Vec3 low{point[0], point[1], point[2] + rise};
    const Vec3 high{point[0], point[1], point[2] + rise + probe_reach};
    if (!finite(high)) return std::nullopt;
    // Only whether a cave ceiling or a fort floor tile lies above matters here, so the
    // caster's nearest-hit bookkeeping is used just for its stamp and box test.
    Caster caster(world, scope.stamp(), low, high);
    auto consider = [&](uint32_t slot) {
      if (covered) return;
      const ColliderInstance& inst = world.instances[slot];
      if (inst.state != instance_prop || !caster.passes_box(slot)) return;
      auto path = world.mesh_paths.find(inst.mesh_id);
      if (path == world.mesh_paths.end() || !is_probe_surface(path->second)) return;
      caster.visit(slot);
      covered = caster.found();
    };
    ++world.query.cells_examined;
    if (const CellList* cell =
            world.cells.find(CellKey{world_cell(point[0]), world_cell(point[1])})) {
      for (size_t i = 0; i < cell->size(); ++i) consider(cell->slot(i));
    }
    for (uint32_t slot : world.large_instances) consider(slot);
  }
  if (!covered) return std::nullopt;
  const Vec3 below{point[0], point[1], point[2] - probe_reach};
  SegmentHit hit = segment_cast(world, point, below);
  if (hit.kind == hit_nothing) return std::nullopt;
  return point[2] - probe_reach * hit.t;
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

// Each cell entry's world box, held beside its slot number (which the 8 bytes an entry
// count already covers).
constexpr uint64_t cell_entry_box_bytes = 24;
static_assert(sizeof(CellBlock) == 4 * (cell_entry_box_bytes + sizeof(uint32_t)));

uint64_t collision_memory_bytes(const CollisionWorld& world) {
  uint64_t cell_lists = 0;
  for (const auto& [key, list] : world.cells) cell_lists += list.capacity();
  uint64_t mesh_lists = 0;
  for (const auto& [id, slots] : world.mesh_instances) mesh_lists += slots.capacity();
  // The world boxes that queries test before a mesh, one per slot and one beside every
  // cell entry, are part of what the world holds too.
  const uint64_t boxes = sizeof(InstanceBox) * uint64_t(world.boxes.capacity()) +
                         cell_entry_box_bytes * cell_lists;
  return 144 * uint64_t(world.instances.capacity()) + 8 * uint64_t(world.free_slots.capacity()) +
         4 * uint64_t(world.query.stamps.capacity()) + 48 * map_capacity(world.cells) +
         8 * cell_lists + 8 * mesh_lists + 16 * uint64_t(world.large_instances.size()) +
         64 * map_capacity(world.prop_damage) + 72 * map_capacity(world.prop_attributes) + boxes;
}

}  // namespace tavorin::world
