#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "collision_reference.hpp"
#include "base/result.hpp"
#include "embree_reference.hpp"
#include "fixtures/height_map.hpp"
#include "fixtures/island_props.hpp"
#include "world/collide.hpp"
#include "non_finite.hpp"

using namespace tavorin;
using namespace tavorin::world;

namespace {

using tavorin::testing::inf;
using tavorin::testing::nan;

Transform placed(float x, float y, float z, float scale = 1) {
  return {scale, 0, 0, 0, scale, 0, 0, 0, scale, x, y, z};
}

MeshCollider collider(std::vector<float> positions, std::vector<uint32_t> indices) {
  auto c = build_mesh_collider(positions, indices);
  if (!c) throw std::runtime_error("the test mesh has no triangles");
  return *c;
}

// A square of side `side` in the local x-y plane at height 0, corner at the origin.
MeshCollider floor_square(float side) {
  return collider({0, 0, 0, side, 0, 0, side, side, 0, 0, side, 0}, {0, 1, 2, 0, 2, 3});
}

// A 200 x 200 wall in the local y-z plane through the origin.
MeshCollider wall_collider() {
  return collider({0, -100, 0, 0, 100, 0, 0, 100, 200, 0, -100, 200}, {0, 1, 2, 0, 2, 3});
}

// Every triangle in range with finite corners, and a hierarchy to walk.
void expect_sound(const MeshCollider& c, const std::string& label) {
  EXPECT_FALSE(c.nodes.empty() && c.blocks.empty()) << label;
  EXPECT_FALSE(std::isnan(c.radius)) << label;
  for (const auto& tri : c.triangles) {
    for (uint32_t v : tri) {
      ASSERT_LT(v, c.vertices.size()) << label;
      const Vec3& p = c.vertices[v];
      EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << label;
    }
  }
}

TEST(MeshCollider, KeepsTheValidTrianglesAndTheirRadius) {
  const std::vector<float> square = {0, 0, 0, 100, 0, 0, 100, 100, 0, 0, 100, 0};
  const struct {
    const char* label;
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    size_t triangles;  // 0: none
    float radius;
  } table[] = {
      {"indices only past the vertices", square, {0, 1, 4, 5, 6, 7}, 0, 0},
      {"one valid and one invalid triangle", square, {0, 1, 2, 0, 1, 9}, 1, 141.42136f},
      {"flat 100 x 100 square", square, {0, 1, 2, 0, 2, 3}, 2, 141.42136f},
      {"4,800 x 1,200", {0, 0, 0, 4800, 0, 0, 4800, 1200, 0}, {0, 1, 2}, 1, 4947.7268f},
      {"a wall of zero thickness along y", {50, 0, 0, 50, 300, 0, 50, 0, 300}, {0, 1, 2}, 1, 304.13812f},
      {"radius from the local origin, not the box", {300, 400, 0, 310, 400, 0, 300, 410, 0}, {0, 1, 2}, 1, 508.03543f},
      {"degenerate triangles stay", square, {0, 0, 0, 1, 1, 2}, 2, 141.42136f},
      {"trailing remainders are ignored", {0, 0, 0, 40, 0, 0, 0, 40, 0, 1}, {0, 1, 2, 0}, 1, 40},
  };
  for (const auto& row : table) {
    auto c = build_mesh_collider(row.positions, row.indices);
    ASSERT_EQ(c.has_value(), row.triangles > 0) << row.label;
    if (!c) continue;
    EXPECT_EQ(c->triangles.size(), row.triangles) << row.label;
    EXPECT_FLOAT_EQ(c->radius, row.radius) << row.label;
    expect_sound(*c, row.label);
  }
}

TEST(MeshCollider, SurvivesDamagedMeshes) {
  const std::map<std::string, size_t> survivors = {
      {"an index past the vertices", 0},
      {"an index that wraps when tripled", 0},
      {"one valid and one invalid triangle", 1},
      {"a not-a-number corner", 1},
      {"an infinite corner", 1},
      {"only non-finite corners", 0},
      {"an unused vertex that is not finite", 1},
      {"a far unused vertex", 1},
      {"corners at the edges of f32", 1},
      {"trailing remainders", 1},
      {"degenerate triangles", 3},
      {"no triangles", 0},
      {"no vertices", 0},
      {"a mesh of subnormal size", 8},
      {"slivers across the whole grid", 300},
  };
  for (const auto& mesh : fixtures::damaged_prop_meshes()) {
    auto c = build_mesh_collider(mesh.positions, mesh.indices);
    ASSERT_TRUE(survivors.count(mesh.label)) << mesh.label;
    ASSERT_EQ(c ? c->triangles.size() : 0, survivors.at(mesh.label)) << mesh.label;
    if (!c) continue;
    expect_sound(*c, mesh.label);
    // A cast through the middle of the box never faults, whatever the mesh.
    (void)segment_hits_mesh(*c, {c->bounds_min[0], c->bounds_min[1], -10},
                            {c->bounds_min[0] + 50, c->bounds_min[1] + 50, 10});
  }
  auto far = build_mesh_collider(std::vector<float>{0, 0, 0, 100, 0, 0, 0, 100, 0, 1e30f, -1e30f, 0},
                                 std::vector<uint32_t>{0, 1, 2});
  ASSERT_TRUE(far);
  EXPECT_FLOAT_EQ(far->radius, 1.41421356e30f) << "an unused vertex still counts";
  auto edge = build_mesh_collider(std::vector<float>{-3.4e38f, -3.4e38f, 0, 3.4e38f, -3.4e38f, 0, 0, 3.4e38f, 3.4e38f},
                                  std::vector<uint32_t>{0, 1, 2});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->radius, inf) << "the radius saturates instead of being undefined";
}

TEST(MeshCollider, SliversFindTheHitsOfTheirOwnTriangles) {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  for (const auto& mesh : fixtures::damaged_prop_meshes()) {
    if (mesh.label == "slivers across the whole grid") {
      positions = mesh.positions;
      indices = mesh.indices;
    }
  }
  auto c = collider(positions, indices);
  // Each triangle on its own is the answer the hierarchy must not change.
  std::vector<MeshCollider> singles;
  for (size_t t = 0; t < indices.size() / 3; ++t) {
    singles.push_back(collider(positions, {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]}));
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> across(-100, 4900), up(-20, 30);
  int hits = 0;
  for (int i = 0; i < 300; ++i) {
    Vec3 a{across(rng), across(rng), up(rng)};
    Vec3 b{a[0] + across(rng) / 20, a[1] + across(rng) / 20, up(rng)};
    std::optional<float> expected;
    for (const auto& single : singles) {
      auto t = segment_hits_mesh(single, a, b);
      if (t && (!expected || *t < *expected)) expected = t;
    }
    EXPECT_EQ(segment_hits_mesh(c, a, b), expected) << i;
    hits += expected.has_value();
  }
  EXPECT_GT(hits, 10);
}

TEST(SegmentHitsMesh, EdgeCases) {
  auto square = floor_square(100);
  // Two overlapping squares at heights 10 and 20, listed far one first.
  auto stacked = collider({0, 0, 20, 100, 0, 20, 0, 100, 20, 0, 0, 10, 100, 0, 10, 0, 100, 10}, {0, 1, 2, 3, 4, 5});
  const struct {
    const char* label;
    const MeshCollider& mesh;
    Vec3 a, b;
    std::optional<float> t;
  } table[] = {
      {"straight down through the middle", square, {25, 25, 10}, {25, 25, -10}, 0.5f},
      {"from the back side", square, {25, 25, -10}, {25, 25, 10}, 0.5f},
      {"ends on the triangle", square, {25, 25, 10}, {25, 25, 0}, 1.0f},
      {"starts on the triangle", square, {25, 25, 0}, {25, 25, -10}, 0.0f},
      {"stops short", square, {25, 25, 10}, {25, 25, 0.5f}, std::nullopt},
      {"in the triangle's plane", square, {-10, 50, 0}, {110, 50, 0}, std::nullopt},
      {"zero length on the surface", square, {25, 25, 0}, {25, 25, 0}, std::nullopt},
      {"vertical, outside the grid", square, {150, 50, 1e6f}, {150, 50, -1e6f}, std::nullopt},
      {"vertical, just outside an edge", square, {100.5f, 50, 10}, {100.5f, 50, -10}, std::nullopt},
      {"across cells, slanted", square, {-50, -50, 50}, {150, 150, -50}, 0.5f},
      {"nearer of two whatever their order", stacked, {10, 10, 30}, {10, 10, 0}, 1.0f / 3.0f},
      {"nearer of two from below", stacked, {10, 10, 0}, {10, 10, 30}, 1.0f / 3.0f},
      {"not finite", square, {nan, 25, 10}, {25, 25, -10}, std::nullopt},
  };
  for (const auto& row : table) {
    auto t = segment_hits_mesh(row.mesh, row.a, row.b);
    ASSERT_EQ(t.has_value(), row.t.has_value()) << row.label;
    if (t) {
      EXPECT_FLOAT_EQ(*t, *row.t) << row.label;
    }
  }
}

TEST(InvertAffine, InvertsAndRefuses) {
  const struct {
    const char* label;
    Transform m;
    bool invertible;
  } table[] = {
      {"identity", identity_transform, true},
      {"scaled and moved", {2, 0, 0, 0, 3, 0, 0, 0, 0.5f, 10, -20, 30}, true},
      {"rotated and mirrored", {0, 1, 0, 1, 0, 0, 0, 0, -1, 5, 5, 5}, true},
      {"sheared", {1, 0, 0, 0.4f, 1, 0, 0.2f, 0, 1, 100, 0, 0}, true},
      {"coplanar axes", {1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0}, false},
      {"a zero axis", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, false},
      {"determinant below 1e-12", {1e-5f, 0, 0, 0, 1e-5f, 0, 0, 0, 1e-5f, 0, 0, 0}, false},
      {"an inverse that overflows", {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 3e38f, 0, 0}, false},
  };
  for (const auto& row : table) {
    auto inverse = invert_affine(row.m);
    ASSERT_EQ(inverse.has_value(), row.invertible) << row.label;
    if (!inverse) continue;
    for (Vec3 p : {Vec3{0, 0, 0}, Vec3{1, 2, 3}, Vec3{-7, 0.5f, 40}}) {
      Vec3 back = transform_point(*inverse, transform_point(row.m, p));
      EXPECT_NEAR(back[0], p[0], 1e-3) << row.label;
      EXPECT_NEAR(back[1], p[1], 1e-3) << row.label;
      EXPECT_NEAR(back[2], p[2], 1e-3) << row.label;
    }
  }
}

// The world's counters that a refused change must leave alone.
struct Snapshot {
  uint64_t version, memory;
  size_t instances, cells, large;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const CollisionWorld& w) {
  return {w.collision_version, collision_memory_bytes(w), w.instances.size(), w.cells.size(),
          w.large_instances.size()};
}

TEST(CollisionWorld, InsertsIntoCellsOrTheLargeSet) {
  auto w = new_collision_world();
  // Radius 100: a corner at the origin and the farthest vertex 100 away.
  add_mesh_shape(w, 7, collider({0, 0, 0, 100, 0, 0, 0, 100, 0}, {0, 1, 2}), {});
  EXPECT_EQ(w.instances.size(), 0u);

  auto slot = insert_instance(w, 7, placed(1000, -10, 0), 0);
  ASSERT_TRUE(slot);
  const auto& inst = w.instances[*slot];
  EXPECT_EQ(inst.radius, 100);
  EXPECT_EQ(inst.cell_range, (std::array<int32_t, 4>{0, -1, 1, 0}));
  EXPECT_EQ(w.cells.size(), 4u);
  for (CellKey key : {CellKey{0, -1}, CellKey{1, -1}, CellKey{0, 0}, CellKey{1, 0}}) {
    ASSERT_TRUE(w.cells.count(key));
    EXPECT_EQ(w.cells.at(key).slots(), std::vector<uint32_t>{*slot});
  }
  EXPECT_EQ(w.collision_version, 1u);

  // Scaled to radius 40,000: 79 or 80 cells a side, over 4,096 in all.
  auto large = insert_instance(w, 7, placed(0, 0, 0, 400), 0);
  ASSERT_TRUE(large);
  EXPECT_TRUE(w.large_instances.count(*large));
  EXPECT_EQ(w.cells.size(), 4u);
  const int32_t across = w.instances[*large].cell_range[2] - w.instances[*large].cell_range[0] + 1;
  EXPECT_TRUE(across == 79 || across == 80) << across;

  // A building piece: state 0, and the version does not move.
  auto piece = insert_instance(w, 7, placed(5000, 5000, 0), 42);
  ASSERT_TRUE(piece);
  EXPECT_EQ(w.instances[*piece].state, instance_owned);
  EXPECT_EQ(w.collision_version, 2u);
  EXPECT_TRUE(reference::check_world(w).empty());

  const Snapshot before = snapshot(w);
  const struct {
    const char* label;
    int32_t mesh;
    Transform m;
  } refused[] = {
      {"no shape", 8, placed(0, 0, 0)},
      {"not finite", 7, placed(nan, 0, 0)},
      {"infinite", 7, placed(0, inf, 0)},
      {"coplanar axes", 7, {1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0}},
      {"an inverse that overflows", 7, {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 3e38f, 0, 0}},
  };
  for (const auto& row : refused) {
    EXPECT_FALSE(insert_instance(w, row.mesh, row.m, 0)) << row.label;
    EXPECT_EQ(snapshot(w), before) << row.label;
  }
}

TEST(CollisionWorld, ReusesTheMostRecentlyFreedSlot) {
  auto w = new_collision_world();
  add_mesh_shape(w, 1, floor_square(100), std::vector<Transform>{placed(0, 0, 0), placed(2000, 0, 0), placed(4000, 0, 0)});
  ASSERT_EQ(w.instances.size(), 3u);
  remove_instance(w, 0);
  remove_instance(w, 2);
  remove_instance(w, 2);   // already empty: nothing
  remove_instance(w, 99);  // out of range: nothing
  EXPECT_EQ(w.mesh_instances.at(1), std::vector<uint32_t>{1});
  EXPECT_EQ(insert_instance(w, 1, placed(0, 3000, 0), 0), 2u);
  EXPECT_EQ(insert_instance(w, 1, placed(0, 5000, 0), 0), 0u);
  EXPECT_EQ(insert_instance(w, 1, placed(0, 7000, 0), 0), 3u);
  EXPECT_EQ(w.mesh_instances.at(1), (std::vector<uint32_t>{1, 2, 0, 3}));
  EXPECT_TRUE(reference::check_world(w).empty());
}

TEST(CollisionWorld, MeshShapesComeAndGo) {
  auto w = new_collision_world();
  add_mesh_shape(w, 3, wall_collider(), std::vector<Transform>{placed(0, 0, 0), placed(3000, 0, 0)});
  register_mesh_path(w, 3, "/game/props/walls/sm_wooden_wall");
  set_mesh_resource(w, 3, resource_wood);
  EXPECT_EQ(w.collision_version, 2u);
  auto hit = segment_cast(w, {-50, 0, 50}, {50, 0, 50});
  EXPECT_EQ(hit.kind, hit_prop);
  EXPECT_FLOAT_EQ(hit.t, 0.5f);
  EXPECT_EQ(hit.key.mesh_id, 3);
  EXPECT_TRUE(hit.resource_known);
  EXPECT_EQ(hit.resource_kind, resource_wood);

  // A replacement shape carries the placed instances' boxes and cells with it.
  auto old_range = w.instances[0].cell_range;
  add_mesh_shape(w, 3, floor_square(5000), {});
  EXPECT_NE(w.instances[0].cell_range, old_range);
  EXPECT_EQ(w.collision_version, 2u);
  EXPECT_TRUE(reference::check_world(w).empty());

  remove_mesh_shape(w, 3);
  EXPECT_FALSE(w.shapes.count(3));
  EXPECT_FALSE(w.mesh_instances.count(3));
  EXPECT_TRUE(w.cells.empty());
  EXPECT_EQ(w.mesh_paths.at(3), "/game/props/walls/sm_wooden_wall");
  EXPECT_EQ(w.mesh_resources.at(3), resource_wood);
  EXPECT_EQ(w.collision_version, 2u) << "removing does not count as a change";
  EXPECT_EQ(segment_cast(w, {-50, 0, 50}, {50, 0, 50}).kind, hit_nothing);
  EXPECT_TRUE(reference::check_world(w).empty());

  // Streamed in again: the same slots come back.
  add_mesh_shape(w, 3, wall_collider(), std::vector<Transform>{placed(0, 0, 0)});
  EXPECT_EQ(segment_cast(w, {-50, 0, 50}, {50, 0, 50}).kind, hit_prop);
  remove_mesh_shape(w, 99);  // nothing
  EXPECT_TRUE(reference::check_world(w).empty());
}

TEST(CollisionWorld, AReplacedShapeIsFoundWhereItNowReaches) {
  const struct {
    const char* label;
    MeshCollider first, second;
    Vec3 s, e;  // crosses the second shape only
  } table[] = {
      {"a square raised from z 0 to z 5",
       floor_square(100),
       collider({0, 0, 5, 100, 0, 5, 100, 100, 5, 0, 100, 5}, {0, 1, 2, 0, 2, 3}),
       {50, 50, 10},
       {50, 50, 2}},
      {"a square grown past its cells",
       floor_square(100),
       floor_square(6000),
       {5500, 5500, 10},
       {5500, 5500, -10}},
  };
  for (const auto& row : table) {
    auto w = new_collision_world();
    add_mesh_shape(w, 4, row.first, std::vector<Transform>{placed(0, 0, 0)});
    ASSERT_EQ(segment_cast(w, row.s, row.e).kind, hit_nothing) << row.label;
    add_mesh_shape(w, 4, row.second, {});
    auto hit = segment_cast(w, row.s, row.e);
    EXPECT_EQ(hit.kind, hit_prop) << row.label;
    EXPECT_EQ(hit.key.mesh_id, 4) << row.label;
    EXPECT_TRUE(reference::check_world(w).empty()) << row.label;
  }
}

TEST(SegmentCast, ReportsWhatItHit) {
  auto w = new_collision_world();
  add_mesh_shape(w, 1, wall_collider(), std::vector<Transform>{placed(0, 0, 0)});
  set_mesh_resource(w, -17, resource_stone);
  add_mesh_shape(w, -17, wall_collider(), {});
  ASSERT_TRUE(insert_instance(w, -17, placed(40, 0, 0), 9));
  const struct {
    const char* label;
    Vec3 s, e;
    uint32_t kind;
    float t;
    uint32_t owner;
  } table[] = {
      {"the prop first", {-100, 0, 50}, {100, 0, 50}, hit_prop, 0.5f, 0},
      {"the piece first from the other side", {100, 0, 50}, {-100, 0, 50}, hit_piece, 0.3f, 9},
      {"zero length", {0, 0, 50}, {0, 0, 50}, hit_nothing, 0, 0},
      {"above the wall", {-100, 0, 250}, {100, 0, 250}, hit_nothing, 0, 0},
      {"not finite", {-100, 0, 50}, {inf, 0, 50}, hit_nothing, 0, 0},
  };
  for (const auto& row : table) {
    auto hit = segment_cast(w, row.s, row.e);
    EXPECT_EQ(hit.kind, row.kind) << row.label;
    if (hit.kind == hit_nothing) {
      EXPECT_FALSE(segment_hit(w, row.s, row.e)) << row.label;
      continue;
    }
    EXPECT_FLOAT_EQ(hit.t, row.t) << row.label;
    EXPECT_EQ(hit.owner, row.owner) << row.label;
    EXPECT_EQ(segment_hit(w, row.s, row.e), hit.t) << row.label;
  }
  auto piece = segment_cast(w, {100, 0, 50}, {-100, 0, 50});
  EXPECT_TRUE(piece.resource_known) << "a piece's resource comes from its mesh";
  EXPECT_EQ(piece.resource_kind, resource_stone);
}

// Two instances of the same triangle at the same place: every cast meets both at
// exactly the same fraction, so only the visiting order decides.
struct TwinWorld {
  CollisionWorld w = new_collision_world();
  // A vertical triangle in the local x-z plane; radius 90.
  std::vector<float> triangle = {-60, 0, 0, 80, 0, 0, 0, 0, 90};
  TwinWorld() {
    add_mesh_shape(w, 1, collider(triangle, {0, 1, 2}), {});
    auto wide = triangle;
    wide.insert(wide.end(), {0, 300, 0});  // an unused vertex widens the radius to 300
    add_mesh_shape(w, 2, collider(wide, {0, 1, 2}), {});
  }
};

TEST(SegmentCast, TiesGoToTheFirstInRowOrder) {
  {
    // The narrow one (mesh 1) is inserted first and covers cell (1, 1) only; the wide
    // one (mesh 2) covers (0, 1) and (1, 1). The segment runs (0, 0) -> (1, 0) -> (1, 1)
    // and never near (0, 1), yet the row-by-row walk of its rectangle meets the wide
    // one first, in (0, 1).
    TwinWorld twins;
    auto& w = twins.w;
    ASSERT_EQ(insert_instance(w, 1, placed(1130, 1500, 0), 0), 0u);
    ASSERT_EQ(insert_instance(w, 2, placed(1130, 1500, 0), 0), 1u);
    ASSERT_EQ(w.instances[0].cell_range, (std::array<int32_t, 4>{1, 1, 1, 1}));
    ASSERT_EQ(w.instances[1].cell_range, (std::array<int32_t, 4>{0, 1, 1, 1}));
    auto hit = segment_cast(w, {900, 100, 50}, {1200, 1800, 50});
    ASSERT_EQ(hit.kind, hit_prop);
    EXPECT_EQ(hit.key.mesh_id, 2);
    // Within one cell the list order decides.
    auto short_hit = segment_cast(w, {1140, 1400, 50}, {1150, 1600, 50});
    ASSERT_EQ(short_hit.kind, hit_prop);
    EXPECT_EQ(short_hit.key.mesh_id, 1);
  }
  {
    // Cells come before the large set; large instances go in ascending slot order,
    // whatever their insertion order.
    TwinWorld twins;
    auto& w = twins.w;
    ASSERT_EQ(insert_instance(w, 1, placed(0, 0, 0), 0), 0u);
    ASSERT_EQ(insert_instance(w, 1, placed(3000, 0, 0), 0), 1u);
    Transform huge = placed(0, 0, 0, 400);
    ASSERT_EQ(insert_instance(w, 2, huge, 0), 2u);
    remove_instance(w, 0);
    ASSERT_EQ(insert_instance(w, 1, huge, 0), 0u);
    ASSERT_TRUE(w.large_instances.count(0) && w.large_instances.count(2));
    auto hit = segment_cast(w, {100, -100, 200}, {100, 100, 200});
    ASSERT_EQ(hit.kind, hit_prop);
    EXPECT_EQ(hit.key.mesh_id, 1) << "slot 0 comes before slot 2";
    ASSERT_TRUE(insert_instance(w, 2, huge, 0));
    add_mesh_shape(w, 3, collider(twins.triangle, {0, 1, 2}), {});
    auto small = insert_instance(w, 3, placed(0, 0, 0, 1), 0);
    ASSERT_TRUE(small);
    EXPECT_EQ(segment_cast(w, {-10, -100, 20}, {-10, 100, 20}).key.mesh_id, 3) << "cells first";
  }
}

// A cube of side 100 centred on the local origin.
MeshCollider cube_collider() {
  std::vector<float> corners;
  for (int k = 0; k < 8; ++k) {
    corners.insert(corners.end(), {k & 1 ? 50.0f : -50.0f, k & 2 ? 50.0f : -50.0f,
                                   k & 4 ? 50.0f : -50.0f});
  }
  return collider(corners, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                            2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
}

// A cast that already holds a far hit must still visit every cell it enters before that
// hit. Laid out along each compass direction from a start at a cell's centre: a long
// ramp whose cells cover the whole segment, met at 0.9 and found in the very first
// cell, and a cube (with a twin inserted after it, which ties and must lose) met at
// about 0.85 in a cell that the segment enters before 0.9 but leaves after it.
TEST(SegmentCast, NearerHitsInLaterCellsBeatAnEarlyFarHit) {
  const float pi = 3.14159265f;
  // Rising along local x so that height 75 is reached at x = 4500.
  auto ramp_height = [](float x) { return 75 + (x - 4500) / 2; };
  const MeshCollider ramp = collider({-500, -300, ramp_height(-500), 5500, -300, ramp_height(5500),
                                      5500, 300, ramp_height(5500), -500, 300, ramp_height(-500)},
                                     {0, 1, 2, 0, 2, 3});
  for (int compass = 0; compass < 8; ++compass) {
    const std::string label = "direction " + std::to_string(compass);
    const float angle = float(compass) * pi / 4;
    // Exact zeros along the axes, so that the segment runs along a row or a column.
    const float dx = compass % 4 == 2 ? 0 : std::cos(angle);
    const float dy = compass % 4 == 0 ? 0 : std::sin(angle);
    const Vec3 start{5.5f * 1024, 6.5f * 1024, 0};
    // Local x along the segment, local y to its left.
    auto turned = [&](float along, float z) -> Transform {
      return {dx, dy, 0, -dy, dx, 0, 0, 0, 1, start[0] + along * dx, start[1] + along * dy, z};
    };
    auto w = new_collision_world();
    add_mesh_shape(w, 3, ramp, std::vector<Transform>{turned(0, 0)});
    add_mesh_shape(w, 1, cube_collider(), std::vector<Transform>{turned(4300, 50)});
    add_mesh_shape(w, 2, cube_collider(), std::vector<Transform>{turned(4300, 50)});
    // Ten units left of the line and a quarter up the cube, well away from its edges.
    const Vec3 s{start[0] - 10 * dy, start[1] + 10 * dx, 75};
    const Vec3 e{s[0] + 5000 * dx, s[1] + 5000 * dy, 75};
    const auto expected = reference::BruteForce(w).cast(s, e);
    ASSERT_TRUE(expected.hit && !expected.grazing) << label;
    ASSERT_NEAR(expected.t, 0.85, 0.01) << label;
    const SegmentHit hit = segment_cast(w, s, e);
    ASSERT_EQ(hit.kind, hit_prop) << label;
    EXPECT_EQ(hit.key.mesh_id, 1) << label << ": 2 is the later twin, 3 the far ramp";
    EXPECT_TRUE(reference::agrees(expected, hit.t)) << label << ": " << hit.t;
  }
}

TEST(SegmentCast, ReachesTheCornersOfShearedPlacements) {
  auto w = new_collision_world();
  // A small square around local (100, 100): the farthest vertex is ~148 from the origin.
  add_mesh_shape(w, 1, collider({95, 95, 0, 105, 95, 0, 105, 105, 0, 95, 105, 0}, {0, 1, 2, 0, 2, 3}), {});
  // The y axis leans almost onto the x axis: local (100, 100) lands ~195 from the
  // translation, past 148 times the longest axis (1.006).
  Transform sheared = {1, 0, 0, 0.9f, 0.45f, 0, 0, 0, 1, 0, 0, 0};
  ASSERT_TRUE(insert_instance(w, 1, sheared, 0));
  Vec3 corner = transform_point(sheared, Vec3{100, 100, 0});
  EXPECT_GT(std::hypot(corner[0], corner[1]), 190);
  auto hit = segment_cast(w, {corner[0], corner[1], 10}, {corner[0], corner[1], -10});
  EXPECT_EQ(hit.kind, hit_prop);
  EXPECT_FLOAT_EQ(hit.t, 0.5f);
}

TEST(SegmentCast, CullsInDoublePrecision) {
  auto w = new_collision_world();
  add_mesh_shape(w, 1, collider({0, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2}), std::vector<Transform>{placed(0, 0, 0)});
  // |D|^2 = 4e38 overflows f32: an f32 cull would discard the triangle on the segment.
  auto hit = segment_cast(w, {-1e19f, 0.3f, 0.2f}, {1e19f, 0.3f, 0.2f});
  EXPECT_EQ(hit.kind, hit_prop);
  EXPECT_FLOAT_EQ(hit.t, 0.5f);
}

TEST(SegmentCast, StampsWrapWithoutSkippingSlots) {
  auto w = new_collision_world();
  add_mesh_shape(w, 1, wall_collider(), std::vector<Transform>{placed(0, 0, 0)});
  // The last stamp before the counter wraps, with the slot stamped 1 long ago.
  w.query.counter = std::numeric_limits<uint32_t>::max() - 1;
  w.query.stamps[0] = 1;
  EXPECT_EQ(segment_cast(w, {-50, 0, 50}, {50, 0, 50}).kind, hit_prop);
  EXPECT_EQ(w.query.counter, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(segment_cast(w, {-50, 0, 50}, {50, 0, 50}).kind, hit_prop) << "the first stamp after the wrap";
  EXPECT_EQ(w.query.counter, 1u);
}

TEST(SegmentCast, RefusesToStartInsideAnotherQuery) {
  auto w = new_collision_world();
  w.query.running = true;
  EXPECT_THROW(segment_cast(w, {0, 0, 0}, {1, 0, 0}), Fault);
  EXPECT_THROW(vertical_probe(w, {0, 0, 0}, 10), Fault);
}

TEST(VerticalProbe, FindsTheFloorUnderCeilingsAndTiles) {
  auto w = new_collision_world();
  add_mesh_shape(w, 1, floor_square(512), std::vector<Transform>{placed(0, 0, 600)});
  register_mesh_path(w, 1, "/game/building/fort/sm_fort_floors_generic_tilebasic");
  add_mesh_shape(w, 2, floor_square(100), std::vector<Transform>{placed(100, 100, 40)});  // a crate top
  // Away from the tile: a crate top over a floor, neither of them a probe surface.
  add_mesh_shape(w, 3, floor_square(100), std::vector<Transform>{placed(1000, 1000, 900)});
  register_mesh_path(w, 3, "/game/props/crates/sm_crate");
  add_mesh_shape(w, 5, floor_square(100), std::vector<Transform>{placed(1000, 1000, 40), placed(2000, 2000, -50)});
  // A piece under the tile, at 20.
  add_mesh_shape(w, -18, floor_square(100), {});
  ASSERT_TRUE(insert_instance(w, -18, placed(300, 100, 20), 5));
  add_mesh_shape(w, 4, floor_square(100), std::vector<Transform>{placed(2000, 2000, 600)});
  register_mesh_path(w, 4, "/game/environment/caves/urban_cave_set/s_urban_cave_ceiling");
  const struct {
    const char* label;
    Vec3 p;
    float rise;
    std::optional<float> height;
  } table[] = {
      {"a crate under the tile", {150, 150, 100}, 10, 40},
      {"a piece under the tile", {350, 150, 100}, 10, 20},
      {"nothing under the tile", {450, 450, 100}, 10, std::nullopt},
      {"under a crate, no tile", {1050, 1050, 100}, 10, std::nullopt},
      {"the rise passes the tile", {150, 150, 100}, 600, std::nullopt},
      {"rise 5000", {150, 150, 100}, 5000, std::nullopt},
      {"negative rise", {150, 150, 100}, -1, std::nullopt},
      {"not finite", {nan, 150, 100}, 10, std::nullopt},
      {"under a cave ceiling", {2050, 2050, 100}, 0, -50},
      {"under a cave ceiling, the floor too far down", {2050, 2050, 4100}, 0, std::nullopt},
  };
  for (const auto& row : table) {
    auto h = vertical_probe(w, row.p, row.rise);
    ASSERT_EQ(h.has_value(), row.height.has_value()) << row.label;
    if (h) {
      EXPECT_FLOAT_EQ(*h, *row.height) << row.label;
    }
  }
}

// A cast must look up no more cells than the map holds, and a cast between points
// 1e30 apart must still find what it passes.
TEST(SegmentCast, HostileSegmentsStayBounded) {
  const auto terrain = fixtures::island_height_map(65, 800);
  const auto props = fixtures::island_props(terrain, 600, 11);
  auto w = reference::island_world(props);
  reference::BruteForce brute(w);
  const uint64_t occupied = w.cells.size();
  for (const auto& seg : fixtures::island_segments(terrain, props, fixtures::SegmentKind::hostile, 40, 3)) {
    Vec3 s = seg.start, e = seg.end;
    const uint64_t before = w.query.cells_examined;
    auto t = segment_hit(w, s, e);
    EXPECT_LE(w.query.cells_examined - before, occupied);
    auto expected = brute.cast(s, e);
    EXPECT_TRUE(reference::agrees(expected, t))
        << s[0] << " " << s[1] << " " << s[2] << " -> " << e[0] << " " << e[1] << " " << e[2];
  }
  // Straight through a prop from far off: the cast finds it.
  const auto& p = props.placements[5];
  Vec3 at = transform_point(Transform{p.transform}, Vec3{0, 0, 40});
  auto t = segment_hit(w, {-1e30f, at[1], at[2]}, {1e30f, at[1], at[2]});
  auto expected = brute.cast({-1e30f, at[1], at[2]}, {1e30f, at[1], at[2]});
  EXPECT_TRUE(reference::agrees(expected, t));
}

TEST(CollisionWorld, KeepsItsBookkeepingThroughRandomChanges) {
  const auto meshes = fixtures::island_prop_meshes();
  std::vector<std::shared_ptr<const MeshCollider>> colliders;
  for (const auto& mesh : meshes) {
    colliders.push_back(std::make_shared<const MeshCollider>(collider(mesh.positions, mesh.indices)));
  }
  auto w = new_collision_world();
  std::mt19937 rng(77);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  auto coordinate = [&]() { return float(int(rng() % 20000) - 10000); };
  for (int step = 0; step < 1500; ++step) {
    const int32_t id = int32_t(pick(6)) - 1;  // -1 .. 4
    const Transform m = placed(coordinate(), coordinate(), coordinate(), 0.5f + float(pick(4)));
    switch (pick(7)) {
      case 0:
        add_mesh_shape(w, id, colliders[size_t(id + 1)], std::vector<Transform>{m, placed(coordinate(), 0, 0)});
        break;
      case 1:
      case 2: insert_instance(w, id, m, pick(3)); break;
      case 3: remove_instance(w, pick(uint32_t(w.instances.size()) + 2)); break;
      case 4:
        if (pick(10) == 0) remove_mesh_shape(w, id);
        break;
      case 5: (void)detach_instance(w, pick(uint32_t(w.instances.size()) + 1));
        // A detached slot leaves its mesh's list to the caller; put things right as
        // remove_instance does.
        for (auto& [mesh, slots] : w.mesh_instances) {
          std::erase_if(slots, [&](uint32_t s) { return w.instances[s].state == instance_empty; });
        }
        std::erase_if(w.mesh_instances, [](const auto& entry) { return entry.second.empty(); });
        break;
      default: (void)segment_cast(w, {coordinate(), coordinate(), 0}, {coordinate(), coordinate(), 100}); break;
    }
    if (step % 50 == 0 || step == 1499) {
      auto faults = reference::check_world(w);
      ASSERT_TRUE(faults.empty()) << "after step " << step << ": " << faults.front();
    }
  }
}

TEST(CollisionMemory, FollowsTheContainers) {
  auto w = new_collision_world();
  EXPECT_EQ(collision_memory_bytes(w), 0u);
  add_mesh_shape(w, 1, floor_square(100), std::vector<Transform>{placed(0, 0, 0), placed(5000, 0, 0, 600)});
  ASSERT_EQ(w.cells.size(), 4u);
  ASSERT_EQ(w.large_instances.size(), 1u);
  uint64_t cell_lists = 0;
  for (const auto& [key, list] : w.cells) cell_lists += list.capacity();
  // The boxes count too: 32 bytes a slot and 24 beside every cell entry.
  const uint64_t expected = 144 * w.instances.capacity() + 8 * w.free_slots.capacity() +
                            4 * w.query.stamps.capacity() +
                            48 * uint64_t(w.cells.capacity()) +
                            8 * cell_lists + 8 * w.mesh_instances.at(1).capacity() + 16 * 1 +
                            32 * w.boxes.capacity() + 24 * cell_lists;
  EXPECT_EQ(collision_memory_bytes(w), expected);
  // Prop damage and attributes count by their maps' room.
  set_prop_attributes(w, 1, placed(0, 0, 0), WorldPropAttributes{});
  EXPECT_GE(collision_memory_bytes(w), expected + 72);
}

// The fixture island cast against by every kind of segment: the world agrees with the
// brute-force reference and with Embree.
TEST(SegmentCast, AgreesWithBruteForceAndEmbreeOnTheIsland) {
  const auto terrain = fixtures::island_height_map(65, 800);
  const auto props = fixtures::island_props(terrain, 1500, 42);
  auto w = reference::island_world(props);
  reference::BruteForce brute(w);
  reference::EmbreeDevice device;
  reference::EmbreeWorld embree(device, w);
  struct Count {
    int segments = 0, hits = 0, grazing = 0;
  };
  const std::pair<fixtures::SegmentKind, uint32_t> kinds[] = {
      {fixtures::SegmentKind::step, 1500},
      {fixtures::SegmentKind::probe, 1000},
      {fixtures::SegmentKind::shot, 1500},
      {fixtures::SegmentKind::sight_line, 500},
  };
  for (const auto& [kind, count] : kinds) {
    Count c;
    for (const auto& seg : fixtures::island_segments(terrain, props, kind, count, 9)) {
      Vec3 s = seg.start, e = seg.end;
      auto ours = segment_hit(w, s, e);
      auto expected = brute.cast(s, e);
      auto theirs = embree.cast(s, e);
      ++c.segments;
      c.hits += expected.hit;
      c.grazing += expected.grazing;
      ASSERT_TRUE(reference::agrees(expected, ours))
          << "ours " << (ours ? *ours : -1) << " reference " << (expected.hit ? expected.t : -1) << " for "
          << s[0] << " " << s[1] << " " << s[2] << " -> " << e[0] << " " << e[1] << " " << e[2];
      ASSERT_TRUE(reference::agrees(expected, theirs))
          << "Embree " << (theirs ? *theirs : -1) << " reference " << (expected.hit ? expected.t : -1);
    }
    // The segments must exercise both answers, and grazing must stay the exception.
    EXPECT_GT(c.hits, c.segments / 10) << int(kind);
    EXPECT_LT(c.hits, c.segments) << int(kind);
    EXPECT_LT(c.grazing, c.segments / 50 + 1) << int(kind);
  }
}

}  // namespace
