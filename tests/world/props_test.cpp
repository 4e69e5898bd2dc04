/*
 * Tests how props in a collision world take damage, break and stop blocking segment casts. The
 * typical test builds a fresh PropWorld, casts a segment to obtain a hit, hands that hit or its
 * key to the damage calls, then casts again to see whether the prop still blocks. Damage can also
 * arrive as a message naming a mesh path and a placement; it goes to prop_damage when a mesh has
 * that path and otherwise waits in pending_prop_damage. Reading collision_version before and after
 * an operation shows whether the world counted it as a change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "world/collide.hpp"
#include "world/props.hpp"
#include "non_finite.hpp"

using namespace tavorin::world;

namespace {

using tavorin::testing::inf;
using tavorin::testing::nan;

// The crate's file name is not a loot container's, while the chest's is. The match loot test needs
// that difference: one becomes passable and the other keeps blocking.
constexpr const char* crate_path = "/game/props/crates/sm_wooden_crate_01";
constexpr const char* chest_path = "/game/props/loot/treasurechestloottier1";

// Nine identity rotation values come first and the translation last, so x, y and z are elements 9
// to 11. Prop keys are built from this same array.
Transform placed_at(float x, float y, float z) { return {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z}; }

// A 100 x 100 x 100 box standing on its local origin.
MeshCollider box() {
  // The bits of i pick the corner: bit 0 chooses x, bit 1 y and bit 2 z. Corner 5 is binary 101,
  // so it lies at (50, -50, 100).
  std::vector<float> p;
  for (int i = 0; i < 8; ++i) p.insert(p.end(), {i & 1 ? 50.0f : -50.0f, i & 2 ? 50.0f : -50.0f, i & 4 ? 100.0f : 0.0f});
  // Two triangles per face, wound so that their normals point outwards. For the bottom, 0, 2, 3
  // runs along +y and then +x, which gives a normal towards -z.
  std::vector<uint32_t> t = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                             2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  // The dereference relies on the build succeeding, which this fixed box must keep true; there is
  // no check here.
  return *build_mesh_collider(p, t);
}

// A world with a wooden crate (mesh 1) at the origin and a chest (mesh 2) at x 1000.
struct PropWorld {
  CollisionWorld w = new_collision_world();
  PropWorld() {
    // Both meshes get wood, whose default health is 200. The totals in the damage tests below
    // depend on that number.
    add_mesh_shape(w, 1, box(), std::vector<Transform>{placed_at(0, 0, 0)});
    register_mesh_path(w, 1, crate_path);
    set_mesh_resource(w, 1, resource_wood);
    add_mesh_shape(w, 2, box(), std::vector<Transform>{placed_at(1000, 0, 0)});
    register_mesh_path(w, 2, chest_path);
    set_mesh_resource(w, 2, resource_wood);
  }
  // Runs along y 0 at half the box's height, so it meets the crate's face at x -50. It ends at x
  // 300, well short of the chest's near face at x 950, so the two casts cannot pick up each
  // other's prop.
  SegmentHit shoot_crate() { return segment_cast(w, {-300, 0, 50}, {300, 0, 50}); }
  SegmentHit shoot_chest() { return segment_cast(w, {700, 0, 50}, {1300, 0, 50}); }
};

// Follows one crate from intact to destroyed. The hit from the first cast is reused throughout,
// because later casts no longer find the crate.
TEST(PropDamage, BreaksAtTheDefaultHealthOfItsResource) {
  PropWorld world;
  auto& w = world.w;
  auto hit = world.shoot_crate();
  ASSERT_EQ(hit.kind, hit_prop);
  EXPECT_EQ(prop_health(w, hit.key), 200.0f);
  const uint64_t version = w.collision_version;
  // 150 of 200 leaves the crate standing, so the call returns false and the version stays put,
  // although the damage is kept for the next hit.
  EXPECT_EQ(damage_prop(w, hit, 150), false);
  EXPECT_EQ(w.collision_version, version);
  EXPECT_FALSE(is_prop_destroyed(w, 1, placed_at(0, 0, 0)));
  // 150 + 60 = 210 reaches 200. The call that breaks the prop returns true and raises the version
  // once; the record keeps the full 210 and is not cut down to the health.
  EXPECT_EQ(damage_prop(w, hit, 60), true);
  EXPECT_EQ(w.collision_version, version + 1);
  EXPECT_TRUE(is_prop_destroyed(w, 1, placed_at(0, 0, 0)));
  EXPECT_EQ(w.prop_damage.at(hit.key), 210.0f);
  EXPECT_EQ(world.shoot_crate().kind, hit_nothing) << "a destroyed prop no longer stops casts";
  EXPECT_FALSE(damage_prop(w, hit, 10)) << "damage stops at destruction";
  EXPECT_EQ(w.prop_damage.at(hit.key), 210.0f);

  // The lookups work from the key and the old hit, so a destroyed prop can still be described
  // after casts have stopped finding it.
  auto destroyed = destroyed_prop_entry(w, hit.key);
  ASSERT_TRUE(destroyed);
  EXPECT_EQ(destroyed->mesh_path, crate_path);
  auto damaged = damaged_prop_entry(w, hit.key, 210);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->damage, 210.0f);
  auto info = hit_prop_info(w, hit);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->damage, 210.0f);
  EXPECT_EQ(info->mesh_path, crate_path);
}

// The rows can share one world because each must leave it untouched; a row that recorded damage
// would also make the rows after it fail.
TEST(PropDamage, RefusesWhatIsNoDamageOrNoProp) {
  PropWorld world;
  auto& w = world.w;
  auto hit = world.shoot_crate();
  auto piece = hit;
  // The key still names the crate, so the refusal has to come from the kind and not from a failed
  // lookup.
  piece.kind = hit_piece;
  piece.owner = 7;
  auto unshaped = hit;
  // No shape was added under id 99, so this key leads to no prop even though the kind still says
  // one was hit.
  unshaped.key.mesh_id = 99;
  const struct {
    const char* label;
    SegmentHit hit;
    float amount;
  } table[] = {
      {"amount 0", hit, 0},
      {"negative amount", hit, -5},
      {"not a number", hit, nan},
      {"infinite", hit, inf},
      {"a building piece", piece, 50},
      {"nothing hit", SegmentHit{}, 50},
      {"a mesh without a shape", unshaped, 50},
  };
  const uint64_t version = w.collision_version;
  for (const auto& row : table) {
    EXPECT_FALSE(damage_prop(w, row.hit, row.amount)) << row.label;
    EXPECT_TRUE(w.prop_damage.empty()) << row.label;
    EXPECT_EQ(w.collision_version, version) << row.label;
  }
  EXPECT_FALSE(hit_prop_info(w, piece));
}

// A usable health wins over the resource's default, which is 200 for wood, 300 for stone and 400
// for metal. A health of 0, infinity or NaN counts as not given. When the tag or the kind is not
// usable, the wood set on mesh 1 decides, giving 200. Having no health means the prop cannot be
// broken.
TEST(PropAttributes, DecideHealthAndResource) {
  const struct {
    const char* label;
    WorldPropAttributes attributes;
    std::optional<float> health;
    std::optional<uint8_t> resource;
  } table[] = {
      {"cannot be damaged", {50.0f, prop_resource_given, resource_stone, false}, std::nullopt, std::nullopt},
      {"health 50, stone", {50.0f, prop_resource_given, resource_stone, true}, 50, resource_stone},
      {"health 0 is ignored", {0.0f, prop_resource_given, resource_stone, true}, 300, resource_stone},
      {"infinite health is ignored", {inf, prop_resource_given, resource_stone, true}, 300, resource_stone},
      {"not-a-number health is ignored", {nan, prop_resource_given, resource_metal, true}, 400, resource_metal},
      {"resource none", {std::nullopt, prop_resource_none, 0, true}, std::nullopt, std::nullopt},
      {"health without a resource", {80.0f, prop_resource_none, 0, true}, 80, std::nullopt},
      {"unspecified: the mesh decides", {std::nullopt, prop_resource_unspecified, 0, true}, 200, resource_wood},
      {"a kind above metal: the mesh decides", {std::nullopt, prop_resource_given, 7, true}, 200, resource_wood},
      {"an unknown tag: the mesh decides", {std::nullopt, 9, 1, true}, 200, resource_wood},
  };
  for (const auto& row : table) {
    // A new world per row, since both the attributes and the damage of the previous row would
    // otherwise carry over to the same crate.
    PropWorld world;
    auto& w = world.w;
    // Set with -0.0 in the placement: the same prop as the one written with 0.0.
    Transform negative_zeros = {1, -0.0f, -0.0f, -0.0f, 1, 0, 0, -0.0f, 1, -0.0f, 0, -0.0f};
    set_prop_attributes(w, 1, negative_zeros, row.attributes);
    // The cast comes after the attributes are set because the hit itself carries resource_known,
    // which is checked against the row.
    auto hit = world.shoot_crate();
    ASSERT_EQ(hit.kind, hit_prop) << row.label;
    EXPECT_EQ(prop_health(w, hit.key), row.health) << row.label;
    EXPECT_EQ(prop_resource(w, hit.key), row.resource) << row.label;
    EXPECT_EQ(hit.resource_known, row.resource.has_value()) << row.label;
    if (row.health) {
      // Stops one point short and then adds it, which shows that damage equal to the health is
      // enough. With health 50, 49 returns false and the next 1 returns true.
      EXPECT_EQ(damage_prop(w, hit, *row.health - 1), false) << row.label;
      EXPECT_EQ(damage_prop(w, hit, 1), true) << row.label;
    } else {
      // 1000 is above every health in the table, so a false here means the prop takes no damage
      // and not that it merely survived.
      EXPECT_FALSE(damage_prop(w, hit, 1000)) << row.label;
    }
  }
  PropWorld world;
  set_prop_attributes(world.w, 1, placed_at(nan, 0, 0), {});
  EXPECT_TRUE(world.w.prop_attributes.empty()) << "a placement that is not finite is ignored";
}

TEST(ServerDamage, OnlyRaisesTheRecordedDamage) {
  PropWorld world;
  auto& w = world.w;
  const uint64_t version = w.collision_version;
  // Unlike damage_prop, an accepted message raises the version even when the prop survives: 80 is
  // below the crate's 200.
  EXPECT_TRUE(apply_prop_damage(w, crate_path, placed_at(0, 0, 0), 80));
  EXPECT_EQ(w.collision_version, version + 1);
  // The message carries a total, not an increment. 60 after 80 is therefore stale: nothing is
  // added, the record stays at 80 and the version does not move.
  EXPECT_FALSE(apply_prop_damage(w, crate_path, placed_at(0, 0, 0), 60));
  EXPECT_EQ(w.collision_version, version + 1);
  EXPECT_EQ(w.prop_damage.at(prop_key(1, placed_at(0, 0, 0))), 80.0f);
  EXPECT_TRUE(apply_prop_damage(w, crate_path, placed_at(-0.0f, 0, 0), 250)) << "-0.0 names the same prop";
  // Still one record: had -0.0 made a key of its own, there would be two and the 80 would have
  // stayed beside the 250.
  EXPECT_EQ(w.prop_damage.size(), 1u);
  EXPECT_EQ(world.shoot_crate().kind, hit_nothing);
}

TEST(ServerDamage, RefusesDamagedMessages) {
  // The prefix is 6 bytes, so 6 + 507 = 513, one past the accepted length. The table cuts off the
  // last byte to get the longest path that is taken.
  const std::string long_path = "/game/" + std::string(507, 'a');  // 513 bytes
  const struct {
    const char* label;
    std::string path;
    Transform m;
    float damage;
    bool taken;
  } table[] = {
      {"a path with ..", "/game/props/../crates/sm_wooden_crate_01", placed_at(0, 0, 0), 10, false},
      {"a path of 513 bytes", long_path, placed_at(0, 0, 0), 10, false},
      {"a path of 512 bytes", long_path.substr(0, 512), placed_at(0, 0, 0), 10, true},
      {"just /game/", "/game/", placed_at(0, 0, 0), 10, true},
      {"too short", "/game", placed_at(0, 0, 0), 10, false},
      {"not under /game/", "/engine/props/crate", placed_at(0, 0, 0), 10, false},
      {"upper case", "/Game/props/crate", placed_at(0, 0, 0), 10, false},
      {"a placement that is not finite", crate_path, placed_at(inf, 0, 0), 10, false},
      {"damage 0", crate_path, placed_at(0, 0, 0), 0, false},
      {"negative damage", crate_path, placed_at(0, 0, 0), -1, false},
      {"not-a-number damage", crate_path, placed_at(0, 0, 0), nan, false},
      {"infinite damage", crate_path, placed_at(0, 0, 0), inf, false},
  };
  for (const auto& row : table) {
    // Accepted rows leave a record behind, so the rows do not share a world.
    PropWorld world;
    const uint64_t version = world.w.collision_version;
    EXPECT_EQ(apply_prop_damage(world.w, row.path, row.m, row.damage), row.taken) << row.label;
    if (!row.taken) {
      // A refused message must not be parked either, or it would come back once a mesh with that
      // path was registered.
      EXPECT_TRUE(world.w.prop_damage.empty() && world.w.pending_prop_damage.empty()) << row.label;
      EXPECT_EQ(world.w.collision_version, version) << row.label;
    }
  }
}

// Damage may arrive before the mesh it names. It waits under the path, one entry per placement,
// until an id is registered for that path.
TEST(ServerDamage, WaitsForItsMesh) {
  auto w = new_collision_world();
  const char* rock = "/game/environment/rocks/sm_rock_01";
  EXPECT_TRUE(apply_prop_damage(w, rock, placed_at(5, 5, 0), 40));
  // A lower value for a waiting placement still returns true, while for damage already applied it
  // returns false. The 40 is kept.
  EXPECT_TRUE(apply_prop_damage(w, rock, placed_at(5, 5, 0), 30)) << "kept pending, at the larger value";
  EXPECT_TRUE(apply_prop_damage(w, rock, placed_at(9, 9, 0), 20));
  EXPECT_EQ(w.collision_version, 0u);
  EXPECT_EQ(w.pending_prop_damage.at(rock).size(), 2u);

  add_mesh_shape(w, 4, box(), std::vector<Transform>{placed_at(5, 5, 0)});
  // Read after the shape is added, so the single step checked below belongs to registering the
  // path, which applies both waiting placements together.
  const uint64_t version = w.collision_version;
  register_mesh_path(w, 4, rock);
  EXPECT_EQ(w.collision_version, version + 1);
  EXPECT_TRUE(w.pending_prop_damage.empty());
  EXPECT_EQ(w.pending_transforms, 0u);
  EXPECT_EQ(w.prop_damage.at(prop_key(4, placed_at(5, 5, 0))), 40.0f);
  // No instance was added at (9, 9), yet its damage is moved over as well; the record depends on
  // mesh id and placement alone.
  EXPECT_EQ(w.prop_damage.at(prop_key(4, placed_at(9, 9, 0))), 20.0f);
  register_mesh_path(w, 5, rock);
  EXPECT_EQ(w.collision_version, version + 1) << "nothing waits any more";

  // Of meshes sharing a path, the lowest id takes the damage.
  register_mesh_path(w, 3, rock);
  EXPECT_TRUE(apply_prop_damage(w, rock, placed_at(1, 1, 0), 10));
  EXPECT_TRUE(w.prop_damage.count(prop_key(3, placed_at(1, 1, 0))));
  // A mesh id that moves to another path leaves the old one.
  register_mesh_path(w, 3, "/game/other");
  // With id 3 gone from the path, ids 4 and 5 remain and the lower one takes the damage.
  EXPECT_TRUE(apply_prop_damage(w, rock, placed_at(2, 2, 0), 10));
  EXPECT_TRUE(w.prop_damage.count(prop_key(4, placed_at(2, 2, 0))));
}

// The limit counts placements over all paths together. Odd x values go to /game/a and even ones to
// /game/b, so neither path holds the full number by itself.
TEST(ServerDamage, WaitingDamageIsBounded) {
  auto w = new_collision_world();
  for (size_t i = 0; i < pending_prop_damage_limit; ++i) {
    ASSERT_TRUE(apply_prop_damage(w, i % 2 ? "/game/a" : "/game/b", placed_at(float(i), 0, 0), 1));
  }
  EXPECT_FALSE(apply_prop_damage(w, "/game/a", placed_at(-1, 0, 0), 1)) << "a further placement";
  EXPECT_FALSE(apply_prop_damage(w, "/game/c", placed_at(0, 0, 0), 1)) << "a further path";
  // x 1 is odd, so this placement already waits under /game/a. Raising it from 1 to 5 adds no
  // entry and is accepted at the limit.
  EXPECT_TRUE(apply_prop_damage(w, "/game/a", placed_at(1, 0, 0), 5)) << "a waiting placement still grows";
  EXPECT_EQ(w.pending_prop_damage.size(), 2u);
  reset_prop_damage(w);
  // The same call was refused above; it passes now because the reset also gave back the room taken
  // by waiting damage.
  EXPECT_TRUE(apply_prop_damage(w, "/game/c", placed_at(0, 0, 0), 1));
}

TEST(MatchLoot, ChestsBecomePassableOnceAMatchOwnsTheLoot) {
  PropWorld world;
  auto& w = world.w;
  EXPECT_EQ(world.shoot_chest().kind, hit_prop);
  EXPECT_FALSE(is_loot_container_path(w, chest_path));
  const uint64_t version = w.collision_version;
  mark_match_loot(w);
  // The second call must change nothing, hence one version step for two calls.
  mark_match_loot(w);
  EXPECT_EQ(w.collision_version, version + 1);
  EXPECT_TRUE(is_loot_container_path(w, chest_path));
  EXPECT_TRUE(is_loot_container_path(w, "/game/x/s_loottiered_short_ammo_max_03"));
  EXPECT_FALSE(is_loot_container_path(w, crate_path));
  EXPECT_EQ(world.shoot_chest().kind, hit_nothing);
  EXPECT_EQ(world.shoot_crate().kind, hit_prop);
  // The key is built by hand because a cast no longer returns the chest.
  auto chest_key = prop_key(2, placed_at(1000, 0, 0));
  EXPECT_TRUE(prop_is_passable(w, chest_key));
  // A loot container cannot be damaged while passable.
  SegmentHit chest_hit;
  chest_hit.kind = hit_prop;
  chest_hit.key = chest_key;
  // 500 would break a wooden prop of health 200, so the false comes from the chest being passable.
  EXPECT_FALSE(damage_prop(w, chest_hit, 500));
}

TEST(PropDamage, ResetStandsBrokenPropsUpAgain) {
  PropWorld world;
  auto& w = world.w;
  const uint64_t start = w.collision_version;
  reset_prop_damage(w);
  EXPECT_EQ(w.collision_version, start) << "nothing recorded: nothing changes";
  auto hit = world.shoot_crate();
  ASSERT_EQ(damage_prop(w, hit, 500), true);
  // No mesh has this path, so the world now holds one applied and one waiting record, and the
  // single reset has to clear both.
  apply_prop_damage(w, "/game/not/streamed", placed_at(0, 0, 0), 5);
  const uint64_t version = w.collision_version;
  reset_prop_damage(w);
  EXPECT_EQ(w.collision_version, version + 1);
  EXPECT_TRUE(w.prop_damage.empty());
  EXPECT_TRUE(w.pending_prop_damage.empty());
  EXPECT_FALSE(destroyed_prop_entry(w, hit.key));
  EXPECT_EQ(world.shoot_crate().kind, hit_prop);
}

}  // namespace

// The kind selects which names count, and the name must follow a slash. ammocrate_closed is a
// container for an ammo box but not for a chest, and a bare name without a directory is refused.
// No world is involved.
TEST(MatchLoot, ContainersByKind) {
  const struct {
    uint8_t kind;
    const char* path;
    bool container;
  } cases[] = {
      {loot_chest, "/game/props/treasurechestloottier1", true},
      {loot_chest, "/game/props/s_loottiered_chest_max_03", true},
      {loot_chest, "/game/props/ammocrate_closed", false},
      {loot_ammo_box, "/game/props/ammocrate_closed", true},
      {loot_ammo_box, "/game/props/loot_ammocase_tier1", true},
      {loot_ammo_box, "/game/props/s_loottiered_short_ammo_max_03", true},
      {loot_ammo_box, "/game/props/TreasureChestLootTier1", false},
      {loot_chest, "/game/props/TreasureChestLootTier1", false},  // byte-exact
      {2, "/game/props/treasurechestloottier1", false},             // a pick-up never is
      {loot_chest, "treasurechestloottier1", false},
  };
  for (const auto& c : cases) {
    // The kind is a uint8_t, which a stream would print as a character, so it is cast to int for
    // the message.
    EXPECT_EQ(is_loot_container_of_kind(c.kind, c.path), c.container) << int(c.kind) << " " << c.path;
  }
  EXPECT_TRUE(ends_with_loot_container("/a/ammocrate_closed"));
  EXPECT_FALSE(ends_with_loot_container("/a/crate"));
}
