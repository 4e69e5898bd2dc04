/*
 * Checks the rules of the building grid: placing, editing and damaging pieces, choosing the target
 * cell from a view, and turning a piece into a transform. Cells are 512 units wide and levels 384
 * high. A map keeps its pieces together with last_id and changes, and the tests watch both
 * counters to see that a refused call leaves them alone. Targeting combines the facing quadrant,
 * the snapped elevation and the level of the feet into a key. Extreme and non-finite input is
 * tried throughout, since cells are 32-bit integers that have to saturate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "world/building.hpp"
#include "non_finite.hpp"

using namespace tavorin::world;
using tavorin::Vec3;

namespace {

using tavorin::testing::nan;
using tavorin::testing::inf;
constexpr int32_t i32_max = std::numeric_limits<int32_t>::max();
constexpr int32_t i32_min = std::numeric_limits<int32_t>::min();

PieceKey wall(int32_t x, int32_t y, int32_t level, uint8_t edge) { return {x, y, level, edge, PieceKind::wall}; }
PieceKey floor_at(int32_t x, int32_t y, int32_t level) { return {x, y, level, 0, PieceKind::floor}; }

// Reports a missing target as a failure but still returns a default one, so the caller's
// comparisons can run without dereferencing an empty optional.
BuildTarget target(Vec3 p, float yaw, float pitch, PieceKind kind, float ground, const PieceMap& map,
                   uint8_t turn) {
  auto t = build_target(p, yaw, pitch, kind, ground, map, turn);
  EXPECT_TRUE(t);
  return t.value_or(BuildTarget{});
}

TEST(BuildPlacing, TakenKeysAreRefusedAndIdsCountOnPastDestroyedPieces) {
  PieceMap map;
  const auto first = place_piece(map, wall(0, 0, 0, 0), BuildMaterial::wood, 0);
  EXPECT_TRUE(first.placed);
  EXPECT_EQ(first.id, 1u);
  // The key alone decides: another material and turn do not make a taken place free.
  EXPECT_FALSE(place_piece(map, wall(0, 0, 0, 0), BuildMaterial::metal, 2).placed);
  EXPECT_EQ(map.changes, 1u);
  EXPECT_EQ(map.last_id, 1u);

  // One cell and level holds a floor, stairs, a roof and two walls side by side.
  for (const PieceKey& key : {wall(0, 0, 0, 1), floor_at(0, 0, 0), PieceKey{0, 0, 0, 0, PieceKind::stairs},
                              PieceKey{0, 0, 0, 0, PieceKind::roof}}) {
    EXPECT_TRUE(place_piece(map, key, BuildMaterial::stone, 1).placed);
  }
  EXPECT_EQ(map.last_id, 5u);
  // Destroying piece 1 frees its key but not its id, so the next piece gets 6.
  EXPECT_TRUE(damage_piece(map, 1, std::numeric_limits<float>::max()));
  const auto again = place_piece(map, wall(0, 0, 0, 0), BuildMaterial::metal, 3);
  EXPECT_EQ(again.id, 6u);

  const PlacedPiece* piece = find_piece(map, wall(0, 0, 0, 0));
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->health, 400.0f);
  EXPECT_EQ(piece->elevation, 0.0f);
  EXPECT_EQ(piece->edit_mask, 0);
  EXPECT_EQ(piece->turn, 3);
  EXPECT_EQ(piece->material, BuildMaterial::metal);
  EXPECT_EQ(find_piece(map, wall(0, 0, 1, 0)), nullptr);
}

TEST(BuildPlacing, PlacesOutOfRangeAreRefusedWithoutTakingAnId) {
  PieceMap map;
  // A kind past the last one, an edge other than 0 or 1, and an edge on a floor, where only walls
  // may have one.
  const PieceKey bad_keys[] = {{0, 0, 0, 0, PieceKind(4)}, wall(0, 0, 0, 2), {0, 0, 0, 1, PieceKind::floor}};
  for (const PieceKey& key : bad_keys) EXPECT_FALSE(place_piece(map, key, BuildMaterial::wood, 0).placed);
  EXPECT_FALSE(place_piece(map, floor_at(0, 0, 0), BuildMaterial(3), 0).placed);
  EXPECT_FALSE(place_piece(map, floor_at(0, 0, 0), BuildMaterial::wood, 4).placed);
  EXPECT_TRUE(map.pieces.empty());
  EXPECT_EQ(map.last_id, 0u);
  EXPECT_EQ(map.changes, 0u);
}

TEST(BuildPlacing, EditMasksKeepToTheTilesOfTheKind) {
  struct Case {
    PieceKind kind;
    uint16_t mask;
    bool accepted;
  };
  // A wall has nine tiles, so 0x1ff is its largest mask and 0x200 is refused. Floors and roofs
  // have four: 0x8 fits and 0x10 does not.
  const Case cases[] = {
      {PieceKind::wall, 0x200, false}, {PieceKind::wall, 0x10, true},  {PieceKind::wall, 0x1ff, true},
      {PieceKind::floor, 0x10, false}, {PieceKind::floor, 0x8, true},  {PieceKind::stairs, 0x100, true},
      {PieceKind::roof, 0x10, false},  {PieceKind::roof, 0x0, true},   {PieceKind::stairs, 0x8000, false},
  };
  for (const Case& c : cases) {
    PieceMap map;
    const uint32_t id = place_piece(map, {0, 0, 0, 0, c.kind}, BuildMaterial::wood, 0).id;
    EXPECT_EQ(set_piece_edit_mask(map, id, c.mask), c.accepted) << int(c.kind) << " " << c.mask;
    // Placing counts as one change and an accepted edit as a second, even for the roof, whose mask
    // was 0 already.
    EXPECT_EQ(map.changes, c.accepted ? 2u : 1u);
    EXPECT_EQ(map.pieces.begin()->second.edit_mask, c.accepted ? c.mask : 0);
  }
  PieceMap map;
  EXPECT_FALSE(set_piece_edit_mask(map, 1, 0));
  EXPECT_EQ(map.changes, 0u);
}

TEST(BuildPlacing, DamageRemovesAPieceAtZeroHealth) {
  PieceMap map;
  const uint32_t a = place_piece(map, wall(0, 0, 0, 0), BuildMaterial::wood, 0).id;
  const uint32_t b = place_piece(map, wall(1, 0, 0, 0), BuildMaterial::wood, 0).id;
  // Wood starts at 150, so damage equal to the health already removes the piece. The result is
  // true only when the piece is gone.
  EXPECT_TRUE(damage_piece(map, a, 150));
  EXPECT_EQ(find_piece(map, wall(0, 0, 0, 0)), nullptr);
  EXPECT_FALSE(damage_piece(map, b, 149.9f));
  EXPECT_NEAR(find_piece(map, wall(1, 0, 0, 0))->health, 0.1f, 1e-4);
  // Two placements, one removal and one hit that the piece survived.
  EXPECT_EQ(map.changes, 4u);
  // Healing has no cap; an unknown id and a damage that is not a number change nothing.
  EXPECT_FALSE(damage_piece(map, b, -1000));
  EXPECT_NEAR(find_piece(map, wall(1, 0, 0, 0))->health, 1000.1f, 1e-3);
  EXPECT_FALSE(damage_piece(map, 99, 10));
  EXPECT_FALSE(damage_piece(map, b, nan));
  // Just the healing was added to the count; the unknown id and the NaN were not.
  EXPECT_EQ(map.changes, 5u);
  EXPECT_NEAR(find_piece(map, wall(1, 0, 0, 0))->health, 1000.1f, 1e-3);
}

TEST(BuildGrid, CellsAndQuadrantsSaturateAndWrap) {
  // Cells round down rather than towards zero, so -0.1 lies in cell -1. NaN gives cell 0, and
  // values past the 32-bit range stop at its ends.
  EXPECT_EQ(grid_cell(511.9), 0);
  EXPECT_EQ(grid_cell(-0.1), -1);
  EXPECT_EQ(grid_cell(nan), 0);
  EXPECT_EQ(grid_cell(1e30), i32_max);
  EXPECT_EQ(grid_cell(-inf), i32_min);
  struct Case {
    float yaw;
    uint8_t q;
  };
  // Quadrants are centred on the axes and a border belongs to the next one: 44.9 is still 0, 45 is
  // 1, and 315 is 0 again. Whole turns drop out, so 810 counts as 90.
  for (const Case& c : {Case{0, 0}, Case{44.9f, 0}, Case{45, 1}, Case{134.9f, 1}, Case{180, 2}, Case{-90, 3},
                        Case{315, 0}, Case{314.9f, 3}, Case{720 + 90, 1}, Case{nan, 0}, Case{inf, 0}}) {
    EXPECT_EQ(facing_quadrant(c.yaw), c.q) << c.yaw;
  }
}

TEST(BuildTargeting, WallsStandOnTheSideOfTheViewersCellTheTurnedViewFaces) {
  PieceMap map;
  struct Case {
    float yaw;
    uint8_t turn;
    PieceKey key;
    uint8_t target_turn;
  };
  // Each side between two cells has one key, held by the cell on its low side. Facing +x from cell
  // (0, 0) gives that cell's edge 0, while facing -x gives edge 0 of cell (-1, 0). The extra turn
  // is added to the quadrant first: yaw 44.9 is quadrant 0, plus 1 faces +y, which is edge 1.
  const Case cases[] = {
      {0, 0, wall(0, 0, 0, 0), 0},
      {180, 0, wall(-1, 0, 0, 0), 2},
      {44.9f, 1, wall(0, 0, 0, 1), 1},
      {-90, 0, wall(0, -1, 0, 1), 3},
  };
  for (const Case& c : cases) {
    const BuildTarget t = target({100, 100, 50}, c.yaw, 0, PieceKind::wall, 0, map, c.turn);
    EXPECT_EQ(t.key, c.key) << c.yaw;
    EXPECT_EQ(t.turn, c.target_turn) << c.yaw;
    EXPECT_EQ(t.elevation, 0.0f);
  }
}

TEST(BuildTargeting, OtherKindsGoInTheCellAheadAtTheirLevel) {
  PieceMap map;
  // Feet 10 units under a level count as on it.
  EXPECT_EQ(target({100, 100, 374}, 0, 0, PieceKind::floor, 0, map, 0).key, floor_at(1, 0, 1));
  EXPECT_EQ(target({100, 100, 373}, 0, 0, PieceKind::floor, 0, map, 0).key, floor_at(1, 0, 0));
  // Looking up puts a floor one level higher; roofs always go there.
  EXPECT_EQ(target({100, 100, 50}, 0, 25, PieceKind::floor, 0, map, 0).key.level, 1);
  EXPECT_EQ(target({100, 100, 50}, 0, 15, PieceKind::floor, 0, map, 0).key.level, 0);
  EXPECT_EQ(target({100, 100, 50}, 0, 0, PieceKind::roof, 0, map, 0).key, (PieceKey{1, 0, 1, 0, PieceKind::roof}));
  // Facing -y with one extra turn: the cell below in y, turn 3 + 1.
  const BuildTarget stairs = target({100, 100, 50}, 270, 0, PieceKind::stairs, 0, map, 1);
  EXPECT_EQ(stairs.key, (PieceKey{0, -1, 0, 0, PieceKind::stairs}));
  // Turns wrap at four: 3 + 1 gives 0.
  EXPECT_EQ(stairs.turn, 0);
  EXPECT_EQ(target({100, 100, 50}, 90, 0, PieceKind::stairs, 0, map, 0).turn, 1);
}

TEST(BuildTargeting, ElevationFollowsTheGroundOrTheNearestPiece) {
  PieceMap map;
  // With no piece near, the ground height is folded into 0 to 384 by whole levels: -100 + 384 =
  // 284, and 1000 - 2 * 384 = 232.
  EXPECT_EQ(snap_elevation({100, 100, 0}, -100, map), 284.0f);
  EXPECT_EQ(snap_elevation({100, 100, 0}, 1000, map), 232.0f);
  EXPECT_EQ(snap_elevation({100, 100, 0}, nan, map), 0.0f);
  // In float, -1e-6 + 384 rounds to 384 itself, a whole level, which has to come out as 0.
  EXPECT_EQ(snap_elevation({100, 100, 0}, -1e-6f, map), 0.0f);

  // A base 394 units above the feet still counts; 395 does not.
  PieceMap reach;
  const uint32_t id = place_piece(reach, floor_at(1, 1, 1), BuildMaterial::wood, 0).id;
  find_piece(reach, floor_at(1, 1, 1))->elevation = 10;
  // The base is at 384 + 10 = 394, and the diagonal cell (1, 1) still counts as a neighbour.
  EXPECT_EQ(snap_elevation({100, 100, 0}, 0, reach), 10.0f);
  find_piece(reach, floor_at(1, 1, 1))->elevation = 11;
  EXPECT_EQ(snap_elevation({100, 100, 0}, 0, reach), 0.0f);
  // Two cells away is too far.
  EXPECT_TRUE(damage_piece(reach, id, std::numeric_limits<float>::max()));
  place_piece(reach, floor_at(2, 0, 0), BuildMaterial::wood, 0);
  find_piece(reach, floor_at(2, 0, 0))->elevation = 10;
  EXPECT_EQ(snap_elevation({100, 100, 0}, 0, reach), 0.0f);

  // Equal scores (one cell off, 10 units up or down) go to the smaller id.
  PieceMap tie;
  place_piece(tie, floor_at(1, 0, 0), BuildMaterial::wood, 0);
  place_piece(tie, floor_at(-1, 0, 0), BuildMaterial::wood, 0);
  find_piece(tie, floor_at(1, 0, 0))->elevation = 70;
  find_piece(tie, floor_at(-1, 0, 0))->elevation = 50;
  EXPECT_EQ(snap_elevation({100, 100, 60}, 0, tie), 70.0f);
  // The viewer's own cell scores 512 less than a neighbour.
  place_piece(tie, floor_at(0, 0, 0), BuildMaterial::wood, 0);
  find_piece(tie, floor_at(0, 0, 0))->elevation = 200;
  // The own cell scores 200 - 60 = 140, and the neighbours 512 + 10 = 522, so the higher piece
  // wins despite its larger height difference.
  EXPECT_EQ(snap_elevation({100, 100, 60}, 0, tie), 200.0f);

  // The elevation lowers the feet for the level: on a piece at 200, feet at 570 are on
  // level 0 of that elevation (570 - 200 + 10 < 384).
  const BuildTarget t = target({100, 100, 570}, 0, 0, PieceKind::wall, 0, tie, 0);
  // With elevation 0 the same feet would give 580, which is level 1.
  EXPECT_EQ(t.key.level, 0);
}

TEST(BuildTargeting, PositionsFromOutsideSaturateOrGiveNoTarget) {
  PieceMap map;
  for (const Vec3& p : {Vec3{nan, 0, 0}, Vec3{0, inf, 0}, Vec3{0, 0, -inf}}) {
    EXPECT_FALSE(build_target(p, 0, 0, PieceKind::floor, 0, map, 0));
    EXPECT_FALSE(cell_ahead(p, 0, 0, PieceKind::wall));
  }
  // Far out: cells and levels saturate rather than wrap.
  const BuildTarget far_wall = target({-1e38f, 0, 0}, 180, 0, PieceKind::wall, 0, map, 0);
  EXPECT_EQ(far_wall.key.cell_x, i32_min);
  const BuildTarget far_roof = target({1e38f, 0, 1e38f}, 0, 0, PieceKind::roof, 0, map, 0);
  EXPECT_EQ(far_roof.key.cell_x, i32_max);
  EXPECT_EQ(far_roof.key.level, i32_max);
}

TEST(BuildTransform, FramesStartAtTheMiddleOfASideAtTheBaseHeight) {
  struct Case {
    PieceKey key;
    uint8_t turn;
    std::array<float, 3> ax, ay, at;
  };
  // Cell (1, 2), level 1, elevation 10: base height 394.
  const Case cases[] = {
      {wall(1, 2, 1, 0), 2, {0, 1, 0}, {-1, 0, 0}, {1024, 1280, 394}},
      {wall(1, 2, 1, 1), 0, {1, 0, 0}, {0, 1, 0}, {768, 1536, 394}},
      {floor_at(1, 2, 1), 0, {0, 1, 0}, {-1, 0, 0}, {1024, 1280, 394}},
      {floor_at(1, 2, 1), 1, {-1, 0, 0}, {0, -1, 0}, {768, 1536, 394}},
      {floor_at(1, 2, 1), 2, {0, -1, 0}, {1, 0, 0}, {512, 1280, 394}},
      {floor_at(1, 2, 1), 3, {1, 0, 0}, {0, 1, 0}, {768, 1024, 394}},
  };
  for (const Case& c : cases) {
    PlacedPiece piece{c.key, 1, 150, 10, 0, c.turn, BuildMaterial::wood};
    const tavorin::Transform t = piece_transform(piece);
    EXPECT_EQ(t.axis(0), c.ax) << int(c.key.edge) << " " << int(c.turn);
    EXPECT_EQ(t.axis(1), c.ay) << int(c.key.edge) << " " << int(c.turn);
    EXPECT_EQ(t.axis(2), (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(t.translation(), c.at) << int(c.key.edge) << " " << int(c.turn);
  }
  // The last cell of the grid stays finite.
  PlacedPiece edge{{i32_max, i32_min, i32_max, 0, PieceKind::floor}, 1, 150, 0, 0, 0, BuildMaterial::wood};
  // Cell numbers at the ends of int32_t must not overflow when the next side or level is worked
  // out.
  for (float f : piece_transform(edge)) EXPECT_TRUE(std::isfinite(f));
}

TEST(BuildMaterials, KeyNamesSelectOrCycleTheMaterial) {
  using M = BuildMaterial;
  struct Case {
    std::string name;
    std::optional<M> current;
    std::optional<M> want;
  };
  // Numbers count from wood as 0, and cycling runs wood, stone, metal, wood. A number needs no
  // current material, but cycling does. Leading zeros and a plus sign are accepted; a minus sign,
  // trailing characters, missing digits, numbers out of range and other letter case give nothing.
  const Case cases[] = {
      {"CycleMaterial", M::wood, M::stone},   {"CycleMaterial", M::metal, M::wood},
      {"CycleMaterial", std::nullopt, std::nullopt}, {"Material2", M::wood, M::metal},
      {"Material+1", M::wood, M::stone},     {"Material002", std::nullopt, M::metal},
      {"Material007", M::wood, std::nullopt}, {"Material-1", M::wood, std::nullopt},
      {"Material", M::wood, std::nullopt},   {"Material+", M::wood, std::nullopt},
      {"Material1x", M::wood, std::nullopt}, {"Material99999999999999999999", M::wood, std::nullopt},
      {"material1", M::wood, std::nullopt},  {"KeyQ", M::stone, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(material_from_key(c.name, c.current), c.want) << c.name;
  EXPECT_EQ(piece_kind_name(PieceKind::stairs), "Stairs");
  EXPECT_EQ(build_material_name(BuildMaterial::stone), "Stone");
  EXPECT_EQ(starting_health(BuildMaterial::stone), 300.0f);
}

}  // namespace
