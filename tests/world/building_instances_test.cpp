/*
 * Checks how a map of building pieces becomes two draw lists, solid and translucent, each holding
 * instance records and the batches that draw ranges of them. The tests place pieces, run
 * build_piece_instances against a fake streamer, then decode instances and compare tints, axes and
 * batch fields. Whole pieces use a streamed mesh or a placeholder box, and edited ones fall back
 * to tiles or roof faces. The preview and the piece under edit go to the translucent list. The
 * fake records its questions, so grouping is also checked through its calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "world/building_geometry.hpp"
#include "world/building_instances.hpp"
#include "world/building_meshes.hpp"

using namespace tavorin;
using namespace tavorin::world;

namespace {

// The streamer's mesh draws as the frame step hands them over: resident paths answer
// with two sections, the first without a material; every question is recorded.
struct FakeStreamer {
  std::set<std::string> resident;
  struct Call {
    std::string path;
    uint32_t first, count;
  };
  std::vector<Call> calls;

  // The id depends on the path's length alone, which is enough to tell the metal wall (40
  // characters, id 400) from the metal window (42, id 420).
  static uint32_t material_of(const std::string& path) { return uint32_t(path.size()) * 10; }

  // The returned function keeps a pointer to this streamer, so the streamer must stay alive and in
  // place while the function is used.
  MeshDrawsFn draws() {
    return [this](std::string_view path, uint32_t first, uint32_t count) -> std::optional<std::vector<DrawBatch>> {
      calls.push_back({std::string(path), first, count});
      if (!resident.contains(std::string(path))) return std::nullopt;
      return std::vector<DrawBatch>{{0, 0, 7, 0, 12, first, count},
                                    {1, material_of(std::string(path)), 7, 12, 24, first, count}};
    };
  }
};

// Copies record i out of the flat instance array. Nothing checks i here, so it must be below the
// list's instance count. Returning a copy lets a caller pass a list that lives for one expression.
MeshInstance instance(const DrawList& list, size_t i) {
  MeshInstance out;
  std::memcpy(&out, list.instances.data() + i * mesh_instance_floats, sizeof out);
  return out;
}

std::array<float, 3> place_corner(const MeshInstance& m, std::array<float, 3> p) {
  std::array<float, 3> out;
  for (int k = 0; k < 3; ++k) out[k] = m.ax[k] * p[0] + m.ay[k] * p[1] + m.az[k] * p[2] + m.at[k];
  return out;
}

// Places a piece, then sets what place_piece takes no argument for. The key must be free and
// valid, because the elevation is written straight through the pointer find_piece returns.
uint32_t place(PieceMap& map, PieceKey key, BuildMaterial material, uint16_t mask = 0, uint8_t turn = 0,
               float elevation = 0) {
  const uint32_t id = place_piece(map, key, material, turn).id;
  if (mask) {
    EXPECT_TRUE(set_piece_edit_mask(map, id, mask));
  }
  find_piece(map, key)->elevation = elevation;
  return id;
}

const std::string wood_wall = "/game/packages/pbw/wood/l1/pbw_w1_solid";
const std::string metal_wall = "/game/packages/pbw/metal/l1/pbw_m1_solid";
const std::string metal_window = "/game/packages/pbw/metal/l1/pbw_m1_windowc";
const std::string stone_floor = "/game/packages/pbw/brick/l1/pbw_b1_floor";
const PieceKey wall_00 = {0, 0, 0, 0, PieceKind::wall};

TEST(PieceInstances, AnEmptyMapDrawsNothing) {
  FakeStreamer streamer;
  const PieceDrawLists lists = build_piece_instances(PieceMap{}, std::nullopt, std::nullopt, streamer.draws());
  EXPECT_TRUE(lists.solid.instances.empty());
  EXPECT_TRUE(lists.solid.batches.empty());
  EXPECT_TRUE(lists.translucent.instances.empty());
  EXPECT_TRUE(lists.translucent.batches.empty());
  EXPECT_TRUE(streamer.calls.empty());
}

TEST(PieceInstances, WholePiecesUseTheirStreamedMeshOrAPlaceholderBox) {
  PieceMap map;
  place(map, wall_00, BuildMaterial::wood);
  FakeStreamer streamer;
  streamer.resident = {wood_wall};
  const PieceDrawLists resident = build_piece_instances(map, std::nullopt, std::nullopt, streamer.draws());
  ASSERT_EQ(resident.solid.instance_count(), 1u);
  EXPECT_EQ(instance(resident.solid, 0).tint, (Tint{1, 1, 1, 1}));
  // Edge 0 of cell (0, 0) is the side at x = 512, and the wall's origin is the middle of that
  // side, y = 256.
  EXPECT_EQ(instance(resident.solid, 0).at, (std::array<float, 3>{512, 256, 0}));
  ASSERT_EQ(resident.solid.batches.size(), 2u);
  EXPECT_EQ(resident.solid.batches[1], (DrawBatch{1, FakeStreamer::material_of(wood_wall), 7, 12, 24, 0, 1}));

  streamer.resident.clear();
  const PieceDrawLists box = build_piece_instances(map, std::nullopt, std::nullopt, streamer.draws());
  ASSERT_EQ(box.solid.instance_count(), 1u);
  const MeshInstance b = instance(box.solid, 0);
  EXPECT_EQ(b.tint, (Tint{0.8f, 0.6f, 0.4f, 1}));
  // 512 along the wall (world y), 20 across it, 384 up, centred on the wall's plane.
  EXPECT_NEAR(b.ax[1], 512, 1e-3);
  EXPECT_NEAR(b.ax[0], 0, 1e-3);
  EXPECT_NEAR(b.ay[0], -20, 1e-3);
  EXPECT_EQ(b.az, (std::array<float, 3>{0, 0, 384}));
  EXPECT_EQ(b.at, (std::array<float, 3>{512, 256, 0}));
  EXPECT_EQ(box.solid.batches, (std::vector<DrawBatch>{{0, 0, unit_cube_mesh_id, 0, 36, 0, 1}}));

  // A floor's box covers its cell: centred half a cell in, 20 high.
  PieceMap floors;
  // Turn 2 starts the floor's frame at the low-x side, (0, 256), with local y towards +x; half of
  // 512 along it gives the centre (256, 256).
  place(floors, {0, 0, 0, 0, PieceKind::floor}, BuildMaterial::stone, 0, 2, 30);
  // An empty draws function counts as no mesh being resident.
  const MeshInstance fb = instance(build_piece_instances(floors, std::nullopt, std::nullopt, {}).solid, 0);
  EXPECT_NEAR(fb.at[0], 256, 1e-3);
  EXPECT_NEAR(fb.at[1], 256, 1e-3);
  EXPECT_EQ(fb.at[2], 30);
  EXPECT_NEAR(std::hypot(fb.ay[0], fb.ay[1]), 512, 1e-3);
  EXPECT_EQ(fb.az[2], 20);
}

TEST(PieceInstances, WindowsUseTheirMeshOrFallBackToTiles) {
  PieceMap map;
  // Mask 16 is bit 4 alone: one of the nine tiles removed, the pattern that has a window mesh.
  place(map, wall_00, BuildMaterial::metal, 16);
  FakeStreamer streamer;
  streamer.resident = {metal_window};
  const PieceDrawLists window = build_piece_instances(map, std::nullopt, std::nullopt, streamer.draws());
  ASSERT_EQ(window.solid.instance_count(), 1u);
  EXPECT_EQ(window.solid.batches[1].material_id, FakeStreamer::material_of(metal_window));
  EXPECT_EQ(instance(window.solid, 0).tint, (Tint{1, 1, 1, 1}));

  // No window mesh: eight tiles on the wall tile mesh, in metal's colour, with the
  // material of the streamed metal wall when that is resident.
  for (const bool wall_resident : {false, true}) {
    streamer.resident.clear();
    if (wall_resident) streamer.resident.insert(metal_wall);
    const PieceDrawLists tiles = build_piece_instances(map, std::nullopt, std::nullopt, streamer.draws());
    ASSERT_EQ(tiles.solid.instance_count(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(instance(tiles.solid, i).tint, (Tint{0.42f, 0.48f, 0.56f, 1}));
    // The fake's first section has material 0, so 400 here shows that the tiles take the material
    // from the second section.
    const uint32_t material = wall_resident ? FakeStreamer::material_of(metal_wall) : 0;
    EXPECT_EQ(tiles.solid.batches,
              (std::vector<DrawBatch>{{wall_resident ? 1u : 0u, material, wall_tile_mesh_id, 0, 6, 0, 8}}));
  }
}

TEST(PieceInstances, EditedRoofsDrawTheirKeptFaces) {
  PieceMap map;
  // Mask 0x5 removes faces 0 and 2. Faces 1 and 3 stay, and at three indices a face their ranges
  // start at 3 and 9.
  place(map, {0, 0, 1, 0, PieceKind::roof}, BuildMaterial::wood, 0x5, 1);
  FakeStreamer streamer;
  const PieceDrawLists lists = build_piece_instances(map, std::nullopt, std::nullopt, streamer.draws());
  ASSERT_EQ(lists.solid.instance_count(), 2u);
  EXPECT_EQ(lists.solid.batches, (std::vector<DrawBatch>{{0, 0, roof_face_mesh_id, 3, 3, 0, 1},
                                                         {0, 0, roof_face_mesh_id, 9, 3, 1, 1}}));
  EXPECT_EQ(instance(lists.solid, 0).tint, (Tint{0.76f, 0.48f, 0.24f, 1}));
  // The whole piece's transform: turn 1, at the high-y side of the cell, level 1.
  EXPECT_EQ(instance(lists.solid, 0).ax, (std::array<float, 3>{-1, 0, 0}));
  EXPECT_EQ(instance(lists.solid, 1).at, (std::array<float, 3>{256, 512, 384}));
}

TEST(PieceInstances, OneGroupIsOneRunOfInstances) {
  PieceMap map;
  // The floors are placed before the wall and are not neighbours, so the expected order and single
  // run come from grouping by kind and material, not from placing order or position.
  place(map, {0, 0, 0, 0, PieceKind::floor}, BuildMaterial::stone);
  place(map, {3, 0, 0, 0, PieceKind::floor}, BuildMaterial::stone);
  place(map, wall_00, BuildMaterial::wood);
  FakeStreamer streamer;
  streamer.resident = {stone_floor, wood_wall};
  const PieceDrawLists lists = build_piece_instances(map, std::nullopt, std::nullopt, streamer.draws());
  // (wall, wood) comes before (floor, stone).
  ASSERT_EQ(streamer.calls.size(), 2u);
  EXPECT_EQ(streamer.calls[0].path, wood_wall);
  EXPECT_EQ(streamer.calls[1].path, stone_floor);
  // The wall took instance 0, so the two floors start at 1.
  EXPECT_EQ(streamer.calls[1].first, 1u);
  EXPECT_EQ(streamer.calls[1].count, 2u);
  EXPECT_EQ(lists.solid.instance_count(), 3u);
  EXPECT_EQ(lists.solid.batches.size(), 4u);
  EXPECT_EQ(lists.solid.batches[2].first_instance, 1u);
  EXPECT_EQ(lists.solid.batches[2].instance_count, 2u);
}

TEST(PieceInstances, TilesCoverTheTilesOfThePieceGeometry) {
  // Turned, lifted pieces away from the origin, with some tiles removed.
  struct Case {
    PieceKey key;
    uint16_t mask;
    uint8_t turn;
  };
  // Set bits are removed tiles: 0x111 takes tiles 0, 4 and 8 from the wall, leaving six instances
  // to match 24 geometry vertices.
  const Case cases[] = {
      {{2, -3, 1, 1, PieceKind::wall}, 0x111, 0},
      {{2, -3, 1, 0, PieceKind::floor}, 0x2, 1},
      {{2, -3, 1, 0, PieceKind::stairs}, 0x0f0, 3},
  };
  for (const Case& c : cases) {
    PieceMap map;
    place(map, c.key, BuildMaterial::wood, c.mask, c.turn, 37);
    const PlacedPiece& piece = map.pieces.begin()->second;
    const PieceDrawLists lists = build_piece_instances(map, std::nullopt, std::nullopt, {});
    const PieceGeometry geometry = build_piece_geometry(c.key.kind, c.mask).value();
    // The geometry holds four vertices a tile in the same order as the instances, so instance i
    // matches vertices 4i to 4i + 3. A wrong count stops the test before the loop could index past
    // the end.
    ASSERT_EQ(size_t(lists.solid.instance_count()) * 4, geometry.vertices.size()) << int(c.key.kind);
    const Transform placed = piece_transform(piece);
    const bool wall = c.key.kind == PieceKind::wall;
    // Corners of the unit tiles in the geometry's vertex order. Wall tiles stand in x and z, the
    // others lie in x and y; the instance axes add size and slope.
    const std::array<std::array<float, 3>, 4> corners =
        wall ? std::array<std::array<float, 3>, 4>{{{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 1}, {-0.5f, 0, 1}}}
             : std::array<std::array<float, 3>, 4>{{{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}, {-0.5f, 1, 0}}};
    for (uint32_t i = 0; i < lists.solid.instance_count(); ++i) {
      for (size_t k = 0; k < 4; ++k) {
        const Vec3 v = geometry.vertices[4 * i + k];
        // The geometry vertex goes through the piece's transform and the unit corner through the
        // instance's; both must reach the same world point.
        const auto want = tavorin::transform_point(placed, v);
        const auto got = place_corner(instance(lists.solid, i), corners[k]);
        for (int axis = 0; axis < 3; ++axis) {
          EXPECT_NEAR(got[axis], want[axis], 1e-2) << int(c.key.kind) << " tile " << i << " corner " << k;
        }
      }
    }
  }
}

TEST(PieceInstances, ThePieceUnderEditIsDrawnAsItsTiles) {
  PieceMap map;
  // The stored mask removes tile 0, but while editing the highlight's 0x11 decides: all nine tiles
  // are drawn, with tiles 0 and 4 in the pending colour.
  const uint32_t id = place(map, wall_00, BuildMaterial::wood, 0x1);
  place(map, {5, 5, 0, 0, PieceKind::roof}, BuildMaterial::stone);
  FakeStreamer streamer;
  const PieceDrawLists lists =
      build_piece_instances(map, std::nullopt, EditHighlight{id, 0x11}, streamer.draws());
  // Only the roof's placeholder box is solid.
  ASSERT_EQ(lists.solid.instance_count(), 1u);
  EXPECT_EQ(lists.solid.batches[0].mesh_id, unit_cube_mesh_id);
  ASSERT_EQ(lists.translucent.instance_count(), 9u);
  ASSERT_EQ(lists.translucent.batches.size(), 9u);
  for (uint32_t n = 0; n < 9; ++n) {
    const bool pending = n == 0 || n == 4;
    EXPECT_EQ(instance(lists.translucent, n).tint,
              pending ? (Tint{0.9f, 0.9f, 0.9f, 0.6f}) : (Tint{0.12f, 0.45f, 1.0f, 0.65f}))
        << n;
    // Each tile under edit has a batch of its own, unlike solid tiles, which share one.
    EXPECT_EQ(lists.translucent.batches[n], (DrawBatch{0, 0, wall_tile_mesh_id, 0, 6, n, 1}));
  }
  // Tile 0: 2 units inside the tile and 2 off the wall on its local -y side (+x here).
  const MeshInstance first = instance(lists.translucent, 0);
  EXPECT_NEAR(first.at[0], 514, 1e-3);
  EXPECT_NEAR(first.at[1], 256 - 256 + 512.0f / 6, 1e-3);
  EXPECT_NEAR(first.at[2], 2, 1e-3);
  // The inset applies at both ends: 170.67 - 4 along the wall, and 128 - 4 = 124 up.
  EXPECT_NEAR(first.ax[1], 512.0f / 3 - 4, 1e-3);
  EXPECT_NEAR(first.az[2], 124, 1e-3);

  // A roof under edit: its four faces, lifted 2 units.
  PieceMap roofs;
  const uint32_t roof = place(roofs, {0, 0, 0, 0, PieceKind::roof}, BuildMaterial::metal);
  const PieceDrawLists edit = build_piece_instances(roofs, std::nullopt, EditHighlight{roof, 0}, {});
  ASSERT_EQ(edit.translucent.batches.size(), 4u);
  for (uint32_t n = 0; n < 4; ++n) {
    EXPECT_EQ(edit.translucent.batches[n], (DrawBatch{0, 0, roof_face_mesh_id, 3 * n, 3, n, 1}));
    EXPECT_EQ(instance(edit.translucent, n).at[2], 2.0f);
  }
  // A highlight naming no piece draws no edit preview.
  EXPECT_TRUE(build_piece_instances(roofs, std::nullopt, EditHighlight{99, 0}, {}).translucent.instances.empty());
}

TEST(PieceInstances, ThePreviewIsTranslucent) {
  PlacedPiece preview{{1, 1, 0, 0, PieceKind::stairs}, 0, 0, 0, 0, 0, BuildMaterial::wood};
  FakeStreamer streamer;
  const PieceDrawLists boxed = build_piece_instances(PieceMap{}, preview, std::nullopt, streamer.draws());
  EXPECT_TRUE(boxed.solid.instances.empty());
  ASSERT_EQ(boxed.translucent.instance_count(), 1u);
  const MeshInstance box = instance(boxed.translucent, 0);
  // Wood's box colour is multiplied by the preview tint: 0.8 * 0.45 = 0.36, 0.6 * 0.7 = 0.42, 0.4
  // * 1 = 0.4.
  EXPECT_NEAR(box.tint[0], 0.36f, 1e-6);
  EXPECT_NEAR(box.tint[1], 0.42f, 1e-6);
  EXPECT_NEAR(box.tint[2], 0.4f, 1e-6);
  EXPECT_EQ(box.tint[3], 0.45f);
  EXPECT_EQ(box.az[2], 192.0f);

  streamer.resident = {"/game/packages/pbw/wood/l1/pbw_w1_stairw"};
  const PieceDrawLists drawn = build_piece_instances(PieceMap{}, preview, std::nullopt, streamer.draws());
  // With the mesh resident, the preview tint is used as it is, without wood's colour.
  EXPECT_EQ(instance(drawn.translucent, 0).tint, (Tint{0.45f, 0.7f, 1.0f, 0.45f}));
  EXPECT_EQ(drawn.translucent.batches.size(), 2u);

  // A preview out of range is not drawn.
  preview.material = BuildMaterial(5);
  EXPECT_TRUE(build_piece_instances(PieceMap{}, preview, std::nullopt, streamer.draws()).translucent.instances.empty());
}

}  // namespace
