/*
 * Drives player bodies through move_body on a small training island and checks where they end up,
 * from the bus through skydive and glide to walking, jumping and falling. Most tests place a body
 * by hand, feed it one input for a step or a span of time, then compare position, phase and event
 * fields. The same island without its collision world serves as a control, showing which results
 * come from colliders and which from the height map alone. Other tests ask the support, line and
 * path queries directly, or turn a body into its pose code and actor record. A scripted run
 * compares a hash of the final states with a stored one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures/height_map.hpp"
#include "fixtures/match_ground.hpp"
#include "fixtures/movement_script.hpp"
#include "player/player.hpp"

using namespace tavorin;
using namespace tavorin::player;

namespace {

constexpr float frame = 1.0f / 60;

// Sets phase, grounded and pitch by hand because new_player starts on the bus looking down by 10.
// Tests that want a falling body clear grounded afterwards.
PlayerState standing_at(float x, float y, float z, float yaw = 0) {
  PlayerState p = new_player("Runner", 100);
  p.phase = MovePhase::ground;
  p.grounded = 1;
  p.pos = {x, y, z};
  p.yaw = yaw;
  p.pitch = 0;
  return p;
}

MoveInput walking(float forward, float right = 0) {
  MoveInput input;
  input.forward = forward;
  input.right = right;
  return input;
}

// Rounds the number of steps, because the float division can land just below a whole number and a
// plain cast would then drop a step. 0.6 s gives 36 steps.
void run_for(PlayerState& p, const MoveInput& input, float seconds, const MatchTerrain& terrain) {
  for (int i = 0; i < int(std::lround(seconds / frame)); ++i) move_body(p, input, frame, terrain);
}

}  // namespace

TEST(PlayerRecord, NewPlayerStartsOnTheBus) {
  PlayerState p = new_player("Ada", 7);
  EXPECT_EQ(p.name, "Ada");
  EXPECT_EQ(p.id, 7u);
  EXPECT_EQ(p.phase, MovePhase::bus);
  EXPECT_EQ(p.landing, LandingState::none);
  EXPECT_EQ(p.pitch, -10);
  EXPECT_EQ(p.health, 100);
  EXPECT_EQ(p.alive, 1);
  EXPECT_EQ(p.emote_pose, 12);
  // Minus infinity stands for "never hit": the time since the last hit is then longer than any
  // delay it is compared with.
  EXPECT_TRUE(std::isinf(p.last_hit_time) && p.last_hit_time < 0);
  EXPECT_EQ(p.inventory, InventoryState{});
  EXPECT_FALSE(p.outfit || p.pickaxe || p.glider || p.eliminated_by || p.place || p.fall_start);
  EXPECT_EQ(move_phase_name(MovePhase::glide), "glide");
}

TEST(PlayerWalking, SpeedAndDirectionFollowTheStickAndYaw) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  // The input fields start with forward, right, sprint and crouch. Stick length is capped at 1, so
  // (1, 1) gives 450 split into about 318 on each axis, while half a push gives half the speed. At
  // yaw 90 forward is +y and right is -x. Crouch wins when sprint is held too: 220, not 650.
  const struct {
    const char* label;
    MoveInput input;
    float yaw;
    float vx, vy;
  } cases[] = {
      {"walk", walking(1), 0, 450, 0},
      {"half push", walking(0.5f), 0, 225, 0},
      {"diagonal is not faster", walking(1, 1), 0, 450 * std::sqrt(0.5f), 450 * std::sqrt(0.5f)},
      {"yaw 90 forward", walking(1), 90, 0, 450},
      {"yaw 90 right", walking(0, 1), 90, -450, 0},
      {"sprint", {1, 0, 1, 0, 0, 0}, 0, 650, 0},
      {"crouch", {1, 0, 1, 1, 0, 0}, 0, 220, 0},
      {"stick beyond 1", walking(3), 0, 450, 0},
  };
  for (const auto& c : cases) {
    PlayerState p = standing_at(0, 800, 0, c.yaw);
    // One step is enough to read the speed, as a walking body reaches its full velocity at once.
    move_body(p, c.input, 0.1f, terrain);
    EXPECT_NEAR(p.velocity[0], c.vx, 0.05f) << c.label;
    EXPECT_NEAR(p.velocity[1], c.vy, 0.05f) << c.label;
    EXPECT_EQ(p.pos[2], 0) << c.label;
    EXPECT_EQ(p.grounded, 1) << c.label;
  }
}

TEST(PlayerWalking, LongStepsMoveNoFurtherThanATenth) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  PlayerState a = standing_at(0, 800, 0), b = a;
  // A step of 0.25 s is cut to 0.1 s, so both bodies walk 45. A long hitch in the frame rate
  // therefore cannot carry a body a long way in one go.
  move_body(a, walking(1), 0.25f, terrain);
  move_body(b, walking(1), 0.1f, terrain);
  EXPECT_EQ(a.pos, b.pos);
  PlayerState still = standing_at(0, 800, 0);
  move_body(still, walking(1), 0, terrain);
  EXPECT_EQ(still.pos, (Vec3{0, 800, 0}));
}

TEST(PlayerWalking, NonFiniteBodiesStayWhereTheyAre) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One bad coordinate is enough to hold the body still; NaN and both infinities must not spread
  // to the other axes.
  for (Vec3 pos : {Vec3{nan, 0, 0}, Vec3{0, inf, 0}, Vec3{0, 0, -inf}}) {
    PlayerState p = standing_at(0, 0, 0);
    p.pos = pos;
    const PlayerState before = p;
    move_body(p, walking(1), 0.1f, terrain);
    for (int i = 0; i < 3; ++i) {
      // NaN is not equal to itself, so an unchanged NaN needs its own test.
      EXPECT_TRUE(p.pos[i] == before.pos[i] || (std::isnan(p.pos[i]) && std::isnan(before.pos[i])));
    }
  }
  // An infinite yaw has no direction and a NaN step no length. Either way the position must come
  // out exactly as it went in.
  PlayerState turned = standing_at(0, 800, 0, inf);
  move_body(turned, walking(1), 0.1f, terrain);
  EXPECT_EQ(turned.pos, (Vec3{0, 800, 0}));
  PlayerState stepped = standing_at(0, 800, 0);
  move_body(stepped, walking(1), nan, terrain);
  EXPECT_EQ(stepped.pos, (Vec3{0, 800, 0}));
}

TEST(PlayerJumping, JumpLandsAfterAboutSevenTenths) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  PlayerState p = standing_at(0, 800, 0);
  MoveInput jump;
  jump.jump_pressed = 1;
  move_body(p, jump, frame, terrain);
  EXPECT_EQ(p.grounded, 0);
  EXPECT_EQ(p.jumping, 1);
  EXPECT_EQ(p.jump_events, 1u);
  // The frame with the jump press already moved the body, so counting starts at 1. The limit of
  // 120 ends the loop if the body never lands.
  int frames = 1;
  while (!p.grounded && frames < 120) {
    move_body(p, MoveInput{}, frame, terrain);
    ++frames;
  }
  // 0.72 s is about 43 frames, and the tolerance allows nearly two frames either way.
  EXPECT_NEAR(frames * frame, 0.72f, 0.03f);
  EXPECT_EQ(p.land_events, 1u);
  EXPECT_EQ(p.jumping, 0);
  EXPECT_EQ(p.fall_damage, 0);
  EXPECT_EQ(p.pos[2], 0);
}

TEST(PlayerFalling, FallDamageCurve) {
  // Damage starts with a jump from 0 to 10 at 1300 and stays at 500 from 7200 on. Negative heights
  // give 0, so a body that lands higher than it started takes nothing.
  const struct {
    float fall, damage;
  } cases[] = {{-5, 0},    {0, 0},     {500, 0},    {1299, 0},   {1300, 10},  {1728, 35},
               {1920, 50}, {2500, 100}, {4952, 300}, {7200, 500}, {10000, 500}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(fall_damage_curve(c.fall), c.damage) << c.fall;
  // NaN fails every comparison, so without care it could slip past the range checks and come out
  // as damage.
  EXPECT_EQ(fall_damage_curve(std::nanf("")), 0);
}

TEST(PlayerFalling, FallingOnFootCostsHealthButGlidingNever) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  for (float height : {1299.0f, 1300.0f, 1728.0f}) {
    PlayerState p = standing_at(0, 800, height);
    p.grounded = 0;
    // Three seconds are enough to land from each of these heights and leave the body resting, so
    // fall_damage has to survive the steps after the landing.
    run_for(p, MoveInput{}, 3, terrain);
    EXPECT_EQ(p.grounded, 1);
    // The damage depends on the height fallen, here the full start height because the ground is at
    // 0.
    EXPECT_FLOAT_EQ(p.fall_damage, fall_damage_curve(height)) << height;
  }
  // On foot a fall of 3000 would cost more than 100 by the curve. Under the glider it costs
  // nothing and leaves no landing pose.
  PlayerState glider = standing_at(0, 800, 3000);
  glider.phase = MovePhase::glide;
  glider.grounded = 0;
  run_for(glider, MoveInput{}, 5, terrain);
  EXPECT_EQ(glider.phase, MovePhase::ground);
  EXPECT_EQ(glider.fall_damage, 0);
  EXPECT_EQ(glider.landing, LandingState::none);
  EXPECT_EQ(glider.pos[2], 0);
}

TEST(PlayerSkydive, GliderOpensAt3500AboveTheSupport) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  PlayerState p = new_player("Diver", 1);
  p.pos = {0, 800, 9000};
  // Without a jump press the body stays on the bus, and move_body does not move it.
  move_body(p, MoveInput{}, frame, terrain);
  EXPECT_EQ(p.phase, MovePhase::bus);
  EXPECT_EQ(p.pos, (Vec3{0, 800, 9000}));  // leaving the bus keeps the position
  MoveInput jump;
  jump.jump_pressed = 1;
  move_body(p, jump, frame, terrain);
  EXPECT_EQ(p.phase, MovePhase::skydive);
  EXPECT_EQ(p.pos, (Vec3{0, 800, 9000}));
  while (p.phase == MovePhase::skydive) move_body(p, MoveInput{}, frame, terrain);
  EXPECT_EQ(p.phase, MovePhase::glide);
  EXPECT_LE(p.pos[2], 3500);
  // A skydiving body falls 3200 per second, about 53 in a frame, so the first frame at or below
  // 3500 is still above about 3446.
  EXPECT_GT(p.pos[2], 3500 - 3200 * frame - 1);

  PlayerState low = standing_at(0, 800, 3000);
  low.phase = MovePhase::glide;
  low.grounded = 0;
  move_body(low, jump, frame, terrain);
  // Below the opening height a jump press does not fold the glider. From 5000 the same press goes
  // back to skydiving, at full falling speed within that one step.
  EXPECT_EQ(low.phase, MovePhase::glide);
  PlayerState high = low;
  high.pos[2] = 5000;
  move_body(high, jump, frame, terrain);
  EXPECT_EQ(high.phase, MovePhase::skydive);
  EXPECT_NEAR(high.velocity[2], -3200, 0.01f);
}

TEST(PlayerFlying, NoclipPassesBelowTheTerrainAndFlyStopsOnIt) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  MoveInput down;
  // For a flying body crouch means down.
  down.crouch = 1;
  PlayerState ghost = standing_at(0, 800, 100);
  // Noclip comes on top of flying: the ghost sinks through the ground and never counts as
  // grounded, while the flyer below, with flying alone, is stopped at 0.
  ghost.cheat_fly = ghost.cheat_noclip = 1;
  run_for(ghost, down, 0.5f, terrain);
  EXPECT_LT(ghost.pos[2], -500);
  EXPECT_EQ(ghost.grounded, 0);

  PlayerState flyer = standing_at(0, 800, 500);
  flyer.cheat_fly = 1;
  // Starts in skydive to show that touching down while flying also changes the phase to ground.
  flyer.phase = MovePhase::skydive;
  run_for(flyer, down, 0.5f, terrain);
  EXPECT_EQ(flyer.pos[2], 0);
  EXPECT_EQ(flyer.grounded, 1);
  EXPECT_EQ(flyer.phase, MovePhase::ground);
}

TEST(PlayerWalls, SteepCliffStopsAndStairsClimb) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  // At yaw 30 the body has 225 per second along y, so three seconds take it from 400 to about 1075
  // if the slide costs nothing. Its x is held at the foot of the cliff, and the low z shows it did
  // not creep up the face.
  PlayerState cliff = standing_at(900, 400, 0, 30);
  run_for(cliff, walking(1), 3, terrain);
  EXPECT_LT(cliff.pos[0], 1010);
  EXPECT_LT(cliff.pos[2], 60);
  EXPECT_GT(cliff.pos[1], 1000);  // slid along the foot of the cliff

  PlayerState stairs = standing_at(700, -500, 0);
  // Two seconds of free walking would cover 900. The test asks for 450 and for standing exactly at
  // the height of 300, so the steps may slow the body but not stop it.
  run_for(stairs, walking(1), 2, terrain);
  EXPECT_GT(stairs.pos[0], 1150);
  EXPECT_EQ(stairs.pos[2], 300);
  EXPECT_EQ(stairs.grounded, 1);
}

TEST(PlayerWalls, ColliderRampsClimbOnlyWhenGentle) {
  // A wedge rising along +x over `length` to `height`, 200 wide, starting at x = -800.
  auto ramp = [](float length, float height) {
    const std::vector<float> v = {0, -100, 0, length, -100, 0, length, -100, height,
                                  0, 100,  0, length, 100,  0, length, 100,  height};
    // Six triangles: two for the slope, two for the upright back and one for each side. The bottom
    // is left open.
    const std::vector<uint32_t> faces = {0, 2, 5, 0, 5, 3, 1, 4, 5, 1, 5, 2, 0, 1, 2, 3, 5, 4};
    // Each ramp gets a terrain of its own, so the steep wedge is not there when the gentle one is
    // climbed.
    MatchTerrain terrain = fixtures::training_match_terrain();
    auto world = terrain.collision.borrow_mut();
    Transform at;
    at.set_translation({-800, -1000, 0});
    world::add_mesh_shape(*world, 30, *world::build_mesh_collider(v, faces), std::vector<Transform>{at});
    return terrain;
  };
  const MatchTerrain steep = ramp(100, 173);   // 60 degrees
  PlayerState stopped = standing_at(-900, -1000, 0);
  run_for(stopped, walking(1), 1, steep);
  // The foot of the wedge is at x = -800. A body that climbed would pass -770, where the slope is
  // already about 52 high.
  EXPECT_LT(stopped.pos[0], -770);
  EXPECT_LT(stopped.pos[2], 60);

  const MatchTerrain gentle = ramp(400, 231);  // 30 degrees
  PlayerState climber = standing_at(-900, -1000, 0);
  run_for(climber, walking(1), 0.6f, gentle);
  // 0.6 s at 450 is 270, from -900 to -630, so climbing does not slow the body. The height there
  // should be 170 * 231 / 400, about 98.
  EXPECT_NEAR(climber.pos[0], -630, 2);
  EXPECT_NEAR(climber.pos[2], (climber.pos[0] + 800) * 231 / 400, 8);
  EXPECT_EQ(climber.grounded, 1);
}

TEST(PlayerWalls, WallsAreSlidAlong) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  PlayerState p = standing_at(400, -100, 0, 45);
  // At yaw 45 each axis gets about 318 per second, or 191 in 0.6 s. Without the wall x would reach
  // about 591, which is what the second body shows.
  run_for(p, walking(1), 0.6f, terrain);
  EXPECT_LT(p.pos[0], 500);
  EXPECT_GT(p.pos[0], 440);
  EXPECT_GT(p.pos[1], 50);  // the y part of the move goes on

  // Without a collision world nothing stands in the way.
  PlayerState free = standing_at(400, -100, 0, 45);
  run_for(free, walking(1), 0.6f, fixtures::training_match_terrain(false));
  EXPECT_GT(free.pos[0], 580);
}

TEST(PlayerWalls, GridEdgeKeepsBodiesOnTheIsland) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  PlayerState edge = standing_at(1950, 0, 300);
  run_for(edge, walking(1), 1, terrain);
  // The grid ends at x = 2000. Free walking would reach 2400, so the edge itself holds the body
  // back.
  EXPECT_LE(edge.pos[0], 2000);
  EXPECT_GT(edge.pos[0], 1990);

  // The edge stops only bodies coming from inside. One that already stands beyond it walks on, 450
  // in a second, at height 0.
  PlayerState outside = standing_at(2100, 0, 0);
  run_for(outside, walking(1), 1, terrain);
  EXPECT_NEAR(outside.pos[0], 2550, 1);
  EXPECT_EQ(outside.pos[2], 0);
}

TEST(PlayerGround, CavesFortsAndStreamedGeometry) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  const MatchTerrain bare = fixtures::training_match_terrain(false);
  // The last argument is the height of the feet. Support is the surface those feet can stand on,
  // not simply the highest one at that point: with colliders the cave floor at 40 wins, without
  // them only the hill at 600 is known.
  EXPECT_EQ(support_height(terrain, -1400, 1400, 40), 40);  // the cave floor, not the hill
  EXPECT_EQ(support_height(bare, -1400, 1400, 40), 600);
  EXPECT_EQ(support_height(terrain, -1400, -1400, 200), 200);  // on the fort floor
  EXPECT_EQ(support_height(terrain, -1400, -1400, 0), 0);      // under it
  EXPECT_EQ(support_height(terrain, 800, -500, 80), 100);      // one step up
  EXPECT_EQ(support_height(terrain, 800, -500, 20), 0);        // too high a step

  const SurfaceHeight lowest = lowest_surface(terrain, 780, -500, 600);
  EXPECT_TRUE(lowest.found);
  EXPECT_EQ(lowest.height, 0);
  // lowest_surface finds nothing without a collision world, where support_height falls back to the
  // terrain. Callers must check found before using the height.
  EXPECT_FALSE(lowest_surface(bare, 780, -500, 600).found);

  // A body under a floor that streamed in is lifted once, when the world changes.
  PlayerState seen = standing_at(-1400, -1400, 0);
  // This body has already seen the current version, so it is left under the floor. The next one
  // has not, and is lifted to 200 on the same spot.
  seen.collision_seen = terrain.collision.borrow()->collision_version;
  run_for(seen, MoveInput{}, 0.2f, terrain);
  EXPECT_EQ(seen.pos[2], 0);
  PlayerState lifted = standing_at(-1400, -1400, 0);
  run_for(lifted, MoveInput{}, 0.2f, terrain);
  EXPECT_EQ(lifted.pos[2], 200);
  EXPECT_EQ(lifted.collision_seen, terrain.collision.borrow()->collision_version);
  PlayerState left = standing_at(0, 800, 0);
  left.collision_seen = 5;
  move_body(left, MoveInput{}, frame, bare);
  // Without a collision world the remembered version goes back to 0, so a world that arrives later
  // counts as a change.
  EXPECT_EQ(left.collision_seen, 0u);
}

TEST(PlayerGround, LinesAndPaths) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  const MatchTerrain bare = fixtures::training_match_terrain(false);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(terrain_line_clear(terrain, {0, 0, 100}, {900, 0, 100}));
  EXPECT_FALSE(terrain_line_clear(terrain, {900, 0, 100}, {1500, 0, 100}));  // into the cliff
  EXPECT_TRUE(terrain_line_clear(terrain, {-1450, 1400, 100}, {-1350, 1400, 100}));  // in the cave
  EXPECT_FALSE(terrain_line_clear(bare, {-1450, 1400, 100}, {-1350, 1400, 100}));
  // Bad input has no single answer across these queries: a NaN end makes a terrain line not clear,
  // but makes a segment not blocked.
  EXPECT_FALSE(terrain_line_clear(terrain, {0, 0, nan}, {10, 0, 0}));
  // The length of 6e38 is more than a float can hold, so the line counts as not clear. The line
  // below is very long too, but still has a finite length.
  EXPECT_FALSE(terrain_line_clear(terrain, {-3e38f, 0, 0}, {3e38f, 0, 0}));
  EXPECT_TRUE(terrain_line_clear(terrain, {-1e30f, 0, 1000}, {1e30f, 0, 1000}));  // 4096 samples

  EXPECT_TRUE(segment_blocked(terrain, {400, 0, 100}, {600, 0, 100}));
  EXPECT_FALSE(segment_blocked(bare, {400, 0, 100}, {600, 0, 100}));
  EXPECT_FALSE(segment_blocked(terrain, {400, 0, nan}, {600, 0, 100}));

  EXPECT_TRUE(body_path_blocked(terrain, {450, 0, 0}, 470, 0));
  EXPECT_FALSE(body_path_blocked(terrain, {450, 0, 350}, 470, 0));  // the wall is 400 high
  // A path of no length is not blocked.
  EXPECT_FALSE(body_path_blocked(terrain, {400, 0, 0}, 400, 0));
  EXPECT_FALSE(body_path_blocked(bare, {450, 0, 0}, 470, 0));
}

TEST(PlayerLanding, LandingPoseLastsByTheWeaponInHand) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  for (bool rifle : {false, true}) {
    PlayerState p = standing_at(0, 800, 200);
    p.grounded = 0;
    if (rifle) give_default_item(p.inventory, kind_assault_rifle);
    // Dropping from 200 checks that the body lands at all with this item in hand. The pose is
    // timed on a second body, which starts in it and so has an exact start.
    run_for(p, MoveInput{}, 1, terrain);  // lands standing after about 0.45 s
    ASSERT_EQ(p.grounded, 1);
    float pose_time = 0;
    PlayerState q = standing_at(0, 800, 0);
    // The inventory is copied so that both bodies hold the same item, as that decides how long the
    // pose lasts.
    q.inventory = p.inventory;
    q.landing = LandingState::standing;
    while (q.landing != LandingState::none && pose_time < 2) {
      move_body(q, MoveInput{}, frame, terrain);
      pose_time += frame;
    }
    // The pose can only end on a whole step, so the measured time may be off by about a frame from
    // 0.6 or 0.8333.
    EXPECT_NEAR(pose_time, rifle ? 0.6f : 0.8333f, 1.5f * frame);
    EXPECT_EQ(landing_duration(rifle ? kind_assault_rifle : kind_pistol), rifle ? 0.6f : 0.8333333f);
  }

  PlayerState moving = standing_at(0, 800, 50);
  moving.grounded = 0;
  moving.velocity = {300, 0, 0};
  // The first step leaves the body in the air and the second brings it down. Walking input during
  // both makes it a moving landing, with codes from 76 on, and not a standing one.
  move_body(moving, walking(1), 0.1f, terrain);
  move_body(moving, walking(1), 0.1f, terrain);
  ASSERT_EQ(moving.grounded, 1);
  EXPECT_EQ(moving.landing, LandingState::moving);
  EXPECT_EQ(pose_code(moving), 76 + 0);
  move_body(moving, MoveInput{}, 0.1f, terrain);  // stopping ends a moving landing
  EXPECT_EQ(moving.landing, LandingState::none);
}

TEST(PlayerPose, PoseCodes) {
  auto body = [](MovePhase phase) {
    PlayerState p = standing_at(0, 0, 0);
    p.phase = phase;
    return p;
  };
  PlayerState bus = body(MovePhase::bus);
  PlayerState skydive = body(MovePhase::skydive);
  PlayerState glide = body(MovePhase::glide);
  glide.emote_started_at = 3.0f;  // emotes only show on foot
  PlayerState idle = body(MovePhase::ground);
  PlayerState walk = idle;
  walk.velocity = {100, 0, 0};
  PlayerState run = idle;
  run.velocity = {600, 0, 0};
  PlayerState crouch = idle;
  crouch.crouched = 1;
  PlayerState emote = idle;
  emote.emote_started_at = 1.0f;
  emote.emote_pose = 33;
  PlayerState dead_emote = emote;
  dead_emote.alive = 0;
  PlayerState swing = idle;
  // A swing lasts 0.625 s, so this timer is at its middle.
  swing.inventory.swing_timer = 0.3125f;  // halfway through a pickaxe swing
  PlayerState landing = idle;
  landing.landing = LandingState::standing;
  // With no gun in hand the standing landing lasts 0.8333 s, so this is 60 percent of the way
  // through.
  landing.landing_time = 0.5f;
  PlayerState rising = idle;
  rising.grounded = 0;
  rising.velocity = {0, 0, 720};
  PlayerState apex = rising;
  // The jumping flag selects the range from 84 on. A body in the air without it takes its code
  // from its vertical speed: from 40 when rising, from 48 when falling.
  apex.jumping = 1;
  apex.velocity = {0, 0, 0};
  PlayerState falling = rising;
  falling.velocity = {0, 0, -400};
  PlayerState fast_fall = rising;
  fast_fall.velocity = {0, 0, -5000};
  // Codes written as a sum are the first code of a range plus a step inside it. However fast the
  // fall, the code stops at 55, the last one before the landing range at 56. A dead body shows 0
  // even while an emote is set.
  const struct {
    const char* label;
    const PlayerState& p;
    uint8_t code;
  } cases[] = {
      {"bus", bus, 0},          {"skydive", skydive, 2},   {"glide", glide, 3},
      {"idle", idle, 0},        {"walk", walk, 1},         {"run", run, 6},
      {"crouch", crouch, 4},    {"emote", emote, 33},      {"dead emote", dead_emote, 0},
      {"swing", swing, 16 + 6}, {"landing", landing, 56 + 4},
      {"rising", rising, 40},   {"apex", apex, 84 + 4},    {"falling", falling, 48 + 4},
      {"fast fall", fast_fall, 55},
  };
  for (const auto& c : cases) EXPECT_EQ(pose_code(c.p), c.code) << c.label;
}

// The match code is built without fused multiply-adds or relaxed float rules, so the
// scripted minute ends in the same states in the debug and the release build; the hash
// of those states is stored with the script.
TEST(PlayerDeterminism, ScriptedMinuteEndsInTheStoredStates) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  const auto script = fixtures::movement_script_bodies();
  std::vector<PlayerState> bodies;
  for (const auto& b : script) bodies.push_back(b.start);
  for (uint32_t frame_number = 0; frame_number < fixtures::scripted_frames; ++frame_number) {
    for (size_t i = 0; i < bodies.size(); ++i) {
      const fixtures::ScriptedFrame f = fixtures::scripted_frame(script[i], frame_number);
      // The yaw must be set before the step, because move_body turns the stick direction by it.
      bodies[i].yaw = f.yaw;
      move_body(bodies[i], f.input, fixtures::scripted_step, terrain);
    }
  }
  for (const PlayerState& p : bodies) {
    // Fails with a plain message on a NaN or infinite position, which the hash alone would show
    // only as a different number.
    EXPECT_TRUE(std::isfinite(p.pos[0]) && std::isfinite(p.pos[1]) && std::isfinite(p.pos[2]));
  }
  EXPECT_NE(bodies[8].phase, MovePhase::bus);  // the diver left the bus
  const uint64_t hash = fixtures::movement_state_hash(bodies);
  // The message gives the new hash in hex. A change in how bodies move changes this value even if
  // the other tests still pass.
  EXPECT_EQ(hash, fixtures::scripted_movement_hash) << std::hex << "0x" << hash;
}

TEST(PlayerActor, ActorRecordOfABody) {
  PlayerState p = standing_at(10, 20, 30, 45);
  p.health = 80;
  p.shield = 25;
  p.outfit = "CID_Test";
  const protocol::Actor a = player_to_actor(p, protocol::ActorKind::bot);
  EXPECT_EQ(a.id, 100u);
  // The team is the player's own id, so each body is a team of its own.
  EXPECT_EQ(a.team, 100u);
  EXPECT_EQ(a.kind, protocol::ActorKind::bot);
  EXPECT_EQ(a.name, "Runner");
  // The record's position is 90 above the feet: z goes from 30 to 120.
  EXPECT_EQ(a.pos, (protocol::Vec3{10, 20, 120}));
  EXPECT_EQ(a.yaw, 45);
  EXPECT_EQ(a.health, 80);
  EXPECT_EQ(a.shield, 25);
  EXPECT_TRUE(a.alive);
  EXPECT_EQ(a.pose, pose_code(p));
  EXPECT_EQ(a.outfit, p.outfit);
  EXPECT_FALSE(a.pickaxe.has_value());
  // Without a chosen pickaxe the record leaves that field empty but still names the default one as
  // held, so a reader of held needs no fallback.
  EXPECT_EQ(a.held, "AthenaPickaxe:DefaultPickaxe");

  p.pickaxe = "AthenaPickaxe:Pickaxe_Lockjaw";
  EXPECT_EQ(player_to_actor(p, protocol::ActorKind::player).held, "AthenaPickaxe:Pickaxe_Lockjaw");
  // The new gun goes straight into the hand, so held changes from the pickaxe to the gun's asset.
  give_default_item(p.inventory, kind_tactical_shotgun);
  EXPECT_EQ(player_to_actor(p, protocol::ActorKind::player).held,
            "WID_Shotgun_SemiAuto_Athena_UC_Ore_T03");
}

TEST(PlayerActor, LineOfSightToItems) {
  MatchTerrain terrain = fixtures::training_match_terrain();
  {
    // A chest around one item, and a building piece in front of another.
    auto world = terrain.collision.borrow_mut();
    // The box spans 120 by 120 and is 80 high, with the item position (0, 2000) inside it. Its
    // path marks it as a chest, which lets a chest item be seen through its own mesh.
    fixtures::add_ground_boxes(*world, 20, {{{-60, 1940, 0}, {60, 2060, 80}}},
                               "/game/props/treasurechestloottier1");
    // A thin upright box at x = -300 to -280, across the line from the viewer at x = -500 to the
    // item at 0.
    world::insert_instance(*world, fixtures::ground_box_mesh,
                           fixtures::box_transform({{-300, -1100, 0}, {-280, -900, 400}}), 77);
  }
  auto item = [](protocol::ItemKind kind, float x, float y, float z) {
    protocol::Item i;
    i.kind = kind;
    i.pos = {x, y, z};
    return i;
  };
  const Vec3 feet{0, 1000, 0};
  // Three cases share the position inside the chest box and differ only in the kind of item. The
  // mesh is ignored for a chest alone, so the pick-up and the ammo box there stay hidden.
  const struct {
    const char* label;
    Vec3 feet;
    protocol::Item item;
    bool seen;
  } cases[] = {
      {"open ground", feet, item(protocol::ItemKind::pickup, 0, 1500, 0), true},
      {"inside its chest", feet, item(protocol::ItemKind::chest, 0, 2000, 0), true},
      {"a pick-up in a chest is hidden", feet, item(protocol::ItemKind::pickup, 0, 2000, 0), false},
      {"an ammo box is not a chest", feet, item(protocol::ItemKind::ammo_box, 0, 2000, 0), false},
      {"behind the cliff", {900, 400, 0}, item(protocol::ItemKind::pickup, 1500, 400, 0), false},
      {"behind the wall", {400, 0, 0}, item(protocol::ItemKind::pickup, 700, 0, 0), false},
      {"behind a building piece", {-500, -1000, 0}, item(protocol::ItemKind::pickup, 0, -1000, 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_of_sight(terrain, c.feet, c.item), c.seen) << c.label;
  }
  const MatchTerrain bare = fixtures::training_match_terrain(false);
  // Without colliders the wall hides nothing, but the cliff still does, since it is part of the
  // height map.
  EXPECT_TRUE(line_of_sight(bare, {400, 0, 0}, item(protocol::ItemKind::pickup, 700, 0, 0)));
  EXPECT_FALSE(line_of_sight(bare, {900, 400, 0}, item(protocol::ItemKind::pickup, 1500, 400, 0)));
}
