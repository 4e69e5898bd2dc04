/*
 * Checks building pieces from their mesh to the player's edits of them. A piece's kind and mask,
 * in which a set bit removes a tile, give a mesh in local coordinates; colliders and shape ids are
 * derived from the same pair, and rays are tested against the piece placed in its cell. Picking
 * turns a ray hit into a tile bit, and key names toggle such bits to make a new mask. Many
 * expected values are exact floats, so a change in the order of arithmetic can fail a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/draw_list.hpp"
#include "world/building_geometry.hpp"
#include "non_finite.hpp"

using namespace tavorin::world;
using tavorin::Vec3;

namespace {

using tavorin::testing::nan;
using tavorin::testing::inf;

// Compares exactly, without a tolerance, so that a change in float rounding shows up.
bool same(Vec3 a, Vec3 b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Makes a piece in cell (0, 0) with id 1, the number a collision hit later reports as its owner.
PlacedPiece piece_of(PieceKind kind, uint16_t mask = 0, uint8_t turn = 0, float elevation = 0, uint8_t edge = 0) {
  return {{0, 0, 0, edge, kind}, 1, 150, elevation, mask, turn, BuildMaterial::wood};
}

TEST(PieceGeometryShapes, MasksGiveOnePartPerKeptTile) {
  // A wall has nine tiles, bits 0 to 8, and a floor four, bits 0 to 3; a mask with a higher bit
  // gives no geometry at all, and neither does a kind past the roof.
  EXPECT_FALSE(build_piece_geometry(PieceKind::wall, 0x200));
  EXPECT_FALSE(build_piece_geometry(PieceKind::floor, 0x10));
  EXPECT_FALSE(build_piece_geometry(PieceKind(4), 0));
  struct Case {
    PieceKind kind;
    uint16_t mask;
    size_t vertices;
    size_t indices;
  };
  // An unedited wall, floor or stairs is a single quad, but an edited one has a quad per kept
  // tile: mask 16 takes one of the wall's nine, leaving 8 x 4 = 32 vertices and 8 x 6 = 48
  // indices. A roof has four separate triangles, hence 12 and 12.
  const Case cases[] = {
      {PieceKind::wall, 0, 4, 6},       {PieceKind::wall, 16, 32, 48},  {PieceKind::wall, 0x1ff, 0, 0},
      {PieceKind::floor, 0, 4, 6},      {PieceKind::floor, 0x1, 12, 18}, {PieceKind::stairs, 0, 4, 6},
      {PieceKind::stairs, 0x100, 32, 48}, {PieceKind::roof, 0, 12, 12},  {PieceKind::roof, 0xf, 0, 0},
  };
  for (const Case& c : cases) {
    const auto g = build_piece_geometry(c.kind, c.mask);
    // A piece with every tile removed still yields a value, an empty mesh, unlike the rejected
    // masks above.
    ASSERT_TRUE(g);
    EXPECT_EQ(g->vertices.size(), c.vertices) << int(c.kind) << " " << c.mask;
    EXPECT_EQ(g->indices.size(), c.indices) << int(c.kind) << " " << c.mask;
  }
  // The second quad of an edited wall starts at vertex 4.
  const auto window = build_piece_geometry(PieceKind::wall, 16).value();
  EXPECT_EQ(std::vector<uint32_t>(window.indices.begin() + 6, window.indices.begin() + 12),
            (std::vector<uint32_t>{4, 5, 6, 4, 6, 7}));
  // Stairs rise to 384 at the origin side.
  const auto stairs = build_piece_geometry(PieceKind::stairs, 0).value();
  EXPECT_TRUE(same(stairs.vertices[0], {-256, 0, 384}));
  EXPECT_TRUE(same(stairs.vertices[2], {256, 512, 0}));
}

// A third of 512 has no exact float, so the borders come out slightly uneven, as -85.33333 and
// 85.33334 do. Mask 0x1ef is 0x1ff without bit 4, which leaves the centre tile alone in the mesh.
TEST(PieceGeometryShapes, TileBoundariesAreTheThirdsInF32) {
  // Wall tile 4 (the centre): x from -85.33333 to 85.33334, z from 128 to 256.
  const auto wall = build_piece_geometry(PieceKind::wall, 0x1ef).value();
  ASSERT_EQ(wall.vertices.size(), 4u);
  EXPECT_TRUE(same(wall.vertices[0], {-85.33333f, 0, 128}));
  EXPECT_TRUE(same(wall.vertices[2], {85.33334f, 0, 256}));
  // Stairs tile 4 on the ramp: y 170.66667 to 341.33334, z 255.99998 to 127.99999.
  const auto stairs = build_piece_geometry(PieceKind::stairs, 0x1ef).value();
  EXPECT_TRUE(same(stairs.vertices[0], {-85.33333f, 170.66667f, 255.99998f}));
  EXPECT_TRUE(same(stairs.vertices[2], {85.33334f, 341.33334f, 127.99999f}));
  // Floor tile 3 (the last): x 0..256, y 256..512.
  const auto floor = build_piece_geometry(PieceKind::floor, 0x7).value();
  EXPECT_TRUE(same(floor.vertices[0], {0, 256, 0}));
  EXPECT_TRUE(same(floor.vertices[2], {256, 512, 0}));
}

TEST(PieceGeometryShapes, RoofFacesMeetAtTheApex) {
  // Mask 0x5 removes faces 0 and 2. The kept faces are packed from vertex 0 on, and each has its
  // own copy of the apex.
  const auto roof = build_piece_geometry(PieceKind::roof, 0x5).value();
  ASSERT_EQ(roof.vertices.size(), 6u);
  const Vec3 apex = {0, 256, 180};
  // Faces 1 (+x) and 3 (-x).
  const Vec3 want[] = {{256, 0, 0}, {256, 512, 0}, apex, {-256, 512, 0}, {-256, 0, 0}, apex};
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(same(roof.vertices[i], want[i])) << i;
  EXPECT_EQ(roof.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(PieceColliders, ShapeIdsAndFullyRemovedPieces) {
  // Unedited ids are -17 minus the kind, edited ones -33 - 512 x kind - mask. A mask is at most
  // 0x1ff = 511, so the ranges of two kinds cannot overlap: edited walls end at -544 and floors
  // start below -545.
  EXPECT_EQ(unedited_piece_shape_id(PieceKind::wall), -17);
  EXPECT_EQ(unedited_piece_shape_id(PieceKind::roof), -20);
  EXPECT_EQ(edited_piece_shape_id(PieceKind::wall, 16), -49);
  EXPECT_EQ(edited_piece_shape_id(PieceKind::roof, 0x5), -33 - 1536 - 5);
  // Bit 4 does not exist on a floor, so the id is that of the whole piece.
  EXPECT_EQ(piece_shape_id(piece_of(PieceKind::floor, 0x10)), -18);
  EXPECT_EQ(piece_shape_id(piece_of(PieceKind::stairs, 0x3)), -33 - 1024 - 3);

  // With nothing left to collide with there is no collider, where the geometry call returns an
  // empty mesh.
  EXPECT_FALSE(piece_collider(piece_of(PieceKind::wall, 0x1ff)));
  const auto window = piece_collider(piece_of(PieceKind::wall, 16));
  ASSERT_TRUE(window);
  // Eight kept tiles of two triangles each.
  EXPECT_EQ(window->triangles.size(), 16u);
  // A mask with a tile the kind lacks falls back to the whole piece.
  EXPECT_EQ(piece_collider(piece_of(PieceKind::floor, 0x30))->triangles.size(), 2u);
  EXPECT_FALSE(unedited_piece_collider(PieceKind(7)));
}

TEST(PieceColliders, RegisteringKeepsShapesAlreadyThere) {
  CollisionWorld world = new_collision_world();
  // A roof's mesh goes in under the floor's id, so a replacement by registration would be noticed.
  auto mine = std::make_shared<const MeshCollider>(*unedited_piece_collider(PieceKind::roof));
  add_mesh_shape(world, -18, mine, {});
  register_piece_shapes(world);
  for (int32_t id = -17; id >= -20; --id) EXPECT_TRUE(has_mesh_shape(world, id)) << id;
  EXPECT_EQ(world.shapes.at(-18), mine);
  EXPECT_EQ(world.shapes.at(-17)->triangles.size(), 2u);
  EXPECT_EQ(world.shapes.at(-20)->triangles.size(), 4u);
  EXPECT_TRUE(world.instances.empty());
  const auto wall = world.shapes.at(-17);
  // Registering again must keep the same shared object, not just an equal one.
  register_piece_shapes(world);
  EXPECT_EQ(world.shapes.at(-17), wall);

  // A placed wall stops a segment through it at its plane x = 512.
  const PlacedPiece piece = piece_of(PieceKind::wall);
  ASSERT_TRUE(insert_instance(world, piece_shape_id(piece), piece_transform(piece), piece.id));
  // The segment runs 400 units along x and meets the wall after 200, hence t = 0.5.
  const SegmentHit hit = segment_cast(world, {312, 256, 100}, {712, 256, 100});
  EXPECT_EQ(hit.kind, tavorin::world::hit_piece);
  EXPECT_EQ(hit.owner, 1u);
  EXPECT_NEAR(hit.t, 0.5, 1e-6);
}

// The unedited wall of cell (0, 0), edge 0: the plane x = 512, y 0..512, z 0..384.
const PieceKey wall_key = {0, 0, 0, 0, PieceKind::wall};

TEST(PieceRays, HitsWithinReachAndMissesAlongThePlane) {
  const auto centre = ray_hits_piece(wall_key, 0, 0, {212, 256, 192}, {1, 0, 0}, 1200);
  ASSERT_TRUE(centre);
  EXPECT_FLOAT_EQ(*centre, 300);
  // From behind too, and measured in units of the direction.
  EXPECT_FLOAT_EQ(ray_hits_piece(wall_key, 0, 0, {812, 256, 192}, {-2, 0, 0}, 1200).value(), 150);
  // Runs parallel to the wall, 10 units in front of it, and so never meets the plane.
  EXPECT_FALSE(ray_hits_piece(wall_key, 0, 0, {502, 0, 192}, {0, 1, 0}, 1200));
  EXPECT_TRUE(ray_hits_piece(wall_key, 0, 0, {512 - 1199, 256, 192}, {1, 0, 0}, 1200));
  EXPECT_FALSE(ray_hits_piece(wall_key, 0, 0, {512 - 1201, 256, 192}, {1, 0, 0}, 1200));
  // Through the window of a wall with its centre tile removed, past the frame.
  EXPECT_FALSE(ray_hits_piece(wall_key, 0, 16, {212, 256, 192}, {1, 0, 0}, 1200));
  EXPECT_TRUE(ray_hits_piece(wall_key, 0, 16, {212, 100, 192}, {1, 0, 0}, 1200));
  // Down onto the roof's face over the origin side, 6 units short of the apex.
  const PieceKey roof = {0, 0, 0, 0, PieceKind::roof};
  // The point lies 250 units in from the edge at x = 512, so the face is 180 * 250 / 256 = 175.78
  // high there, and the ray travels about 324.22.
  EXPECT_NEAR(ray_hits_piece(roof, 0, 0, {262, 256, 500}, {0, 0, -1}, 1200).value(), 500 - 180 * 250 / 256.0, 1e-3);

  struct Bad {
    PieceKey key;
    uint8_t turn;
    uint16_t mask;
    Vec3 origin, direction;
    float reach;
  };
  // Each row spoils one value of an otherwise usable ray: the kind, the edge, the turn, the mask,
  // the reach, or a coordinate that is not finite. All must give no hit.
  const Bad bad[] = {
      {{0, 0, 0, 0, PieceKind(4)}, 0, 0, {212, 256, 192}, {1, 0, 0}, 1200},
      {{0, 0, 0, 2, PieceKind::wall}, 0, 0, {212, 256, 192}, {1, 0, 0}, 1200},
      {{0, 0, 0, 0, PieceKind::floor}, 4, 0, {256, 256, 100}, {0, 0, -1}, 1200},
      {wall_key, 0, 0x200, {212, 256, 192}, {1, 0, 0}, 1200},
      {wall_key, 0, 0, {212, 256, 192}, {1, 0, 0}, 0},
      {wall_key, 0, 0, {212, 256, 192}, {1, 0, 0}, nan},
      {wall_key, 0, 0, {212, 256, 192}, {1, 0, 0}, inf},
      {wall_key, 0, 0, {nan, 256, 192}, {1, 0, 0}, 1200},
      {wall_key, 0, 0, {212, 256, 192}, {1, inf, 0}, 1200},
  };
  for (const Bad& b : bad) EXPECT_FALSE(ray_hits_piece(b.key, b.turn, b.mask, b.origin, b.direction, b.reach));
}

TEST(PieceRays, TrianglesAreTwoSidedWithANearLimit) {
  // The triangle covers x + y <= 1 in the plane z = 0, so (0.25, 0.25) is inside and (0.75, 0.75)
  // outside.
  const Vec3 k{0, 0, 0}, l{1, 0, 0}, m{0, 1, 0};
  EXPECT_FLOAT_EQ(ray_hits_triangle({0.25f, 0.25f, 1}, {0, 0, -1}, k, l, m, 10).value(), 1);
  EXPECT_FLOAT_EQ(ray_hits_triangle({0.25f, 0.25f, -1}, {0, 0, 1}, k, l, m, 10).value(), 1);
  EXPECT_FALSE(ray_hits_triangle({0.75f, 0.75f, 1}, {0, 0, -1}, k, l, m, 10));
  // A hit 0.0005 from the origin is too near to count, even though the ray points at the triangle.
  EXPECT_FALSE(ray_hits_triangle({0.25f, 0.25f, 0.0005f}, {0, 0, -1}, k, l, m, 10));
  EXPECT_FALSE(ray_hits_triangle({0.25f, 0.25f, 1}, {1, 0, 0}, k, l, m, 10));
  EXPECT_FALSE(ray_hits_triangle({0.25f, 0.25f, 11}, {0, 0, -1}, k, l, m, 10));
}

TEST(PieceEditPicking, TilesUnderTheCrosshair) {
  // The centre of the wall from 300 units away.
  const EditTileHit centre = pick_edit_tile(piece_of(PieceKind::wall), {212, 256, 192}, {1, 0, 0});
  EXPECT_TRUE(centre.found);
  EXPECT_FLOAT_EQ(centre.distance, 300);
  EXPECT_EQ(centre.tile_bit, 1u << 4);
  // Removed tiles can be picked again; the elevation lifts the piece.
  EXPECT_EQ(pick_edit_tile(piece_of(PieceKind::wall, 16), {212, 256, 192}, {1, 0, 0}).tile_bit, 1u << 4);
  // The elevation is taken off the height first: 100 - 100 = 0 falls in the bottom row, tile 1,
  // and 292 - 100 = 192 in the middle row, tile 4.
  EXPECT_EQ(pick_edit_tile(piece_of(PieceKind::wall, 0, 0, 100), {212, 256, 100}, {1, 0, 0}).tile_bit, 1u << 1);
  EXPECT_EQ(pick_edit_tile(piece_of(PieceKind::wall, 0, 0, 100), {212, 256, 292}, {1, 0, 0}).tile_bit, 1u << 4);
  // The wall is 1312 units away, beyond the reach of picking.
  EXPECT_FALSE(pick_edit_tile(piece_of(PieceKind::wall), {-800, 256, 192}, {1, 0, 0}).found);

  struct Case {
    const char* what;
    PlacedPiece piece;
    Vec3 origin;
    Vec3 direction;
    uint32_t tile;
  };
  // The floor of cell (0, 0), turn 0: local x = world y - 256, local y = 512 - world x.
  const Vec3 down = {0, 0, -1};
  // Tiles count by column, then row. A point on a border belongs to the higher tile: z = 128 is
  // row 1 of the wall, so 1 x 3 + 1 = 4. At the outer edge the column is clamped: local x = 256
  // would be column 2 of a floor, and becomes 1. A roof picks the face whose side the point lies
  // toward; the last point would be on face 1 if the roof were not turned.
  const Case cases[] = {
      {"wall row border", piece_of(PieceKind::wall), {212, 256, 128}, {1, 0, 0}, 4},
      {"wall edge 1, top left", piece_of(PieceKind::wall, 0, 0, 0, 1), {10, 200, 300}, {0, 1, 0}, 6},
      {"floor centre: both borders", piece_of(PieceKind::floor), {256, 256, 100}, down, 3},
      {"floor at x = 256 clamps", piece_of(PieceKind::floor), {400, 512, 100}, down, 1},
      {"floor near corner", piece_of(PieceKind::floor), {500, 10, 100}, down, 0},
      {"stairs far end", piece_of(PieceKind::stairs), {20, 256, 500}, down, 7},
      {"roof (100, 300)", piece_of(PieceKind::roof), {212, 356, 500}, down, 1},
      {"roof (0, 50)", piece_of(PieceKind::roof), {462, 256, 500}, down, 0},
      {"roof (0, 450)", piece_of(PieceKind::roof), {62, 256, 500}, down, 2},
      {"roof (-200, 256)", piece_of(PieceKind::roof), {256, 56, 500}, down, 3},
      {"roof turned once", piece_of(PieceKind::roof, 0, 1), {256, 462, 500}, down, 0},
  };
  for (const Case& c : cases) {
    const EditTileHit hit = pick_edit_tile(c.piece, c.origin, c.direction);
    EXPECT_TRUE(hit.found) << c.what;
    EXPECT_EQ(hit.tile_bit, 1u << c.tile) << c.what;
  }
}

// Each digit from 1 to 9 toggles bit digit - 1, so a repeated key cancels itself, and Digit9 with
// Digit05 gives 0x100 + 0x10 = 0x110. KeyG drops the digits before it but leaves the starting mask
// alone. A number that is out of range, overflows or has trailing characters is ignored, while a
// leading plus or zero is accepted. With reset set, the result is 0 whatever the digits say.
TEST(PieceEditDigits, OnlyNamesAfterTheLastKeyGCount) {
  struct Case {
    uint16_t mask;
    std::vector<std::string> names;
    bool reset;
    uint16_t want;
  };
  const Case cases[] = {
      {0, {"Digit1", "KeyG", "Digit3"}, false, 4},
      {0, {"Digit2", "Digit2"}, false, 0},
      {0x10, {"Digit5", "Digit0"}, false, 0},
      {0x3, {"Digit4"}, true, 0},
      {0x3, {"Digit10", "Digit", "KeyA"}, false, 0x3},
      {0, {"Digit+3"}, false, 4},
      {0, {"Digit9", "Digit05"}, false, 0x110},
      {0, {"Digit-1", "Digit3x", "Digit99999999999"}, false, 0},
      {0x1, {"KeyG"}, false, 0x1},
      {0x1, {}, false, 0x1},
  };
  for (const Case& c : cases) {
    // The label is the first name, so a case without names needs the guard before indexing.
    EXPECT_EQ(apply_edit_digits(c.mask, c.names, c.reset), c.want) << (c.names.empty() ? "" : c.names[0]);
  }
}

}  // namespace
