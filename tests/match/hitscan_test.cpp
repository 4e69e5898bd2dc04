// The local player's shots: falloff, the capsule and cone tests, shots at bots, pieces
// and props, and the aim assist.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures/match_island.hpp"
#include "match/hitscan.hpp"
#include "match/local_player.hpp"
#include "match/solo_tick.hpp"
#include "player/aim_assist.hpp"
#include "player/camera.hpp"
#include "player/weapons.hpp"
#include "world/building_geometry.hpp"
#include "world/collide.hpp"
#include "world/props.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;

namespace {

// Fires shots in small offline matches and checks what they hit and change, from falloff and the
// ray and cone geometry up to bots, building pieces, props and the aim assist. The geometry checks
// call their functions directly. The bot checks mostly use shoot_along_x, which goes straight to
// player_shot_at_bots, while the piece, prop and aim assist checks go through resolve_local_shot
// with a camera and an inventory. shooting_match sets the scene: the player stands at the origin
// and the bots are parked aside until a test moves one into the line.
WeaponProfile test_rifle() {
  WeaponProfile w;
  w.damage = 30;
  w.max_range = 5000;
  w.falloff_start = 1000;
  w.min_damage_factor = 0.5f;
  return w;
}

SoloMatch shooting_match(uint32_t bots) {
  SoloMatch m = new_solo_match(fixtures::flat_ground(), std::nullopt, {9, bots, 1}, "Player");
  m.local_player.pos = {0, 0, 0};
  m.local_player.phase = MovePhase::ground;
  for (BotState& bot : m.match_world.bot_states) {
    bot.player.phase = MovePhase::ground;
    bot.player.pos = {0, 3000, 0};  // out of the line of fire
  }
  return m;
}

// A shot along +x from the shooter's eye.
ShotResult shoot_along_x(SoloMatch& m, const WeaponProfile& w) {
  return player_shot_at_bots(m.match_world, m.local_player, w, {0, 0, 160}, {1, 0, 0});
}

// A vertical quad across x = `x`, 800 wide and 600 high, registered as mesh `id`.
void add_rock(world::CollisionWorld& w, int32_t id, float x) {
  // The quad stands on the ground and is centred on y = 0, so a level shot along +x at eye height
  // 160 crosses it well inside its edges.
  const std::vector<float> positions{x, -400, 0, x, 400, 0, x, 400, 600, x, -400, 600};
  const std::vector<uint32_t> indices{0, 1, 2, 0, 2, 3};
  const Transform at = identity_transform;
  world::add_mesh_shape(w, id, *world::build_mesh_collider(positions, indices), std::span(&at, 1));
}

}  // namespace

TEST(HitscanFalloff, FullThenLinearThenNothing) {
  const WeaponProfile w = test_rifle();
  struct Case {
    float distance;
    float damage;
  };
  // 3000 is halfway from falloff_start to max_range, so the factor is halfway from 1 to 0.5: 30 x
  // 0.75 = 22.5. The end of the range itself still deals the minimum, 15; just beyond it the
  // damage drops to 0.
  for (const Case c : {Case{0, 30}, Case{1000, 30}, Case{3000, 22.5f}, Case{5000, 15}, Case{5000.5f, 0}}) {
    EXPECT_FLOAT_EQ(falloff_damage(w, c.distance), c.damage) << c.distance;
  }
  // A distance that is no number deals nothing, as one past the range does.
  for (float nowhere : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(falloff_damage(w, nowhere), 0.0f) << nowhere;
  }
}

TEST(HitscanCapsule, EntryDistanceMissAndInside) {
  // The capsule stands on the given point, 180 high with radius 40. Its near side is at x = -40,
  // so a ray from -500 enters after 460.
  const CapsuleHit front = ray_hits_capsule({-500, 0, 100}, {1, 0, 0}, 1000, {0, 0, 0}, 180, 40);
  EXPECT_TRUE(front.hit);
  EXPECT_NEAR(front.distance, 460, 1e-3f);
  // At y = 50 the ray passes 10 outside the radius.
  EXPECT_FALSE(ray_hits_capsule({-500, 50, 100}, {1, 0, 0}, 1000, {0, 0, 0}, 180, 40).hit);
  EXPECT_FALSE(ray_hits_capsule({-500, 0, 100}, {1, 0, 0}, 400, {0, 0, 0}, 180, 40).hit);  // too short
  // A ray that starts inside the capsule hits at distance 0, whichever way it points.
  const CapsuleHit inside = ray_hits_capsule({0, 0, 90}, {0, 1, 0}, 1000, {0, 0, 0}, 180, 40);
  EXPECT_TRUE(inside.hit);
  EXPECT_EQ(inside.distance, 0);
}

TEST(HitscanCone, FourteenDegreesInSixteenOut) {
  const auto at = [](float degrees) {
    const float r = degrees * 0.017453292f;
    return Vec3{1000 * std::cos(r), 1000 * std::sin(r), 0};
  };
  const std::vector<Vec3> in{at(14)};
  const std::vector<Vec3> out{at(16)};
  // The 15 is measured from the axis to one side, so the full cone is 30 degrees wide.
  EXPECT_TRUE(find_target_in_cone({0, 0, 0}, {1, 0, 0}, in, 5000, 15));
  EXPECT_FALSE(find_target_in_cone({0, 0, 0}, {1, 0, 0}, out, 5000, 15));
  EXPECT_FALSE(find_target_in_cone({0, 0, 0}, {1, 0, 0}, in, 0, 15));
  // The point at the origin has no direction and is passed over. Of the other two, (2000, 10, 0)
  // wins by being nearer, although the one at 3000 lies exactly on the axis.
  const std::vector<Vec3> origin_and_far{{0, 0, 0}, {3000, 0, 0}, {2000, 10, 0}};
  EXPECT_EQ(find_target_in_cone({0, 0, 0}, {1, 0, 0}, origin_and_far, 5000, 15), (Vec3{2000, 10, 0}));
}

TEST(HitscanBots, NearerOfTwoOnOneLine) {
  SoloMatch m = shooting_match(2);
  auto& bots = m.match_world.bot_states;
  // The farther bot comes first in the list, so taking the first hit instead of the nearest would
  // fail here.
  bots[0].player.pos = {2000, 0, 0};
  bots[1].player.pos = {1000, 0, 0};
  const ShotResult r = shoot_along_x(m, test_rifle());
  EXPECT_EQ(r.hit, 1u);
  EXPECT_EQ(r.victim, bots[1].player.id);
  EXPECT_EQ(bots[1].aim_started, m.match_world.match_time);
  EXPECT_EQ(bots[0].player.health, 100);
}

TEST(HitscanBots, ShieldTakesItsShareFirst) {
  SoloMatch m = shooting_match(1);
  PlayerState& bot = m.match_world.bot_states[0].player;
  bot.pos = {500, 0, 0};
  bot.shield = 30;
  WeaponProfile w = test_rifle();
  w.damage = 50;
  const ShotResult r = shoot_along_x(m, w);
  // The result reports the full 50, although the shield took 30 of it and the health just 20. At
  // this distance there is no falloff.
  EXPECT_EQ(r, (ShotResult{1, bot.id, 50, 0}));
  EXPECT_EQ(bot.shield, 0);
  EXPECT_EQ(bot.health, 80);
  EXPECT_EQ(bot.last_hit_time, m.match_world.match_time);
}

TEST(HitscanBots, EliminationQueuesOneMessage) {
  SoloMatch m = shooting_match(1);
  PlayerState& bot = m.match_world.bot_states[0].player;
  bot.pos = {500, 0, 0};
  bot.health = 10;
  // Drops whatever is already queued, so the count below covers just this shot.
  m.match_world.pending.clear();
  const ShotResult r = shoot_along_x(m, test_rifle());
  EXPECT_EQ(r.eliminated, 1);
  EXPECT_FALSE(bot.alive);
  EXPECT_EQ(m.local_player.kills, 1u);
  ASSERT_EQ(m.match_world.pending.size(), 1u);
  const auto* e = std::get_if<protocol::ServerMessage::Eliminated>(&m.match_world.pending[0].body);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->victim, bot.id);
  EXPECT_EQ(e->by, local_player_id);
  EXPECT_EQ(e->cause, protocol::EliminationCause::player);
}

TEST(HitscanBots, BeyondRangeFromTheEyeMisses) {
  SoloMatch m = shooting_match(1);
  PlayerState& bot = m.match_world.bot_states[0].player;
  const WeaponProfile w = test_rifle();
  // The shot starts 300 behind the eye: the ray is long enough, the distance is not.
  bot.pos = {w.max_range + 10 + 40, 0, 0};
  const ShotResult r =
      player_shot_at_bots(m.match_world, m.local_player, w, {-300, 0, 160}, {1, 0, 0});
  EXPECT_EQ(r, ShotResult{});
  EXPECT_EQ(bot.health, 100);
}

TEST(HitscanBots, GodModeIsAHitWithoutEffect) {
  SoloMatch m = shooting_match(1);
  PlayerState& bot = m.match_world.bot_states[0].player;
  bot.pos = {500, 0, 0};
  bot.cheat_god = 1;
  // The shot still counts as a hit on a bot that takes no damage, so the health alone does not
  // tell a hit from a miss.
  EXPECT_EQ(shoot_along_x(m, test_rifle()).hit, 1u);
  EXPECT_EQ(bot.health, 100);
}

TEST(HitscanBots, WallBetweenTakesTheShot) {
  SoloMatch m = shooting_match(1);
  m.match_world.bot_states[0].player.pos = {1500, 256, 0};
  m.local_player.pos = {100, 256, 0};
  // A wall on the far side of cell (0, 0), across x = 512.
  const world::PieceKey key{0, 0, 0, 0, world::PieceKind::wall};
  const uint32_t id = world::place_piece(m.piece_map, key, world::BuildMaterial::wood, 0).id;
  const world::PlacedPiece* piece = world::find_piece(m.piece_map, key);
  const Transform t = world::piece_transform(*piece);
  // Stops the test if the wall is not between the shooter at x = 100 and the bot at x = 1500,
  // since the miss below would then mean something else.
  ASSERT_NEAR(t.m[9], 512, 1) << "this fixture wants a wall across x = 512";
  auto& shared = m.match_world.terrain.collision;
  // A new, empty collision world makes the wall its first instance, which the check of
  // instances[0] at the end relies on.
  shared = Shared<world::CollisionWorld>::make(world::new_collision_world());
  {
    // The block ends the mutable borrow before the shots need the same world.
    auto collision = shared.borrow_mut();
    world::register_piece_shapes(*collision);
    // The piece id goes in as the instance's owner, and the slot is kept under that id so that it
    // can be freed when the piece is destroyed.
    m.piece_instances[id] = *world::insert_instance(*collision, -17, t, id);
  }
  const float health = piece->health;
  EXPECT_EQ(player_shot_at_bots(m.match_world, m.local_player, test_rifle(), {100, 256, 160}, {1, 0, 0}).hit,
            0u);

  InventoryState& inv = m.local_player.inventory;
  add_item(inv, kind_assault_rifle, 30, 0);
  switch_to_slot(inv, 1);
  const ViewCamera camera{100, 256, 160, 0, 0, 70, 10};
  // The same line of fire, now through the full path: the wall takes the damage and sets the hit
  // marker, and the bot behind it stays unhurt.
  resolve_local_shot(m, camera, test_rifle());
  EXPECT_LT(world::find_piece(m.piece_map, key)->health, health);
  EXPECT_EQ(m.hit_marker_time, m.match_world.match_time);
  EXPECT_EQ(m.match_world.bot_states[0].player.health, 100);

  damage_placed_piece(m, id, std::numeric_limits<float>::max());
  EXPECT_TRUE(m.piece_instances.empty());
  // Destroying a piece empties its slot but leaves it in the list, so the other slots keep their
  // indices.
  EXPECT_EQ(shared.borrow()->instances[0].state, world::instance_empty);
}

TEST(HitscanProps, PickaxeOnStoneYieldsEightAndRifleNone) {
  struct Case {
    bool pickaxe;
    bool damageable;
    uint32_t stone_after;
    bool marker;
  };
  // The rifle row gets a hit marker but no stone, so the marker depends on the prop taking damage
  // and the yield on the tool.
  for (const Case c : {Case{true, true, 8, true}, Case{false, true, 0, true}, Case{true, false, 0, false}}) {
    SoloMatch m = shooting_match(1);
    auto& shared = m.match_world.terrain.collision;
    shared = Shared<world::CollisionWorld>::make(world::new_collision_world());
    {
      auto collision = shared.borrow_mut();
      add_rock(*collision, 5, 100);
      world::set_mesh_resource(*collision, 5, world::resource_stone);
      if (!c.damageable) {
        // Names the rock by the mesh id and transform that add_rock gave it.
        world::WorldPropAttributes a;
        a.can_be_damaged = false;
        world::set_prop_attributes(*collision, 5, identity_transform, a);
      }
    }
    InventoryState& inv = m.local_player.inventory;
    // A new match starts with the pickaxe in hand, so that row needs no item.
    if (!c.pickaxe) {
      add_item(inv, kind_assault_rifle, 30, 0);
      switch_to_slot(inv, 1);
    }
    const ViewCamera camera{-200, 0, 160, 0, 0, 70, 10};
    const WeaponProfile w = active_weapon(inv);
    resolve_local_shot(m, camera, w);
    EXPECT_EQ(m.local_player.materials[world::resource_stone], c.stone_after) << c.pickaxe;
    EXPECT_EQ(m.hit_marker_time == m.match_world.match_time, c.marker) << c.pickaxe << c.damageable;
  }
}

TEST(HitscanAimAssist, BendsTowardAVisibleBotAndSkipsFarOnes) {
  SoloMatch m = shooting_match(2);
  auto& bots = m.match_world.bot_states;
  // Squaring 1e30 overflows a float, so the distance to this bot is infinite and it must not
  // become an aim point.
  bots[1].player.pos = {1e30f, 1e30f, 0};
  const float r = 10 * 0.017453292f;
  // At 10 degrees and 2000 away the bot stands about 347 to the side, so a straight shot along +x
  // would miss it. The lost health below can come just from the bent shot.
  bots[0].player.pos = {2000 * std::cos(r), 2000 * std::sin(r), 0};
  const std::vector<Vec3> points = visible_bot_aim_points(bots, m.match_world, {0, 0, 160});
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0][2], 126);

  m.local_player.cheat_aimbot = 1;
  InventoryState& inv = m.local_player.inventory;
  add_item(inv, kind_assault_rifle, 30, 0);
  switch_to_slot(inv, 1);
  const ViewCamera camera{0, 0, 160, 0, 0, 70, 10};
  resolve_local_shot(m, camera, test_rifle());
  EXPECT_LT(bots[0].player.health, 100);
  EXPECT_EQ(m.hit_marker_time, m.match_world.match_time);
}
