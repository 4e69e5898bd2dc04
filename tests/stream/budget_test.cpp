// The memory budget: what counts as used, the order assets are evicted in, what a drop
// and a reduction leave behind, and enforcement.

#include "stream/budget.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "streamer_setup.hpp"
#include "world/collide.hpp"
#include "non_finite.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::stream;
using namespace tavorin::stream::testing;

using tavorin::testing::inf;

// Gives the mesh a collision shape of one triangle with a single identity placement, whatever
// placements its slot has, so a mesh added with none can still count as solid. A failed ASSERT
// here returns from this helper only; the calling test runs on.
void give_collision_shape(StreamState& state, uint64_t mesh_id) {
  auto collider = world::build_mesh_collider(std::vector<float>{0, 0, 0, 100, 0, 0, 0, 100, 0},
                                             std::vector<uint32_t>{0, 1, 2});
  ASSERT_TRUE(collider);
  world::add_mesh_shape(*state.collision.borrow_mut(), int32_t(mesh_id), std::move(*collider),
                        std::vector<Transform>{identity_transform});
}

// Fills each part of the sum with a different amount, so that a byte booked under the wrong part
// shows up in that part's own check.
TEST(StreamMemoryUse, CountsEachPart) {
  StreamState state = bare_streamer(64 << 20, 20000);
  state.fixed_bytes = 1000;
  add_mesh(state, "/game/a", {placed_at(0, 0, 0), placed_at(1, 0, 0)}, asset_resident, {}, 0, 5000);
  add_mesh(state, "/game/b", {placed_at(0, 0, 0)}, asset_not_loaded, {}, 0, 7000);  // not resident
  add_texture(state, "/game/t/a", 300, 0, asset_not_loaded);  // reduced: counts whatever its state
  const uint64_t t = add_texture(state, "/game/t/b", 400, 0);
  state.textures[t].small_mips = {grey_level(4, 4)};
  state.textures[t].emission_mips = EmissionMips{{grey_level(8, 8)}, {1, 1, 1}};  // not counted
  const StreamMemoryUse use = stream_memory_use(state);
  // Only the resident mesh counts: 5000, without the 7000 of the mesh that is not loaded.
  EXPECT_EQ(use.mesh_bytes, 5000u);
  EXPECT_EQ(use.texture_bytes, 700u);
  // Placements count even for a mesh that is not resident: two of the first mesh and one of the
  // second make 3 * 68 = 204 bytes, plus what the collision world reports.
  EXPECT_EQ(use.placement_bytes, 3u * 68 + world::collision_memory_bytes(*state.collision.borrow()));
  // The 64 is the one small level, 4 * 4 pixels of 4 bytes. The 8 * 8 emission level would add 256
  // and must not appear here.
  EXPECT_EQ(use.extra_bytes, 1000u + 64 + import::asset_cache_bytes(state.asset_cache));
  EXPECT_EQ(use.total(), use.mesh_bytes + use.texture_bytes + use.placement_bytes + use.extra_bytes);
}

struct Pick {
  EvictKind kind;
  uint64_t index;
};

TEST(NextEvictionCandidate, Order) {
  {  // collision flag clear first, whatever the distance
    StreamState state = bare_streamer(64 << 20, 20000);
    const uint64_t solid = add_mesh(state, "/game/solid", {}, asset_resident);
    // The mesh is twice as far as the texture (100 against 50), so by distance alone it would go
    // first; its collision shape holds it back.
    state.meshes[solid].distance = 100;
    give_collision_shape(state, solid);
    const uint64_t tex = add_texture(state, "/game/t", 10, 50);
    auto next = next_eviction_candidate(state);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind, EvictKind::texture);
    EXPECT_EQ(next->index, tex);
    EXPECT_FALSE(next->collision);
    // The texture has no small levels to fall back on, so this drop leaves nothing of it and the
    // solid mesh becomes the next candidate. Collision only delays eviction, it does not prevent
    // it.
    drop_asset(state, EvictKind::texture, tex);
    next = next_eviction_candidate(state);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->index, solid);
    EXPECT_TRUE(next->collision);
  }
  {  // the farther mesh; a texture beats a mesh at the same distance; NaN counts as farthest
    StreamState state = bare_streamer(64 << 20, 20000);
    const uint64_t near = add_mesh(state, "/game/near", {});
    const uint64_t far = add_mesh(state, "/game/far", {});
    state.meshes[near].distance = 5000;
    state.meshes[far].distance = 9000;
    auto next = next_eviction_candidate(state);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->index, far);
    // Same distance as the far mesh, 9000, so only the tie rule can decide between them.
    const uint64_t tex = add_texture(state, "/game/t", 10, 9000);
    next = next_eviction_candidate(state);
    EXPECT_EQ(next->kind, EvictKind::texture);
    EXPECT_EQ(next->index, tex);
    // Comparisons with NaN are false, so a plain greater-than test would never choose this mesh.
    // It has to beat both entries at 9000.
    state.meshes[near].distance = std::numeric_limits<float>::quiet_NaN();
    next = next_eviction_candidate(state);
    EXPECT_EQ(next->kind, EvictKind::mesh);
    EXPECT_EQ(next->index, near);
  }
}

// Each row puts one mesh alone in a fresh state, so having a candidate at all answers whether that
// mesh may be evicted.
TEST(NextEvictionCandidate, WhatIsNeverPicked) {
  struct Case {
    const char* what;
    std::string path;
    float distance;
    bool wanted;
    uint8_t state;
    bool candidate;
  };
  // The protected path endings hold a mesh up to and including 4096; at 5000 the same ground mesh
  // may go. The z2 row is as near as the first row but lacks the exact ending, so it is evictable.
  // The last two rows sit at infinite distance to show that being wanted or not yet resident
  // outweighs distance.
  const std::vector<Case> cases = {
      {"raised ground near", "/game/a/s_elevation_ground_z", 3000, false, asset_resident, false},
      {"raised ground far", "/game/a/s_elevation_ground_z", 5000, false, asset_resident, true},
      {"cave ceiling near", "/game/b/urban_cave_set/s_urban_cave_ceiling", 4096, false, asset_resident, false},
      {"fort floor near", "/game/c/sm_fort_floors_generic_tilebasic", 0, false, asset_resident, false},
      {"suffix must end the path", "/game/a/s_elevation_ground_z2", 3000, false, asset_resident, true},
      {"wanted mesh", "/game/ui/pad", inf, true, asset_resident, false},
      {"mesh not resident", "/game/a", inf, false, asset_requested, false},
  };
  for (const Case& c : cases) {
    StreamState state = bare_streamer(64 << 20, 20000);
    const uint64_t id = add_mesh(state, c.path, {}, c.state, {}, 0, 100);
    state.meshes[id].distance = c.distance;
    state.meshes[id].wanted = c.wanted;
    EXPECT_EQ(next_eviction_candidate(state).has_value(), c.candidate) << c.what;
  }
  // Both textures are infinitely far, so distance cannot be what spares them: one is still
  // requested, the other holds zero bytes.
  StreamState state = bare_streamer(64 << 20, 20000);
  add_texture(state, "/game/t/requested", 1000, inf, asset_requested);
  add_texture(state, "/game/t/empty", 0, inf, asset_not_loaded);
  EXPECT_FALSE(next_eviction_candidate(state)) << "requested and empty textures";
}

// A budget drop frees the mesh data but keeps the slot's placements, sections and distance. The
// state returns to asset_not_loaded, unlike the asset_dropped that stale character skins end in.
TEST(DropAsset, MeshLeavesItsPlacesAndDropsItsShape) {
  StreamState state = bare_streamer(64 << 20, 20000);
  const uint64_t id = add_mesh(state, "/game/crate", {placed_at(0, 0, 0)}, asset_resident, {"/game/m"}, 50, 9000);
  give_collision_shape(state, id);
  state.meshes[id].distance = 70000;
  drop_asset(state, EvictKind::mesh, id);
  const MeshSlot& slot = state.meshes[id];
  EXPECT_EQ(slot.state, asset_not_loaded);
  EXPECT_EQ(slot.bytes, 0u);
  EXPECT_EQ(slot.placements.size(), 1u);
  EXPECT_EQ(slot.sections.size(), 1u);
  EXPECT_EQ(slot.distance, 70000);
  EXPECT_FALSE(world::has_mesh_shape(*state.collision.borrow(), int32_t(id)));
  // Must be an ASSERT, because the next line indexes the first job. std::get then throws if that
  // job is of another kind.
  ASSERT_EQ(state.pending_jobs.size(), 1u);
  EXPECT_EQ(std::get<DropMeshJob>(state.pending_jobs[0]).mesh_id, int32_t(id));
  EXPECT_EQ(state.evictions, 1u);
}

TEST(DropAsset, NearTextureIsReducedOnceFarTextureIsDropped) {
  StreamState state = bare_streamer(64 << 20, 20000);
  // The reach is 1.5 times the radius of 20000, so 30000. At 10000 this texture is within it and
  // is reduced to its small levels instead of dropped.
  const uint64_t near = add_texture(state, "/game/t/near!2", 4 << 20, 10000);
  state.textures[near].small_mips = {grey_level(64, 64), grey_level(32, 32)};  // 20 KB
  drop_asset(state, EvictKind::texture, near);
  const TextureSlot& reduced = state.textures[near];
  // 64 * 64 * 4 = 16384 plus 32 * 32 * 4 = 4096 gives 20480. The slot is marked as not loaded yet
  // still holds these bytes, which is why the memory sum counts textures whatever their state.
  EXPECT_EQ(reduced.bytes, 20480u);
  EXPECT_EQ(reduced.state, asset_not_loaded);
  EXPECT_EQ(reduced.small_mips.size(), 2u);
  ASSERT_EQ(state.pending_jobs.size(), 1u);
  // A reduction is sent as a new material under the same id, built from the small levels alone,
  // with no normal map and here no emission.
  const auto& job = std::get<CreateMaterialJob>(state.pending_jobs[0]);
  EXPECT_EQ(job.albedo.size(), 2u);
  EXPECT_EQ(job.albedo[1].width, 32u);
  EXPECT_FALSE(job.normal);
  EXPECT_FALSE(job.emission);
  EXPECT_EQ(job.material_id, near);
  EXPECT_EQ(job.encoding, encoding_rgba8);
  EXPECT_EQ(job.kind, 2);
  EXPECT_FALSE(next_eviction_candidate(state)) << "a reduced texture has nothing more to give";

  const uint64_t far = add_texture(state, "/game/t/far", 4 << 20, 30001);  // beyond 1.5 R
  state.textures[far].small_mips = {grey_level(32, 32)};
  // One unit beyond 30000, so the small levels go as well and the job is a drop, not a smaller
  // material.
  drop_asset(state, EvictKind::texture, far);
  EXPECT_EQ(state.textures[far].bytes, 0u);
  EXPECT_TRUE(state.textures[far].small_mips.empty());
  EXPECT_EQ(std::get<DropMaterialJob>(state.pending_jobs.back()).material_id, far);
  EXPECT_EQ(state.evictions, 2u);
}

// A reduced texture keeps its emission levels too: it must not look evictable again,
// or a second pass would drop it to nothing.
TEST(DropAsset, ReducedEmissiveTextureIsNoCandidate) {
  StreamState state = bare_streamer(64 << 20, 20000);
  const uint64_t id = add_texture(state, "/game/t/sign", 4 << 20, 100);
  state.textures[id].small_mips = {grey_level(32, 32)};
  state.textures[id].emission_mips = EmissionMips{{grey_level(16, 16)}, {1, 0.5f, 0}};
  drop_asset(state, EvictKind::texture, id);
  // Colour and emission levels both stay: 32 * 32 * 4 = 4096 and 16 * 16 * 4 = 1024. A candidate
  // check that compared the bytes with the colour levels alone would see 1024 left to free.
  EXPECT_EQ(state.textures[id].bytes, 4096u + 1024u);
  const auto& job = std::get<CreateMaterialJob>(state.pending_jobs[0]);
  ASSERT_TRUE(job.emission);
  EXPECT_EQ(job.emission->colour, (Colour{1, 0.5f, 0}));
  EXPECT_FALSE(next_eviction_candidate(state));
  // With a budget of zero, enforcement takes whatever it can. The count staying at 1 proves the
  // reduced texture is not touched again.
  state.budget_bytes = 0;
  enforce_memory_budget(state);
  EXPECT_EQ(state.evictions, 1u);
}

TEST(EnforceMemoryBudget, EqualToBudgetEvictsNothingOneByteMoreEvictsOne) {
  StreamState state = bare_streamer(0, 20000);
  add_mesh(state, "/game/a", {}, asset_resident, {}, 0, 1000);
  add_mesh(state, "/game/b", {}, asset_resident, {}, 0, 1000);
  state.meshes[0].distance = 100;
  state.meshes[1].distance = 200;
  // The budget is taken from the measured use, so the test holds whatever the fixed parts of the
  // sum amount to.
  state.budget_bytes = stream_memory_use(state).total();
  enforce_memory_budget(state);
  EXPECT_EQ(state.evictions, 0u);
  // One byte over is enough to act, and dropping a single mesh of 1000 bytes covers it, so the
  // nearer mesh stays.
  state.budget_bytes -= 1;
  enforce_memory_budget(state);
  EXPECT_EQ(state.evictions, 1u);
  EXPECT_EQ(state.meshes[1].state, asset_not_loaded);  // the farther
  EXPECT_EQ(state.meshes[0].state, asset_resident);
}

TEST(EnforceMemoryBudget, DropsEverythingBeyondReachFirstThenStopsWhenNothingIsLeft) {
  // A budget of 2^40 bytes rules out memory pressure, so whatever is evicted in the first pass
  // goes because of distance alone.
  StreamState state = bare_streamer(uint64_t(1) << 40, 20000);
  const uint64_t far_mesh = add_mesh(state, "/game/far", {}, asset_resident, {}, 0, 10);
  state.meshes[far_mesh].distance = 30001;
  const uint64_t wanted = add_mesh(state, "/game/wanted", {}, asset_resident, {}, 0, 10);
  state.meshes[wanted].distance = inf;
  state.meshes[wanted].wanted = true;
  // Already reduced in state, but its 100 bytes exceed the 16 of its one 2 * 2 level. Beyond reach
  // it must end at zero, not at 16.
  const uint64_t far_texture = add_texture(state, "/game/t/far", 100, inf, asset_not_loaded);
  state.textures[far_texture].small_mips = {grey_level(2, 2)};
  const uint64_t requested = add_texture(state, "/game/t/requested", 100, inf, asset_requested);
  // Exactly 1.5 * 20000, which still counts as within reach; the mesh at 30001 does not.
  const uint64_t near = add_texture(state, "/game/t/near", 100, 30000);
  enforce_memory_budget(state);
  EXPECT_EQ(state.meshes[far_mesh].state, asset_not_loaded);
  EXPECT_EQ(state.meshes[wanted].state, asset_resident);
  EXPECT_EQ(state.textures[far_texture].bytes, 0u);  // dropped, not reduced
  EXPECT_EQ(state.textures[requested].bytes, 100u);
  EXPECT_EQ(state.textures[near].bytes, 100u);
  EXPECT_EQ(state.evictions, 2u);
  // The mesh's job comes first although the texture is farther, so this pass does not follow the
  // farthest-first order used under pressure.
  ASSERT_EQ(state.pending_jobs.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<DropMeshJob>(state.pending_jobs[0]));
  EXPECT_TRUE(std::holds_alternative<DropMaterialJob>(state.pending_jobs[1]));

  // Over budget with only the wanted mesh and the requested texture left: it stops.
  state.budget_bytes = 0;
  // A requested texture cannot be evicted, so this removes the last candidate and leaves
  // enforcement with nothing to take.
  state.textures[near].state = asset_requested;
  enforce_memory_budget(state);
  EXPECT_EQ(state.evictions, 2u);
  // Enforcement may end over budget: it has to return once no candidate is left, or it would loop
  // forever here.
  EXPECT_GT(stream_memory_use(state).total(), state.budget_bytes);
}

}  // namespace
