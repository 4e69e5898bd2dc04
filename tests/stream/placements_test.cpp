// Placements of streamed levels: filing finished placements under their meshes, the
// shared override lists, the collision props and instances, and the packages that
// placements still wait for.

#include "stream/placements.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "streamer_setup.hpp"
#include "world/collide.hpp"
#include "world/props.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::stream;
using namespace tavorin::stream::testing;

import::ResolvedPlacement placement(std::string mesh, float x, float y, float z,
                                    std::vector<std::optional<std::string>> overrides = {}) {
  import::ResolvedPlacement p;
  // The other fields keep their defaults, so a test that needs a time offset, a texture data
  // package or attributes sets them on the returned value.
  p.mesh_package = std::move(mesh);
  p.overrides = std::move(overrides);
  p.transform = placed_at(x, y, z);
  return p;
}

// A mesh without an entry in the collision world counts as 0, so callers need not tell "no entry"
// from "an empty list". The world is read under a borrow held until the function returns.
size_t instances_of(const StreamState& state, uint64_t mesh_id) {
  auto world = state.collision.borrow();
  auto found = world->mesh_instances.find(int32_t(mesh_id));
  return found == world->mesh_instances.end() ? 0 : found->second.size();
}

// Registers one triangle with legs of 100 as the mesh's collision shape, under the same int32 id
// that instances_of looks up. ASSERT_TRUE returns from this helper alone: if the collider fails to
// build, the failure is recorded and the calling test runs on without the shape.
void give_shape(StreamState& state, uint64_t mesh_id) {
  auto collider = world::build_mesh_collider(std::vector<float>{0, 0, 0, 100, 0, 0, 0, 100, 0},
                                             std::vector<uint32_t>{0, 1, 2});
  ASSERT_TRUE(collider);
  world::add_mesh_shape(*state.collision.borrow_mut(), int32_t(mesh_id), std::move(*collider), {});
}

TEST(FileResolvedPlacements, NewMeshGetsOneSlotWithParallelListsInOrder) {
  StreamState state = bare_streamer(256 << 20, 20000);
  state.camera = {0, 0, 0};
  // The offsets form 3-4-5 triangles with the camera at the origin, so the distances are exact:
  // sqrt(300² + 400²) = 500 here and sqrt(30² + 40²) = 50 for the second. The nearer one is filed
  // last, so the slot's distance must drop from the first value.
  auto first = placement("/game/props/crate", 300, 400, 0);
  first.time_offset = 0.25f;
  first.texture_data_package = "/game/btd/wall";
  auto second = placement("/game/props/crate", 30, 40, 0);
  second.time_offset = 0.5f;
  file_resolved_placements(state, std::vector{first, second});

  ASSERT_EQ(state.meshes.size(), 1u);
  ASSERT_EQ(state.mesh_index.at("/game/props/crate"), 0u);
  const MeshSlot& slot = state.meshes[0];
  EXPECT_EQ(slot.path, "/game/props/crate");
  // Filing a placement does not ask for its mesh: the new slot starts unwanted and not loaded, and
  // a request is left to planning.
  EXPECT_FALSE(slot.wanted);
  EXPECT_EQ(slot.state, asset_not_loaded);
  ASSERT_EQ(slot.placements.size(), 2u);
  EXPECT_EQ(slot.placements[0], first.transform);
  EXPECT_EQ(slot.placements[1], second.transform);
  EXPECT_EQ(slot.time_offsets, (std::vector<float>{0.25f, 0.5f}));
  // Entry i of every parallel list belongs to placement i. The second placement has no texture
  // data, yet it takes a nullopt entry, because leaving it out would shift the entries of later
  // placements.
  EXPECT_EQ(slot.placement_material_keys,
            (std::vector<std::optional<std::string>>{"/game/btd/wall", std::nullopt}));
  EXPECT_EQ(slot.placement_overrides, (std::vector<uint64_t>{0, 0}));
  EXPECT_FLOAT_EQ(slot.distance, 50);  // the nearer of 500 and 50
}

TEST(FileResolvedPlacements, OverrideListsAreSharedAndEmptyOnesAreZero) {
  StreamState state = bare_streamer(256 << 20, 20000);
  using List = std::vector<std::optional<std::string>>;
  const List with_material{std::nullopt, "/game/m/brick"};
  // One placement's overrides and the index into the shared override lists that its slot entry
  // must hold.
  struct Case {
    List overrides;
    uint64_t index;
  };
  const Case cases[] = {
      {with_material, 1},
      {with_material, 1},                      // the same list again shares its index
      {List{std::nullopt}, 0},                 // overrides nothing
      {List{}, 0},                             // the empty list
      {List{"/game/m/brick"}, 2},              // another position is another list
      {List{std::nullopt, "/game/m/wood"}, 3}, // another text is another list
  };
  // Every case is filed by a call of its own, so a list has to be found again across calls, not
  // just within one batch.
  for (const Case& c : cases) file_resolved_placements(state, std::vector{placement("/game/a", 0, 0, 0, c.overrides)});
  ASSERT_EQ(state.meshes.size(), 1u);
  std::vector<uint64_t> expected;
  for (const Case& c : cases) expected.push_back(c.index);
  EXPECT_EQ(state.meshes[0].placement_overrides, expected);
  // Six placements leave four lists: the empty one at index 0 and the three distinct ones at 1 to
  // 3. A list holding nothing but nullopt adds no entry and maps to 0.
  ASSERT_EQ(state.override_lists.size(), 4u);
  EXPECT_EQ(state.override_lists[0], List{});
  EXPECT_EQ(state.override_lists[1], with_material);
  EXPECT_EQ(state.override_list_index.at(with_material), 1u);
}

TEST(FileResolvedPlacements, ResidentMeshGetsItsInstanceAtOnceLoadingMeshNone) {
  StreamState state = bare_streamer(256 << 20, 20000);
  const uint64_t resident = add_mesh(state, "/game/resident", {}, asset_resident);
  const uint64_t loading = add_mesh(state, "/game/loading", {}, asset_requested);
  // Both meshes get a shape, so the missing instance of the loading mesh can come from its state
  // alone and not from a lack of collision geometry.
  give_shape(state, resident);
  give_shape(state, loading);
  file_resolved_placements(state, std::vector{placement("/game/resident", 10, 0, 0), placement("/game/loading", 20, 0, 0)});
  EXPECT_EQ(instances_of(state, resident), 1u);
  EXPECT_EQ(instances_of(state, loading), 0u);
  EXPECT_EQ(state.meshes[loading].placements.size(), 1u);  // kept for its registration
}

TEST(FileResolvedPlacements, PropAttributesOnlyWhenThePlacementHasThem) {
  StreamState state = bare_streamer(256 << 20, 20000);
  auto with_health = placement("/game/props/tree", 0, 0, 0);
  with_health.attributes_state = import::ResolvedPlacement::attributes_with_health;
  with_health.health = 300;
  with_health.resource_state = import::PropAttributes::resource_set;
  with_health.resource_kind = uint8_t(import::ResourceKind::stone);
  with_health.can_be_damaged = import::PropAttributes::damage_false;
  // The same mesh without attributes, at another position. It must add no entry of its own, which
  // is why one stored entry is expected for two placements.
  auto plain = placement("/game/props/tree", 500, 0, 0);
  file_resolved_placements(state, std::vector{with_health, plain});

  auto world = state.collision.borrow();
  ASSERT_EQ(world->prop_attributes.size(), 1u);
  // Attributes are found by mesh id and transform together. The id is 0 because the tree is the
  // first mesh filed into an empty state.
  const world::WorldPropAttributes& stored = world->prop_attributes.at(world::prop_key(0, with_health.transform));
  EXPECT_EQ(stored.health, std::optional<float>(300));
  EXPECT_EQ(stored.resource, world::prop_resource_given);
  EXPECT_EQ(stored.resource_kind, world::resource_stone);
  EXPECT_FALSE(stored.can_be_damaged);
}

TEST(FileResolvedPlacements, NanDistanceLeavesTheSlotsDistance) {
  StreamState state = bare_streamer(256 << 20, 20000);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Comparisons with NaN are false, so a NaN that got into the slot's distance could not be
  // replaced by a later "is it nearer" test. The second placement must therefore leave the 100
  // from the first.
  file_resolved_placements(state, std::vector{placement("/game/a", 100, 0, 0), placement("/game/a", nan, 0, 0)});
  EXPECT_FLOAT_EQ(state.meshes[0].distance, 100);
  // A new mesh whose sole placement has no usable distance stays at infinity, the value that any
  // finite distance can still lower.
  file_resolved_placements(state, std::vector{placement("/game/b", nan, 0, 0)});
  EXPECT_EQ(state.meshes[1].distance, std::numeric_limits<float>::infinity());
}

TEST(IntegrateLevelPlacements, FilesWhatResolvesAndListsWhatWaits) {
  StreamState state = bare_streamer(256 << 20, 20000);
  import::LevelObject ready;
  // The object path becomes a package path on filing: the part after the dot goes and the rest is
  // lowercased, giving "/game/props/sm_rock". The class path below is reduced the same way to
  // "/game/props/bp_crate".
  ready.mesh_path = "/Game/Props/SM_Rock.SM_Rock";
  ready.transform = placed_at(1, 2, 3);
  import::LevelObject waiting;
  waiting.class_path = "/Game/Props/BP_Crate.BP_Crate_C";  // its package has not arrived
  waiting.transform = placed_at(7, 8, 9);
  // The waiting object is queued twice to show that positions are not merged: both copies must
  // appear under the one package.
  state.asset_cache.level_objects = {ready, waiting, waiting};
  // An entry that no queued object backs. It must be gone after the call, since the waiting list
  // is to reflect what waits now and not what waited earlier.
  state.waiting_packages["/game/old"] = {{0, 0, 0}};

  integrate_level_placements(state);
  ASSERT_TRUE(state.mesh_index.contains("/game/props/sm_rock"));
  EXPECT_EQ(state.meshes[state.mesh_index.at("/game/props/sm_rock")].placements.size(), 1u);
  ASSERT_EQ(state.waiting_packages.size(), 1u);
  const auto& positions = state.waiting_packages.at("/game/props/bp_crate");
  EXPECT_EQ(positions, (std::vector<Position>{{7, 8, 9}, {7, 8, 9}}));
  EXPECT_EQ(state.asset_cache.level_objects.size(), 2u);  // still queued

  // Once the class's package is known to hold nothing, the waiting objects settle and
  // the list empties.
  state.asset_cache.known_paths.insert("/game/props/bp_crate");
  integrate_level_placements(state);
  EXPECT_TRUE(state.waiting_packages.empty());
}

}  // namespace
