// How near each mesh and material slot is: placements against the camera and the focus
// points, override lists, textures through resolved materials and building textures,
// and which paths are actor assets.

#include "stream/distances.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "streamer_setup.hpp"
#include "stream/texture_keys.hpp"
#include "non_finite.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::stream;
using namespace tavorin::stream::testing;

using tavorin::testing::inf;
using tavorin::testing::nan;

// Each row isolates one part of the measure: the distance from a viewer to the placement, less the
// mesh radius times the largest basis length, clamped at 0. A focus point adds a quarter of the
// streaming radius, and the smallest result over the viewers wins.
TEST(PlacementDistance, CameraFocusPointsAndBoundingRadius) {
  struct Case {
    const char* what;
    Position camera;
    std::vector<Position> focus;
    LevelPlacement placement;
    float mesh_radius;
    float expected;
  };
  // The focus penalty is 60000 / 4 = 15000, so a focus point 1000 away counts as 16000 and loses
  // to a camera at 500. The scaled sphere gives 1000 - 2 * 100 = 800, and at 150 it would give
  // -50, clamped to 0. The stretched basis gives 1000 - 3 * 100 = 700.
  const std::vector<Case> cases = {
      {"scaled bounding sphere", {0, 0, 0}, {}, placed_at(1000, 0, 0, 2), 100, 800},
      {"camera inside the sphere", {0, 0, 0}, {}, placed_at(150, 0, 0, 2), 100, 0},
      {"focus point a quarter radius farther", {20000, 0, 0}, {{0, 1000, 0}}, placed_at(0, 0, 0), 0, 16000},
      {"the nearer of camera and focus", {500, 0, 0}, {{0, 1000, 0}}, placed_at(0, 0, 0), 0, 500},
      {"largest basis vector counts",
       {0, 0, 0},
       {},
       make_transform({1, 0, 0}, {0, 3, 0}, {0, 0, 1}, {1000, 0, 0}),
       100,
       700},
      {"NaN focus point ignored", {3000, 0, 0}, {{nan, 0, 0}}, placed_at(0, 0, 0), 0, 3000},
      {"NaN camera with no focus counts as 0", {nan, 0, 0}, {}, placed_at(1000, 0, 0), 0, 0},
      {"NaN camera, focus point still counts", {nan, 0, 0}, {{1000, 0, 0}}, placed_at(0, 0, 0), 0, 16000},
  };
  for (const Case& c : cases) {
    StreamState state = bare_streamer(64 << 20, 60000);
    state.camera = c.camera;
    state.focus_points = c.focus;
    EXPECT_FLOAT_EQ(placement_distance(state, c.placement, c.mesh_radius), c.expected) << c.what;
  }
}

TEST(PackageDistance, NearestPositionAndEmptyIsInfinite) {
  StreamState state = bare_streamer(64 << 20, 4000);
  state.camera = {0, 0, 0};
  state.focus_points = {{10000, 0, 0}};
  // From the camera the nearest of these is 3000 away. The last one wins only through the focus
  // point, and the NaN position must neither win nor spoil the minimum.
  const std::vector<Position> positions = {{5000, 0, 0}, {nan, 0, 0}, {0, 3000, 0}, {10200, 0, 0}};
  EXPECT_FLOAT_EQ(package_distance(state, positions), 1200);  // 200 from the focus point, + R/4
  EXPECT_EQ(package_distance(state, std::vector<Position>{}), inf);
}

TEST(MeshDistance, WantedPlacedAndUnplaced) {
  StreamState state = bare_streamer(64 << 20, 20000);
  state.camera = {0, 0, 0};
  const uint64_t lone = add_mesh(state, "/game/props/lone", {}, asset_not_loaded);
  // The nearer placement decides: 2500 less the mesh radius of 10 is 2490.
  const uint64_t placed = add_mesh(state, "/game/props/placed", {placed_at(4000, 0, 0), placed_at(0, 2500, 0)},
                                   asset_not_loaded, {}, 10);
  // A wanted actor asset gets minus the streaming radius, which puts it ahead of any placement,
  // since those stop at 0.
  const uint64_t body = add_mesh(state, "pose/0/0/body", {placed_at(0, 0, 0)});
  state.meshes[body].wanted = true;
  // This path is not an actor asset, so being wanted brings it to 0 and no lower, although its
  // only placement is 90000 away.
  const uint64_t pad = add_mesh(state, "/game/ui/lobby/pad", {placed_at(90000, 0, 0)});
  state.meshes[pad].wanted = true;
  update_asset_distances(state);
  EXPECT_EQ(state.meshes[lone].distance, inf);
  EXPECT_FLOAT_EQ(state.meshes[placed].distance, 2490);
  EXPECT_EQ(state.meshes[body].distance, -20000);
  EXPECT_EQ(state.meshes[pad].distance, 0);
}

TEST(OverrideListDistances, OnePairPerListInIndexOrder) {
  StreamState state = bare_streamer(64 << 20, 20000);
  state.camera = {0, 0, 0};
  // The bare streamer already holds list 0, which stands for no override, so the two lists pushed
  // here become 1 and 2.
  state.override_lists.push_back({std::string("/game/m/one")});
  state.override_lists.push_back({std::string("/game/m/two")});
  const uint64_t id = add_mesh(state, "/game/props/crate",
                               {placed_at(3000, 0, 0), placed_at(1000, 0, 0), placed_at(2000, 0, 0)});
  state.meshes[id].placement_overrides = {2, 0};  // the third placement has no entry: list 0
  // List 0 takes the smaller of 1000 and 2000, and list 2 takes 3000. List 1 exists but no
  // placement uses it, so it has no pair.
  auto lists = override_list_distances(state, state.meshes[id]);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], (std::pair<uint64_t, float>{0, 1000}));
  EXPECT_EQ(lists[1], (std::pair<uint64_t, float>{2, 3000}));

  state.meshes[id].wanted = true;  // a wanted world mesh: list 0 also at 0
  lists = override_list_distances(state, state.meshes[id]);
  EXPECT_EQ(lists[0], (std::pair<uint64_t, float>{0, 0}));
}

// The distances a planning tick measures all at once are those of each placement
// measured alone, to the bit: across the blocks they are measured in, for scaled,
// sheared and non-finite placements, with a NaN focus point among the viewers.
TEST(MeshDistances, SameAsEachPlacementMeasuredAlone) {
  StreamState state = bare_streamer(64 << 20, 20000);
  state.camera = {150, -40, 900};
  state.focus_points = {{-3000, 2500, 0}, {nan, 0, 0}, {8000, 8000, 10}};
  state.override_lists.resize(3);
  std::vector<LevelPlacement> many;
  // Positions run from -9000 to 699 * 37.5 - 9000 = 17212.5. Every seventh placement has basis
  // vectors of unequal length with the third leaning along x; the others are scaled uniformly by
  // 1, 2 or 3.
  for (int i = 0; i < 700; ++i) {
    const float at = float(i) * 37.5f - 9000;
    many.push_back(i % 7 == 0 ? make_transform({1, 0, 0}, {0, 0.5f + float(i % 5), 0}, {0.25f, 0, 2}, {at, -at, 40})
                              : placed_at(at, 0.5f * at, float(i % 13), 1 + float(i % 3)));
  }
  // The non-finite placements sit among ordinary ones, so a bad value that leaked into its
  // neighbours' results would show.
  many[10] = placed_at(nan, 0, 0);
  many[300] = placed_at(inf, 0, 0);
  many[301] = placed_at(0, 0, 0, nan);
  const uint64_t crowd = add_mesh(state, "/game/props/crowd", many, asset_resident, {}, 120);
  // Entries stop at 650 of 700, so the last 50 placements fall to list 0.
  for (int i = 0; i < 650; ++i) state.meshes[crowd].placement_overrides.push_back(uint64_t(i % 3));
  // A mesh without placements must give an empty range, and the meshes after it show that later
  // ranges still start in the right place.
  add_mesh(state, "/game/props/unplaced", {});
  const uint64_t pad = add_mesh(state, "/game/ui/lobby/pad", {placed_at(500, 0, 0), placed_at(-20, 5, 0)},
                                asset_not_loaded, {}, 40);
  // Being wanted changes the distances per list but not those per placement, so this mesh must
  // keep the two apart.
  state.meshes[pad].wanted = true;
  state.meshes[pad].placement_overrides = {2};
  add_mesh(state, "/game/props/tail", {placed_at(12, 0, 0)}, asset_not_loaded, {}, 3);

  const MeshDistances distances(state);
  for (uint64_t mesh = 0; mesh < state.meshes.size(); ++mesh) {
    const MeshSlot& slot = state.meshes[mesh];
    const auto measured = distances.placements(mesh);
    ASSERT_EQ(measured.size(), slot.placements.size()) << slot.path;
    for (size_t i = 0; i < measured.size(); ++i) {
      const float alone = placement_distance(state, slot.placements[i], slot.radius);
      // Comparing bits tells -0 from 0 and lets a NaN equal the same NaN, which a float comparison
      // would reject.
      EXPECT_EQ(std::bit_cast<uint32_t>(measured[i]), std::bit_cast<uint32_t>(alone)) << slot.path << " #" << i;
    }
    const auto lists = distances.lists(mesh);
    EXPECT_EQ(std::vector(lists.begin(), lists.end()), override_list_distances(state, slot)) << slot.path;
  }
}

TEST(TextureDistances, NearestResidentUseThroughOverridesAndBuildingTextures) {
  StreamState state = bare_streamer(64 << 20, 20000);
  state.camera = {0, 0, 0};
  // An empty entry leaves that material slot with the mesh's own material, so this list, number 1,
  // replaces slot 1 only.
  state.override_lists.push_back({std::nullopt, std::string("/game/m/painted")});
  state.resolved_materials.emplace("/game/m/wood", textured("/game/t/wood"));
  state.resolved_materials.emplace("/game/m/painted", textured("/game/t/paint"));
  state.resolved_materials.emplace("/game/m/far", textured("/game/t/far"));
  const std::string wood = *material_key(textured("/game/t/wood"));
  const std::string paint = *material_key(textured("/game/t/paint"));
  const std::string far = *material_key(textured("/game/t/far"));
  // A stale slot that nothing uses any more.
  const uint64_t stale = add_texture(state, "/game/t/stale", 10, 5);

  const uint64_t crate = add_mesh(state, "/game/props/crate", {placed_at(700, 0, 0), placed_at(300, 0, 0)},
                                  asset_resident, {"/game/m/wood", "/game/m/wood"});
  state.meshes[crate].placement_overrides = {0, 1};  // the near one paints slot 1
  // At 10 this mesh would beat the other uses, but a mesh that is not resident has no say in
  // texture distances.
  add_mesh(state, "/game/props/unloaded", {placed_at(10, 0, 0)}, asset_not_loaded, {"/game/m/far"});
  add_mesh(state, "/game/props/unresolved", {placed_at(10, 0, 0)}, asset_resident, {"/game/m/unknown"});
  // Here the texture comes from each placement's building data. The brick counts at 900; the
  // nearer placement at 40 has only a requested entry, so there is no texture yet to give a
  // distance to.
  const uint64_t wall = add_mesh(state, "/game/props/wall", {placed_at(900, 0, 0), placed_at(40, 0, 0)});
  state.meshes[wall].placement_material_keys = {std::string("/game/data/brick"), std::string("/game/data/waiting")};
  state.building_textures.emplace("/game/data/brick", std::string("/game/t/brick"));
  state.building_textures.emplace("/game/data/waiting", BuildingTextureRequested{});

  // This call also adds slots for textures met for the first time, so the index is searched only
  // after it.
  update_asset_distances(state);
  auto distance_of = [&](const std::string& key) -> std::optional<float> {
    auto found = state.texture_index.find(key);
    if (found == state.texture_index.end()) return std::nullopt;
    return state.textures[found->second].distance;
  };
  EXPECT_EQ(distance_of(wood), 300.0f);   // slot 0 under both lists
  EXPECT_EQ(distance_of(paint), 300.0f);  // slot 1 under list 1
  EXPECT_EQ(distance_of(far), std::nullopt);  // its mesh is not resident: no slot made
  EXPECT_EQ(distance_of("/game/t/brick"), 900.0f);
  // The old distance of 5 must not survive once the texture has no use.
  EXPECT_EQ(state.textures[stale].distance, inf);
  EXPECT_FALSE(state.texture_index.contains(std::string_view("/game/t/waiting")));
  // New slots come in the order their first use was met.
  EXPECT_LT(state.texture_index.at(wood), state.texture_index.at(paint));
  EXPECT_LT(state.texture_index.at(paint), state.texture_index.at("/game/t/brick"));
}

TEST(ActorAssetPath, PrefixesFixedMeshesAndCase) {
  // Prefixes accept whatever lies below them, while the single meshes must match in full: sk_scar
  // passes, sk_scar_02 and sk_sca do not. Case counts, so one capital letter is enough to fail.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"pose/0/0/body", true},
      {"/game/characters/player/male/skeleton", true},
      {"/game/athena/heroes/meshes/bodies/body", true},
      {"/game/tavorin/custom/outfits/knight", true},
      {"/game/Athena/heroes/meshes/bodies/body", false},
      {"/Game/characters/player", false},
      {"/game/weapons/fort_rifles/mesh/sk_scar", true},
      {"/game/weapons/fort_rifles/mesh/sk_scar_02", false},
      {"/game/weapons/fort_rifles/mesh/sk_sca", false},
      {"/game/weapons/fort_melee/meshes/sk_pick", true},
      {"/game/weapons/fort_shotguns/mesh/sk_crusader", true},
      {"/game/weapons/fort_pistols/mesh/sk_vigilante", true},
      {"/game/weapons/fort_pistols/mesh/sk_sixshooter", true},
      {"/game/weapons/fort_pistols/mesh/sk_pistol_auto", true},
      {"/game/weapons/fort_rifles/mesh/sk_machinegun_01", true},
      {"/game/athena/aircraft/meshes/vehicle_athena_bus", true},
      {"/game/athena/aircraft/meshes/vehicle_athena_bus_apparatus", true},
      {"/game/weapons/fort_shotguns/mesh/sk_longarm_enforcer_athena", true},
      {"/game/athena/aircraft/meshes/vehicle_athena_bus_balloon_full", true},
      {"/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute", true},
      {"/game/athena/aircraft/meshes/vehicle_athena_bus_wheel", false},
      {"/game/props/crate", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_actor_asset_path(path), expected) << path;
}

}  // namespace
