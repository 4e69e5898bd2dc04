#pragma once
// Collision of everything solid that is not terrain: the shapes of streamed meshes
// placed as world props and the building pieces of a match.
//
// A MeshCollider is one mesh's triangles in its own frame, held in a hierarchy of boxes
// that segment tests walk. The CollisionWorld
// places shared colliders as instances, finds them through a hashed grid of 1024-unit
// cells, and answers the two questions that movement, shots, the camera and the bots
// ask: the nearest hit of a segment, and the floor under a point beneath a cave ceiling
// or a fort floor tile.
//
// The world is single-threaded. Queries take it by const reference (it is shared for
// reading) and change only their own bookkeeping, behind a guard that refuses a second
// query while one runs.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/vec3.hpp"
#include "world/props.hpp"
#include "world/terrain.hpp"

namespace tavorin::world {

// Four triangles side by side as the segment test reads them: a corner and its two
// edges, the very f32 values the test would compute from the vertices. Unused lanes
// hold zero edges, which no segment meets.
struct TriangleBlock {
  float corner[3][4];
  float edge1[3][4];
  float edge2[3][4];
};

// A node of the triangle hierarchy: four child boxes (x, y, z minimum and maximum,
// lane by lane), each an inner node, a block of triangles or nothing.
struct BoundsNode {
  float min[3][4];
  float max[3][4];
  uint32_t child[4];
};

inline constexpr uint32_t leaf_child = 0x80000000u;  // low bits: a block number
inline constexpr uint32_t no_child = 0xFFFFFFFFu;

// One mesh's collision shape in its own coordinates. Built once, then shared
// read-only by every instance of the mesh.
struct MeshCollider {
  std::vector<Vec3> vertices;
  // Three vertex indices each, every one below the vertex count. A triangle's number is
  // its place in this list.
  std::vector<std::array<uint32_t, 3>> triangles;
  float radius = 0;  // the farthest vertex from the local origin

  // The triangles again, in a hierarchy of boxes that queries walk: a segment tests
  // only the triangles whose boxes it passes. Node 0 is the root.
  std::vector<BoundsNode> nodes;
  std::vector<TriangleBlock> blocks;
  // The box of every triangle, grown by a hair for rounding.
  float bounds_min[3] = {0, 0, 0};
  float bounds_max[3] = {0, 0, 0};
  // The corners (x, y) of the octagon that the box's x and y sides and the four
  // diagonal lines x + y and x - y at their extremes cut around the triangles, grown
  // alike. Turned about z, a round or long mesh keeps a tight world box through it.
  float octagon[8][2] = {};
};

// Positions are three floats a vertex, indices three a triangle; a trailing remainder
// is ignored. Triangles with an index past the vertices or a corner that is not finite
// are dropped; none when no triangle is left.
std::optional<MeshCollider> build_mesh_collider(std::span<const float> positions,
                                                std::span<const uint32_t> indices);

// The fraction 0..1 along the local segment a -> b at which it first meets a triangle
// (from either side, both end points included); none when it meets none.
std::optional<float> segment_hits_mesh(const MeshCollider& collider, Vec3 a, Vec3 b);

// The same for a caller that only wants hits up to the fraction `bound`: hits beyond it
// may be missed; those at or before it are found exactly.
std::optional<float> segment_hits_mesh(const MeshCollider& collider, Vec3 a, Vec3 b,
                                       float bound);

// An instance slot's state.
enum : uint32_t {
  instance_owned = 0,  // a live instance without a prop key: a building piece
  instance_prop = 1,   // a live world prop
  instance_empty = 2,
};

// One slot of the world's instance list.
struct ColliderInstance {
  uint32_t state = instance_empty;
  PropKey key;  // meaningful for instance_prop
  int32_t mesh_id = 0;
  uint32_t owner = 0;  // the building piece id; 0 for world props
  Transform inverse{};
  Vec3 centre{};
  float radius = 0;
  // Minimum cell x, minimum cell y, maximum cell x, maximum cell y of the square
  // centre +- radius.
  std::array<int32_t, 4> cell_range{};
  // The mesh id's current shape, so that a query needs no look-up; kept up to date when
  // the shape is replaced.
  const MeshCollider* shape = nullptr;
};

// The world box of a placed mesh, which queries test before anything else; an empty
// slot's box is inverted, so nothing passes it.
struct InstanceBox {
  // x, y, z, and a fourth lane (-1 and 1) that no segment test notices.
  alignas(16) float lo[4];
  float hi[4];
};

// What a segment cast met.
enum : uint32_t { hit_piece = 0, hit_prop = 1, hit_nothing = 2 };

struct SegmentHit {
  uint32_t kind = hit_nothing;
  PropKey key;  // meaningful for hit_prop
  float t = 0;  // fraction along the segment at the hit
  uint32_t owner = 0;
  bool resource_known = false;
  uint8_t resource_kind = 0;
};

// A cell of the world's grid: 1024 x 1024 units, numbered by floor(coordinate / 1024).
struct CellKey {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(CellKey a, CellKey b) { return a.x == b.x && a.y == b.y; }
};

struct CellKeyHash {
  size_t operator()(CellKey key) const;
};

inline constexpr float world_cell_units = 1024;

// Four entries of a cell's list: their world boxes lane by lane (x, y, z minimum and
// maximum) and their slot numbers beside them, so that a query sweeping a cell reads
// the boxes and the slots of those that pass from the same few cache lines.
struct CellBlock {
  float lo[3][4];
  float hi[3][4];
  uint32_t slot[4];
};

// The live instances whose cell range covers one cell, in insertion order: entry i is
// lane i % 4 of block i / 4.
struct CellList {
  std::vector<CellBlock> blocks;
  uint32_t count = 0;

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  // How many entries the list holds before it must grow.
  size_t capacity() const { return 4 * blocks.capacity(); }
  uint32_t slot(size_t i) const { return blocks[i / 4].slot[i % 4]; }
  std::vector<uint32_t> slots() const {
    std::vector<uint32_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = slot(i);
    return out;
  }
  InstanceBox box(size_t i) const {
    const CellBlock& b = blocks[i / 4];
    const size_t lane = i % 4;
    return {{b.lo[0][lane], b.lo[1][lane], b.lo[2][lane], -1},
            {b.hi[0][lane], b.hi[1][lane], b.hi[2][lane], 1}};
  }
};

// The hashed grid: cell -> CellList, in one flat table probed in line, so that finding
// a cell reads its key, its mark and its lists' handles from one place. Entries move
// when the table grows or an entry is erased; pointers to them last until the next
// change.
class CellMap {
  struct Entry {
    CellKey key;
    uint32_t used = 0;
    CellList list;
  };

 public:
  class const_iterator {
   public:
    const_iterator(const Entry* at, const Entry* end) : at_(at), end_(end) { skip(); }
    std::pair<const CellKey&, const CellList&> operator*() const { return {at_->key, at_->list}; }
    const_iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    void skip() {
      while (at_ != end_ && !at_->used) ++at_;
    }
    const Entry* at_;
    const Entry* end_;
  };

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // How many cells the table holds before it must grow.
  size_t capacity() const { return entries_.size() / 2; }

  const_iterator begin() const { return {entries_.data(), entries_.data() + entries_.size()}; }
  const_iterator end() const {
    return {entries_.data() + entries_.size(), entries_.data() + entries_.size()};
  }

  // Asks for the memory where the cell's entry would start, ahead of a find.
  void prefetch(CellKey key) const;
  // The cell's list, or null when the map does not hold the cell.
  const CellList* find(CellKey key) const;
  CellList* find(CellKey key);
  size_t count(CellKey key) const { return find(key) ? 1 : 0; }
  const CellList& at(CellKey key) const;
  // The cell's list, created empty when missing.
  CellList& operator[](CellKey key);
  void erase(CellKey key);

 private:
  size_t locate(CellKey key) const;  // the entry holding the key, or where it would go
  void grow();

  std::vector<Entry> entries_;  // a power of two long, or empty
  size_t size_ = 0;
};

// Instances whose cell range spans more cells than this are kept out of the cells and
// tested by every query.
inline constexpr uint64_t large_instance_cells = 4096;

// A query's bookkeeping: which slots it has tested (by stamp) and the guard that keeps
// queries from overlapping.
struct QueryState {
  std::vector<uint32_t> stamps;  // one per slot
  uint32_t counter = 0;          // the last stamp handed out
  bool running = false;
  // Cells looked up in the cell map by all queries so far; a long segment looks up no
  // more cells than the map holds.
  uint64_t cells_examined = 0;
};

struct CollisionWorld {
  std::vector<ColliderInstance> instances;
  std::vector<InstanceBox> boxes;    // one per slot, kept apart so that queries read them densely
  std::vector<uint32_t> free_slots;  // the most recently freed slot is reused first
  std::unordered_map<int32_t, std::shared_ptr<const MeshCollider>> shapes;
  std::unordered_map<int32_t, std::string> mesh_paths;
  // Server damage for meshes not registered yet: path -> canonical transform -> damage.
  std::unordered_map<std::string, std::unordered_map<Transform, float, TransformHash>>
      pending_prop_damage;
  std::unordered_map<int32_t, uint8_t> mesh_resources;
  std::unordered_map<PropKey, float, PropKeyHash> prop_damage;
  std::unordered_map<PropKey, WorldPropAttributes, PropKeyHash> prop_attributes;
  std::unordered_map<int32_t, std::vector<uint32_t>> mesh_instances;  // in insertion order
  CellMap cells;
  std::set<uint32_t> large_instances;  // visited in ascending slot order
  mutable QueryState query;
  uint64_t collision_version = 0;
  bool match_loot = false;

  // Mesh ids by registered path, so that server damage finds the lowest id of a path at
  // once; and the waiting damage's placement count, bounded by
  // pending_prop_damage_limit.
  std::unordered_map<std::string, std::set<int32_t>> path_mesh_ids;
  size_t pending_transforms = 0;
};

CollisionWorld new_collision_world();

// Stores the collider as the mesh id's shape, replacing an earlier one, and inserts one
// world prop per transform. Instances already placed keep their radius and cells.
void add_mesh_shape(CollisionWorld& world, int32_t mesh_id, MeshCollider collider,
                    std::span<const Transform> transforms);
void add_mesh_shape(CollisionWorld& world, int32_t mesh_id,
                    std::shared_ptr<const MeshCollider> collider,
                    std::span<const Transform> transforms);

// Records the mesh id's virtual asset path and moves server damage waiting for it.
void register_mesh_path(CollisionWorld& world, int32_t mesh_id, const std::string& path);

void set_mesh_resource(CollisionWorld& world, int32_t mesh_id, std::optional<uint8_t> kind);

// Owner 0 makes a world prop; any other owner is a building piece id. None (and no
// change) for a transform that is not finite or not invertible, or a mesh id without a
// shape.
std::optional<uint32_t> insert_instance(CollisionWorld& world, int32_t mesh_id,
                                        const Transform& transform, uint32_t owner);

void remove_instance(CollisionWorld& world, uint32_t slot);

// Empties the slot and takes it out of the grid, leaving its mesh id's list to the
// caller; none when the slot is out of range or already empty.
std::optional<int32_t> detach_instance(CollisionWorld& world, uint32_t slot);

// Whether the mesh id has a collision shape.
bool has_mesh_shape(const CollisionWorld& world, int32_t mesh_id);

// Drops the mesh id's shape and every instance of it. Its path, resource kind and prop
// state stay.
void remove_mesh_shape(CollisionWorld& world, int32_t mesh_id);

SegmentHit segment_cast(const CollisionWorld& world, Vec3 start, Vec3 end);

// The fraction along the segment of its nearest hit; none when it hits nothing.
std::optional<float> segment_hit(const CollisionWorld& world, Vec3 start, Vec3 end);

// Under a cave ceiling or a fort floor tile: the height of the first surface within
// 4096 units below the point. None elsewhere, where the terrain is the floor.
std::optional<float> vertical_probe(const CollisionWorld& world, Vec3 point, float rise);

// The world's own bytes for the streaming statistics (colliders are counted with their
// meshes).
uint64_t collision_memory_bytes(const CollisionWorld& world);

// None when the basis is singular (|det| < 1e-12) or the inverse is not finite.
std::optional<Transform> invert_affine(const Transform& transform);

// The world cell that holds a coordinate (saturating; not-a-number gives 0).
int32_t world_cell(float coordinate);

}  // namespace tavorin::world
