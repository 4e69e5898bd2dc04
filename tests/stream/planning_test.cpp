// Request planning: material resolution along parent chains, the candidates of every
// kind with their priorities, the reach under memory pressure, and the selection that
// alternates level and asset work.

#include "stream/planning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "stream/budget.hpp"
#include "stream/material_kind.hpp"
#include "stream/texture_keys.hpp"
#include "streamer_setup.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::stream;
using namespace tavorin::stream::testing;
using archive::LoadRequest;

// 1 TiB, far above what these tests hold, so memory pressure does not shorten the reach or hold
// back requests unless a test asks for a larger size on purpose.
constexpr uint64_t big_budget = uint64_t(1) << 40;

// Keeps the planner's order, so tests can compare the sequence of requests and not just the set.
std::vector<std::string> paths_of(const std::vector<LoadRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.path);
  return out;
}

// Returns the first match, or null when the path was not requested. The pointer refers into the
// given vector, which must outlive it, so callers keep the plan in a named variable.
const LoadRequest* find_request(const std::vector<LoadRequest>& requests, const std::string& path) {
  for (const auto& r : requests) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

// A resident mesh at `d` along x drawing one resolved material of base `base`; returns
// the material's key.
std::string texture_at(StreamState& state, const std::string& base, float d) {
  // Mesh and material are named after the last part of the base path: "/game/t/rock" gives
  // "/game/m/rock" and "/game/props/rock". Two bases with the same last part would therefore
  // collide within one state.
  const std::string material = "/game/m/" + base.substr(base.rfind('/') + 1);
  add_mesh(state, "/game/props/" + base.substr(base.rfind('/') + 1), {placed_at(d, 0, 0)}, asset_resident, {material});
  // The material is stored as already resolved, so planning needs no material record and can go
  // straight to the texture.
  state.resolved_materials.insert_or_assign(material, textured(base));
  return *material_key(textured(base));
}

MaterialRecord record_with_parent(const std::optional<std::string>& parent) {
  MaterialRecord record;
  record.parent = parent;
  return record;
}

TEST(PlanStreamRequests, EveryKindWithItsPriorityAndMark) {
  StreamState state = bare_streamer(big_budget, 10000);
  state.map_levels.push_back({"/game/maps/level", asset_not_loaded});
  state.wanted_assets.push_back({"/game/anim/idle", asset_not_loaded});
  state.character_parts.emplace("/game/characters/hat", asset_not_loaded);
  state.asset_cache.world_placements["/game/maps/sub"] = {placed_at(2000, 0, 0)};
  state.asset_cache.world_placements["/game/maps/known"] = {placed_at(0, 0, 0)};
  // This level lies at the camera and would come early by distance, so its absence from the plan
  // shows that known packages are skipped. The package in flight below is put at distance 0 for
  // the same reason.
  state.asset_cache.known_paths.insert("/game/maps/known");
  // Levels are ranked 6000 ahead of their distance, so 16001 becomes 10001, just past the R of
  // 10000.
  state.asset_cache.world_placements["/game/maps/far"] = {placed_at(16001, 0, 0)};  // -6000 leaves it above R
  state.waiting_packages["/game/props/bp"] = {{3000, 0, 0}};
  state.waiting_packages["/game/props/bp_flying"] = {{0, 0, 0}};
  state.cache_packages_in_flight.insert("/game/props/bp_flying");
  add_mesh(state, "/game/props/wanted_now", {placed_at(4000, 0, 0)}, asset_not_loaded);
  add_mesh(state, "/game/props/too_far", {placed_at(10001, 0, 0)}, asset_not_loaded);
  // One resident mesh yields two requests, for its unknown material and for its building texture.
  // Both rank 1500 ahead of the mesh: 2500 - 1500 = 1000.
  const uint64_t wall = add_mesh(state, "/game/props/wall", {placed_at(2500, 0, 0)}, asset_resident, {"/game/m/missing"});
  state.meshes[wall].placement_material_keys = {std::string("/game/data/brick")};
  // Textures rank 3000 ahead of the mesh that draws them: 6000 - 3000 = 3000.
  const std::string key = texture_at(state, "/game/t/rock", 6000);

  const auto requests = plan_stream_requests(state, {0, 0, 0}, 100);
  const std::map<std::string, std::pair<float, uint8_t>> expected = {
      {"/game/maps/level", {-16000, 0}}, {"/game/anim/idle", {-16000, 6}},
      {"/game/characters/hat", {-8500, 7}}, {"/game/maps/sub", {-4000, 0}},
      {"/game/props/bp", {3000, 1}},      {"/game/props/wanted_now", {4000, 2}},
      {"/game/m/missing", {1000, 3}},     {"/game/data/brick", {1000, 4}},
      {key, {3000, 5}},
  };
  // The size check catches what the loop below cannot: a request for the known, far, flying or too
  // distant entries would make the plan longer than the expected map.
  ASSERT_EQ(requests.size(), expected.size()) << ::testing::PrintToString(paths_of(requests));
  for (const auto& [path, want] : expected) {
    const LoadRequest* r = find_request(requests, path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->distance, want.first) << path;
    EXPECT_EQ(r->kind, want.second) << path;
    EXPECT_EQ(r->with_bulk, 0) << path;
  }
  // Planning itself records each request in the container it came from. Those marks are what keep
  // the second plan empty, so a new kind of request needs a mark too.
  EXPECT_EQ(state.map_levels[0].state, asset_requested);
  EXPECT_EQ(state.wanted_assets[0].state, asset_requested);
  EXPECT_EQ(state.character_parts.at("/game/characters/hat"), asset_requested);
  EXPECT_TRUE(state.levels_in_flight.contains(std::string_view("/game/maps/sub")));
  EXPECT_TRUE(state.cache_packages_in_flight.contains(std::string_view("/game/props/bp")));
  EXPECT_EQ(state.meshes[state.mesh_index.at("/game/props/wanted_now")].state, asset_requested);
  EXPECT_TRUE(std::holds_alternative<MaterialRequested>(state.material_records.at("/game/m/missing")));
  EXPECT_TRUE(std::holds_alternative<BuildingTextureRequested>(state.building_textures.at("/game/data/brick")));
  EXPECT_EQ(state.textures[state.texture_index.at(key)].state, asset_requested);

  // Everything taken is in flight: nothing is asked twice.
  EXPECT_TRUE(plan_stream_requests(state, {0, 0, 0}, 100).empty());
}

TEST(PlanStreamRequests, NothingTakenWithNZeroButMaterialsResolveAndTheBudgetHolds) {
  StreamState state = bare_streamer(big_budget, 10000);
  add_mesh(state, "/game/props/near", {placed_at(100, 0, 0)}, asset_resident, {"/game/m/wood"});
  MaterialRecord wood;
  wood.diffuse = "/game/t/wood";
  state.material_records.emplace("/game/m/wood", wood);
  // Twice R away, so this mesh is dropped for its distance; with a 1 TiB budget, memory pressure
  // cannot be the cause.
  const uint64_t far = add_mesh(state, "/game/props/far", {placed_at(20000, 0, 0)}, asset_resident, {}, 0, 100);
  add_mesh(state, "/game/props/unloaded", {placed_at(0, 0, 0)}, asset_not_loaded);

  EXPECT_TRUE(plan_stream_requests(state, {0, 0, 0}, 0).empty());
  ASSERT_TRUE(state.resolved_materials.contains(std::string_view("/game/m/wood")));
  EXPECT_EQ(state.resolved_materials.at("/game/m/wood").base_texture, "/game/t/wood");
  // Resolving a material also gives its texture a slot, even in a tick that may request nothing.
  EXPECT_TRUE(state.texture_index.contains(*material_key(textured("/game/t/wood"))));
  EXPECT_EQ(state.meshes[far].state, asset_not_loaded);
  EXPECT_EQ(state.evictions, 1u);
  // The mesh lies at the camera but was not taken, so it must stay unmarked. Marked as requested
  // without a request, it would wait for a reply that never comes.
  EXPECT_EQ(state.meshes[state.mesh_index.at("/game/props/unloaded")].state, asset_not_loaded);
}

TEST(PlanStreamRequests, LobbyModeAsksForTheLobbyMapAloneAmongLevels) {
  StreamState state = new_world_streamer(big_budget, 20000);
  set_lobby_streaming(state, true);
  add_map_level(state, "/Game/Maps/UI/Frontend_Lobby_Halloween", placed_at(0, 300000, 0));
  auto requests = plan_stream_requests(state, {0, 300000, 0}, 24);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/game/maps/ui/frontend_lobby_halloween");
  // A map level ranks at -6000 - R. R is 20000 here, which gives -26000, where an R of 10000 gives
  // -16000.
  EXPECT_EQ(requests[0].distance, -26000);
  EXPECT_EQ(requests[0].kind, request_level);

  set_lobby_streaming(state, false);
  requests = plan_stream_requests(state, {0, 0, 0}, 24);
  // The plan stops at the n of 24, so with the lobby mode off at least that many candidates are on
  // offer again.
  ASSERT_EQ(requests.size(), 24u);
  EXPECT_EQ(requests[0].path, "/game/athena/maps/athena_terrain");
}

TEST(PlanStreamRequests, TalliesAlternateLevelAndAssetWork) {
  // Starting tallies, the number of requests to take, and the kinds expected in order: 6 is a
  // wanted asset, 0 a map level.
  struct Case {
    const char* what;
    uint64_t assets_in_flight;
    uint64_t levels_in_flight;
    uint64_t n;
    std::vector<uint8_t> kinds;
  };
  // The next request comes from the side with fewer in flight, counting those just taken, and a
  // tie goes to assets. With 0 assets and 2 levels, two assets bring the tie 2:2, a third asset
  // makes it 3:2, and then a level follows: 6, 6, 6, 0. When the favoured side runs out, the other
  // fills the rest.
  const std::vector<Case> cases = {
      {"a tie favours assets", 0, 0, 1, {6}},
      {"one asset in flight: the level first", 1, 0, 1, {0}},
      {"alternating", 0, 0, 5, {6, 0, 6, 0, 6}},
      {"levels catch up first", 0, 2, 4, {6, 6, 6, 0}},
      {"one list empty: the other's", 5, 0, 6, {0, 0, 0, 6, 6, 6}},
  };
  for (const Case& c : cases) {
    StreamState state = bare_streamer(big_budget, 10000);
    for (int i = 0; i < 3; ++i) {
      state.map_levels.push_back({"/game/maps/l" + std::to_string(i), asset_not_loaded});
      state.wanted_assets.push_back({"/game/anim/a" + std::to_string(i), asset_not_loaded});
    }
    // A mesh in the requested state counts as asset work in flight, while levels are counted from
    // their own set. That is how the two starting tallies are set up.
    for (uint64_t i = 0; i < c.assets_in_flight; ++i) {
      add_mesh(state, "/game/flying/" + std::to_string(i), {}, asset_requested);
    }
    for (uint64_t i = 0; i < c.levels_in_flight; ++i) state.levels_in_flight.insert("/game/sub/" + std::to_string(i));
    std::vector<uint8_t> kinds;
    for (const auto& r : plan_stream_requests(state, {0, 0, 0}, c.n)) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, c.kinds) << c.what;
  }
}

TEST(PlanStreamRequests, MissingParentIsAskedForAtTheChildsDistance) {
  StreamState state = bare_streamer(big_budget, 10000);
  add_mesh(state, "/game/props/crate", {placed_at(2000, 0, 0)}, asset_resident, {"/game/m/child"});
  MaterialRecord child = record_with_parent("/game/m/parent");
  // The child has a texture of its own, yet it must not resolve while its parent is missing,
  // because the parent may still supply the fields the child leaves open.
  child.diffuse = "/game/t/child";
  state.material_records.emplace("/game/m/child", child);

  auto requests = plan_stream_requests(state, {0, 0, 0}, 24);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/game/m/parent");
  EXPECT_EQ(requests[0].kind, request_material);
  // The parent takes the priority of the mesh that draws the child: 2000 - 1500 = 500.
  EXPECT_EQ(requests[0].distance, 500);
  EXPECT_TRUE(state.resolved_materials.empty());

  EXPECT_TRUE(plan_stream_requests(state, {0, 0, 0}, 24).empty()) << "the parent is in flight";
  EXPECT_TRUE(state.resolved_materials.empty());

  MaterialRecord parent;
  parent.diffuse = "/game/t/parent";
  parent.normal = "/game/t/parent_n";
  // The first plan left a "requested" marker under this key. emplace would keep that marker and
  // drop the record, so the reply has to be stored with insert_or_assign.
  state.material_records.insert_or_assign("/game/m/parent", parent);
  plan_stream_requests(state, {0, 0, 0}, 0);
  ASSERT_TRUE(state.resolved_materials.contains(std::string_view("/game/m/child")));
  const ResolvedMaterial& resolved = state.resolved_materials.at("/game/m/child");
  EXPECT_EQ(resolved.base_texture, "/game/t/child");
  EXPECT_EQ(resolved.second_texture, "/game/t/parent_n");
}

TEST(PlanStreamRequests, ChainOfElevenRecordsResolvesFromItsFirstTen) {
  StreamState state = bare_streamer(big_budget, 10000);
  add_mesh(state, "/game/props/crate", {placed_at(100, 0, 0)}, asset_resident, {"/game/m/c0"});
  // Stores c0 to c9, each naming the next as its parent, so c9 points to a c10 that has no record.
  // The normal sits on c9 alone: finding it in the result proves that the walk reaches the tenth
  // record.
  for (int i = 0; i < 10; ++i) {
    MaterialRecord record = record_with_parent("/game/m/c" + std::to_string(i + 1));
    if (i == 9) record.normal = "/game/t/tenth";
    state.material_records.emplace("/game/m/c" + std::to_string(i), record);
  }
  // The eleventh, "/game/m/c10", is never looked at: neither used nor asked for.
  const auto requests = plan_stream_requests(state, {0, 0, 0}, 24);
  // A missing parent within the first ten would be requested and would hold the material back.
  // Past that limit it does neither, which also bounds the walk for a chain that loops.
  EXPECT_FALSE(find_request(requests, "/game/m/c10"));
  ASSERT_TRUE(state.resolved_materials.contains(std::string_view("/game/m/c0")));
  EXPECT_EQ(state.resolved_materials.at("/game/m/c0").second_texture, "/game/t/tenth");
}

TEST(PlanStreamRequests, ChainMergeNearestRecordWins) {
  StreamState state = bare_streamer(big_budget, 10000);
  add_mesh(state, "/game/props/a", {placed_at(100, 0, 0)}, asset_resident,
           {"/game/m/child", "/game/m/plain", "/game/m/ground"});
  // Three records deep, with each field set at a different depth: the diffuse first appears in the
  // parent, the normal, blend kind and water in the base. The parent's masked = true must beat the
  // base's false.
  MaterialRecord child = record_with_parent("/game/m/parent");
  child.vector_parameters["tint"] = {1, 0, 0};
  MaterialRecord parent = record_with_parent("/game/m/base");
  parent.diffuse = "/game/t/parent";
  parent.masked = true;
  parent.vector_parameters["tint"] = {0, 1, 0};
  MaterialRecord base;
  base.diffuse = "/game/t/base";
  base.normal = "/game/t/base_n";
  base.masked = false;
  base.blend_kind = kind_translucent;
  base.water = true;
  state.material_records.emplace("/game/m/child", child);
  state.material_records.emplace("/game/m/parent", parent);
  state.material_records.emplace("/game/m/base", base);
  // Without any texture the base colour, through the child's parameter, becomes a
  // solid colour; unlit without a blend kind gives the unlit kind.
  MaterialRecord plain = record_with_parent("/game/m/plain_base");
  plain.vector_parameters["paint"] = {1, 0, 0};
  MaterialRecord plain_base;
  plain_base.base_color = Colour{0, 0, 1};
  // The colour is looked up by parameter name across the chain, so the child's "paint" of {1, 0,
  // 0} replaces the base's own {0, 0, 1}.
  plain_base.base_color_parameter = "paint";
  plain_base.unlit = true;
  state.material_records.emplace("/game/m/plain", plain);
  state.material_records.emplace("/game/m/plain_base", plain_base);
  // A chain through the terrain material draws as terrain.
  state.material_records.emplace("/game/m/ground", record_with_parent(std::string(terrain_material_path)));
  // The terrain record may be empty, but it has to exist: without it the chain would count as
  // incomplete and the ground material would not resolve.
  state.material_records.emplace(std::string(terrain_material_path), MaterialRecord{});

  plan_stream_requests(state, {0, 0, 0}, 0);
  const ResolvedMaterial& merged = state.resolved_materials.at("/game/m/child");
  EXPECT_EQ(merged.base_texture, "/game/t/parent");
  EXPECT_EQ(merged.second_texture, "/game/t/base_n");
  EXPECT_TRUE(merged.masked);
  EXPECT_TRUE(merged.water);
  EXPECT_EQ(merged.kind, kind_translucent);
  const ResolvedMaterial& solid = state.resolved_materials.at("/game/m/plain");
  EXPECT_EQ(solid.base_texture, solid_color_key({1, 0, 0}));
  EXPECT_EQ(solid.kind, kind_unlit);
  EXPECT_EQ(state.resolved_materials.at("/game/m/ground").kind, kind_terrain);
}

TEST(PlanStreamRequests, TwoSectionsOneMaterialResolveOnceAtTheNearerDistance) {
  StreamState state = bare_streamer(big_budget, 10000);
  add_mesh(state, "/game/props/far", {placed_at(5000, 0, 0)}, asset_resident, {"/game/m/x"});
  add_mesh(state, "/game/props/near", {placed_at(1000, 0, 0)}, asset_resident, {"/game/m/y", "/game/m/x"});
  const auto requests = plan_stream_requests(state, {0, 0, 0}, 24);
  // Material x is used at 5000 and at 1000 but is asked for once, at the nearer distance: 1000 -
  // 1500 = -500. That ties it with y, which still comes first although the far mesh names x
  // earlier.
  EXPECT_EQ(paths_of(requests), (std::vector<std::string>{"/game/m/y", "/game/m/x"}));
  for (const auto& r : requests) EXPECT_EQ(r.distance, -500) << r.path;
}

TEST(PlanStreamRequests, AboveEightyFivePercentWithNothingEvictable) {
  StreamState state = bare_streamer(100 << 20, 10000);
  // 90 of 100 MB are fixed, so use stands at 90% and evicting meshes or textures cannot bring it
  // down.
  state.fixed_bytes = 90 << 20;
  const uint64_t pad = add_mesh(state, "/game/ui/pad", {}, asset_resident, {"/game/m/pad", "/game/m/ring"});
  state.meshes[pad].wanted = true;  // distance 0, never evicted
  state.resolved_materials.emplace("/game/m/pad", textured("/game/t/pad"));
  state.resolved_materials.emplace("/game/m/ring", textured("/game/t/ring"));
  // This texture already holds 64 of its 4096 bytes and has a small level to draw with, so its
  // larger version can wait. The ring's texture below holds nothing and is still asked for.
  const uint64_t reduced = add_texture(state, *material_key(textured("/game/t/pad")), 64, 0, asset_not_loaded, 4096);
  state.textures[reduced].small_mips = {grey_level(4, 4)};
  add_texture(state, *material_key(textured("/game/t/ring")), 0, 0, asset_not_loaded, 4096);
  // Even at distance 0 an ordinary mesh is not requested under this pressure. The body below is,
  // because it is marked as wanted, and it ranks at 0 - R = -10000, ahead of the ring's texture.
  add_mesh(state, "/game/props/at_camera", {placed_at(0, 0, 0)}, asset_not_loaded);
  const uint64_t body = add_mesh(state, "pose/0/0/body", {}, asset_not_loaded);
  state.meshes[body].wanted = true;

  const auto requests = plan_stream_requests(state, {0, 0, 0}, 24);
  EXPECT_EQ(paths_of(requests), (std::vector<std::string>{"pose/0/0/body", *material_key(textured("/game/t/ring"))}));
  EXPECT_EQ(find_request(requests, "pose/0/0/body")->distance, -10000);
}

TEST(PlanStreamRequests, TextureRequestRules) {
  // One texture slot and the priority its request must get; nullopt means that no request may be
  // made.
  struct Case {
    const char* what;
    std::string base;
    float distance;
    uint64_t bytes;
    uint64_t extra;  // wanted beyond what it holds
    std::optional<float> priority;
  };
  const float r = 10000;
  // R is 10000. Without bytes the reach is 1.5 R = 15000 and the priority is the distance less
  // 3000, so 14000 gives 11000. With bytes the reach is R and 3 R is added, so 9000 gives 36000,
  // behind textures that cannot draw yet. A path under "/game/characters/" is spared the addition:
  // 9000 - 3000 = 6000.
  const std::vector<Case> cases = {
      {"never held bytes, within 1.5 R", "/game/t/a", 14000, 0, 4096, 11000},
      {"never held bytes, whatever the budget", "/game/t/a", 14000, 0, uint64_t(1) << 50, 11000},
      {"never held bytes, beyond 1.5 R", "/game/t/a", 15100, 0, 4096, std::nullopt},
      {"holds bytes, within R: after what draws nothing", "/game/t/a", 9000, 100, 4096, 9000 + 3 * r - 3000},
      {"holds bytes, an actor's comes at once", "/game/characters/t/a", 9000, 100, 4096, 6000},
      {"holds bytes, beyond R", "/game/t/a", 11000, 100, 4096, std::nullopt},
      {"holds bytes, the rest does not fit", "/game/t/a", 9000, 100, uint64_t(1) << 50, std::nullopt},
  };
  for (const Case& c : cases) {
    StreamState state = bare_streamer(uint64_t(1) << 40, r);
    const std::string key = texture_at(state, c.base, c.distance);
    // The slot holds c.bytes and wants c.bytes + c.extra in full. An extra of 1 << 50 exceeds the
    // 1 << 40 budget, which stops a texture that already holds bytes but not one that has none.
    const uint64_t slot = add_texture(state, key, c.bytes, 0, asset_not_loaded, c.bytes + c.extra);
    state.textures[slot].needs_bulk = true;
    const auto requests = plan_stream_requests(state, {0, 0, 0}, 24);
    const LoadRequest* request = find_request(requests, key);
    ASSERT_EQ(request != nullptr, c.priority.has_value()) << c.what;
    if (!request) continue;
    EXPECT_EQ(request->distance, *c.priority) << c.what;
    EXPECT_EQ(request->kind, request_texture) << c.what;
    EXPECT_EQ(request->with_bulk, 1) << c.what;
  }
}

// A camera that does not compute would put every placement at distance 0.
TEST(PlanStreamRequests, NonFiniteCameraKeepsTheLastOne) {
  StreamState state = bare_streamer(big_budget, 10000);
  // Ten times R away, so it is out of reach from the real camera. Were its distance taken as 0, it
  // would be requested and the empty plans below would fail.
  add_mesh(state, "/game/props/far", {placed_at(100000, 0, 0)}, asset_not_loaded);
  // Sets the last good camera, the position that the two unusable ones must leave in place.
  plan_stream_requests(state, {1, 2, 3}, 24);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Position& camera : {Position{nan, 0, 0}, Position{0, std::numeric_limits<float>::infinity(), 0}}) {
    EXPECT_TRUE(plan_stream_requests(state, camera, 24).empty());
    EXPECT_EQ(state.camera, (Position{1, 2, 3}));
  }
}

}  // namespace
