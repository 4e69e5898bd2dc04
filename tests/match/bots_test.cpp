// The bots' brains on a flat field with a few props: engaging and shooting the local
// player, sidestepping walls, harvesting, looting and giving loot up, skills and the
// decision tick.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>
#include <string>
#include <span>
#include <vector>

#include "fixtures/match_ground.hpp"
#include "fixtures/match_island.hpp"
#include "match/bots.hpp"
#include "match/loot.hpp"
#include "match/solo.hpp"
#include "match/solo_tick.hpp"
#include "match/storm.hpp"
#include "player/weapons.hpp"
#include "world/collide.hpp"
#include "world/props.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;

namespace {

// Three separate meshes, because a resource is set per mesh: wood and stone get one in
// give_collision, the wall mesh gets none.
constexpr int32_t brain_wood_mesh = 40;
constexpr int32_t brain_stone_mesh = 41;
constexpr int32_t brain_wall_mesh = 42;

// A flat field 16000 wide whose storm covers all of it, `bots` bots standing idle.
MatchWorld brain_world(uint32_t bots, uint64_t seed = 3) {
  MatchWorld w = build_match_world(fixtures::flat_ground(), std::nullopt, {seed, bots, 1});
  // Built-in loot would pull the bots off their goals, so only items that a test adds itself are
  // left to find.
  w.loot.clear();
  // Starting at 30 leaves room for times before the test: 29 reads as one second ago, and a
  // negative time can stand for "never".
  w.match_time = 30;
  for (BotState& bot : w.bot_states) {
    bot.player.phase = MovePhase::ground;
    bot.player.grounded = 1;
    bot.player.pos = {0, 0, 0};
    bot.player.materials = {30, 0, 0};  // no harvesting unless a test wants it
    // Goal and position coincide, so a bot walks only when a test moves its goal or gives it
    // something to go for.
    bot.goal = {0, 0};
  }
  return w;
}

// A storm that leaves the whole field safe and keeps every goal where it is.
protocol::StormView calm_storm() {
  // The current and the next circle are equal and far larger than the field, so neither flight
  // from the storm nor a shrinking circle can change a goal.
  protocol::StormView storm;
  storm.center = {0, 0};
  storm.radius = 100000;
  storm.next_center = {0, 0};
  storm.next_radius = 100000;
  return storm;
}

// Builds a new collision world from the three lists and puts it in place of the terrain's own. A
// second call therefore replaces the boxes of the first instead of adding to them, so pass
// everything at once.
void give_collision(MatchWorld& w, const std::vector<fixtures::GroundBox>& wood,
                    const std::vector<fixtures::GroundBox>& stone,
                    const std::vector<fixtures::GroundBox>& walls) {
  world::CollisionWorld c = world::new_collision_world();
  fixtures::add_ground_boxes(c, brain_wood_mesh, wood);
  world::set_mesh_resource(c, brain_wood_mesh, world::resource_wood);
  fixtures::add_ground_boxes(c, brain_stone_mesh, stone);
  world::set_mesh_resource(c, brain_stone_mesh, world::resource_stone);
  fixtures::add_ground_boxes(c, brain_wall_mesh, walls);
  w.terrain.collision = Shared<world::CollisionWorld>::make(std::move(c));
}

// Fills the first slot with a fully loaded weapon and stocks 500 of each ammo type, so reloads do
// not run dry during a test. It leaves the selection alone: the brain has to pick the gun itself,
// and selected is one-based, so slots[0] becomes 1.
void arm(PlayerState& p, WeaponKind kind) {
  p.inventory.slots[0] = {default_count(kind), rarity_common, kind};
  p.inventory.ammo = {500, 500, 500};
}

// The target stands on the ground because bots ignore a player in the air. Tests override single
// fields afterwards to make it gliding, dead or invulnerable.
PlayerState target_player(Vec3 pos) {
  PlayerState p = new_player("Player", local_player_id);
  p.phase = MovePhase::ground;
  p.grounded = 1;
  p.pos = pos;
  return p;
}

// A first_engaged of -1 means that the bot never took aim. Real values are match times, and those
// start at 30 here, so the two cannot be confused. The shots are match times as well.
struct ShotLog {
  float first_engaged = -1;
  std::vector<float> shots;
};

// Ticks the world at 60 Hz for `seconds`, noting when bot 0 first engages and when
// its magazine loses a round.
ShotLog run_engagement(MatchWorld& w, PlayerState& player, float seconds) {
  ShotLog log;
  const protocol::StormView storm = calm_storm();
  const float end = w.match_time + seconds;
  // The clock has to advance before the tick, since the brain reads match_time for its reaction
  // and shot spacing. The logged times are thus the ones the brain itself saw.
  while (w.match_time < end) {
    w.match_time += 1.0f / 60;
    // Taken before the tick so that a lower count afterwards means a shot. A reload raises the
    // count and is not logged.
    const int32_t before = w.bot_states[0].player.inventory.slots[0].loaded;
    tick_bots(w, 1.0f / 60, storm, std::span<PlayerState>(&player, 1));
    const BotState& bot = w.bot_states[0];
    // Keeps only the first aim. The bot may drop its aim and take a new one later, which would
    // otherwise overwrite the start of the reaction time.
    if (bot.aim_started && log.first_engaged < 0) log.first_engaged = *bot.aim_started;
    if (bot.player.inventory.slots[0].loaded < before) log.shots.push_back(w.match_time);
  }
  return log;
}

}  // namespace

TEST(BotBrainClock, DecisionTickInTenthsOfASecond) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float time;
    uint64_t tick;
  };
  // The time is multiplied by ten and rounded down, so 0.35 gives 3 and 12.34 gives 123.
  // Converting a negative, NaN or oversized float to an unsigned integer is undefined in C++, so
  // negative and NaN times must give 0, while infinity and 1e30 must give the largest tick.
  const Case cases[] = {{0, 0},        {0.05f, 0}, {0.1f, 1}, {0.35f, 3},        {1.0f, 10},
                        {12.34f, 123}, {-5, 0},    {nan, 0},  {inf, UINT64_MAX}, {1e30f, UINT64_MAX}};
  for (const Case& c : cases) EXPECT_EQ(bot_decision_tick(c.time), c.tick) << c.time;
}

TEST(BotBrainClock, TickStartPrunesStaleActions) {
  MatchWorld w = brain_world(2);
  w.match_time = 0.85f;  // decision tick 8
  w.action_bridge.records.push_back({1, {}});
  // Each entry maps a bot id to a decision tick and an action. At tick 8 the entry from tick 3 is
  // five ticks old and stays, the one from tick 2 is six old and goes, and tick 9 lies in the
  // future and goes too. Age alone decides: id 3 survives although the world has only two bots.
  w.action_bridge.pending_actions = {{1, {2, 0}}, {2, {3, 0}}, {3, {8, 0}}, {4, {9, 0}}};
  // A zero time step with no players still has to do the pruning, since that belongs to the start
  // of the tick and not to any movement or fight.
  tick_bots(w, 0, calm_storm(), {});
  EXPECT_TRUE(w.action_bridge.records.empty());
  EXPECT_EQ(w.action_bridge.pending_actions.size(), 2u);
  EXPECT_TRUE(w.action_bridge.pending_actions.contains(2));
  EXPECT_TRUE(w.action_bridge.pending_actions.contains(3));
}

TEST(BotBrainClock, MixedSkillFollowsSeedAndId) {
  MatchWorld w = brain_world(3, 1);
  EXPECT_EQ(bot_skill(w, 1), bot_skill_table[1]);  // the fixed skill while the flag is off
  w.mixed_skill = true;
  // The three results fit (seed + id) modulo 4 with seed 1: 1 + 1 gives 2, 1 + 2 gives 3, and 1 +
  // 3 wraps round to 0. Skills therefore repeat exactly for a given seed and do not depend on the
  // order in which bots are asked.
  EXPECT_EQ(bot_skill(w, 1), bot_skill_table[2]);
  EXPECT_EQ(bot_skill(w, 2), bot_skill_table[3]);
  EXPECT_EQ(bot_skill(w, 3), bot_skill_table[0]);
}

TEST(BotBrainShots, HitChanceFallsWithDistance) {
  // The chance loses 60 % of its base value over one full range: 0.22 x (1 - 0.6) is 0.088. It
  // reaches zero at 5/3 of the range and is not clamped there, so at twice the range it is 0.22 x
  // (1 - 1.2), or -0.044. Code that uses the value must cope with a negative chance.
  EXPECT_NEAR(bot_hit_chance(0.22f, 3500, 3500), 0.088f, 1e-6);
  EXPECT_NEAR(bot_hit_chance(0.22f, 3500, 0), 0.22f, 1e-6);
  EXPECT_LE(bot_hit_chance(0.22f, 3500, 3500 * 5.0f / 3.0f), 1e-6f);
  EXPECT_LT(bot_hit_chance(0.22f, 3500, 7000), 0);
}

TEST(BotBrainShots, FirstShotAfterTheReactionThenSpacedOut) {
  MatchWorld w = brain_world(1);
  arm(w.bot_states[0].player, kind_assault_rifle);  // fires faster than once in 0.8 s
  PlayerState player = target_player({1000, 0, 0});
  // A mortal target could be eliminated before three shots have been fired. God mode keeps it in
  // the fight for the whole 12 seconds.
  player.cheat_god = 1;
  const ShotLog log = run_engagement(w, player, 12);
  ASSERT_GE(log.first_engaged, 0);
  ASSERT_GE(log.shots.size(), 3u);
  // The reaction is counted from aim_started, not from the start of the test. The small allowance
  // covers the rounding that builds up when match_time grows by 1/60 each tick.
  EXPECT_GE(log.shots[0] - log.first_engaged, 1.2f - 1e-4f);
  for (size_t i = 1; i < log.shots.size(); ++i) {
    // Only the lower bound is checked. Longer gaps are fine, because reloading also holds up a
    // shot.
    EXPECT_GE(log.shots[i] - log.shots[i - 1], 0.64f - 1e-4f) << i;
  }
  // God mode: the player loses nothing.
  EXPECT_EQ(player.health, 100);
  EXPECT_TRUE(player.alive);
}

TEST(BotBrainShots, HitsWearThePlayerDownToAnElimination) {
  MatchWorld w = brain_world(1);
  arm(w.bot_states[0].player, kind_pump_shotgun);
  PlayerState player = target_player({300, 0, 0});
  player.shield = 20;
  // Whether a shot hits is a matter of chance, so the run is long enough for many misses and
  // reloads at this short distance.
  run_engagement(w, player, 120);
  EXPECT_EQ(player.alive, 0);
  EXPECT_EQ(player.health, 0);
  EXPECT_EQ(player.shield, 0);
  EXPECT_EQ(player.eliminated_by.has_value(), true);
  // The world starts at 30, so a later time proves that the hit was stamped with the match clock.
  EXPECT_GT(player.last_hit_time, 30);
  EXPECT_EQ(w.bot_states[0].player.kills, 0u);  // the brain does not count it
}

TEST(BotBrainShots, NoTargetsInTheAirDeadOrUnseen) {
  struct Case {
    const char* name;
    MovePhase phase;
    uint8_t alive;
    bool wall;
  };
  // Each row breaks just one condition of an otherwise valid target. The wall crosses the straight
  // line from 0 to 1000 at 400 and is 600 high, so no line between the two bodies passes over it.
  const Case cases[] = {{"gliding", MovePhase::glide, 1, false},
                        {"dead", MovePhase::ground, 0, false},
                        {"behind a wall", MovePhase::ground, 1, true}};
  for (const Case& c : cases) {
    MatchWorld w = brain_world(1);
    if (c.wall) give_collision(w, {}, {}, {{{400, -300, 0}, {420, 300, 600}}});
    arm(w.bot_states[0].player, kind_assault_rifle);
    PlayerState player = target_player({1000, 0, 0});
    player.phase = c.phase;
    player.alive = c.alive;
    const float health = player.health;
    const ShotLog log = run_engagement(w, player, 1);
    // Not even the aim may start. A bot that aimed at a hidden player would have its reaction time
    // behind it when the player came into view.
    EXPECT_LT(log.first_engaged, 0) << c.name;
    EXPECT_TRUE(log.shots.empty()) << c.name;
    EXPECT_EQ(player.health, health) << c.name;
  }
}

TEST(BotBrainShots, NobodyIsSeenAtABrokenOrFarAwayPosition) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    Vec3 bot;
    Vec3 player;
    bool seen;
  };
  // The first row is the control: the same world must still see an ordinary target. The others put
  // NaN, infinity or a huge coordinate in either body, in different axes, since one bad axis is
  // enough to spoil a distance.
  const Case cases[] = {{{0, 0, 0}, {1000, 0, 0}, true},
                        {{nan, 0, 0}, {1000, 0, 0}, false},
                        {{0, 0, 0}, {1000, inf, 0}, false},
                        {{0, 0, 0}, {1e30f, 0, 0}, false},
                        {{-1e20f, 0, 0}, {1000, 0, 0}, false},
                        {{0, 0, 0}, {1000, 0, -1e12f}, false}};
  for (const bool with_collision : {false, true}) {
    MatchWorld w = brain_world(1);
    // The box stands well off the line between the bodies. It makes the view test go through a
    // collision world without ever being the reason that nobody is seen.
    if (with_collision) give_collision(w, {{{-5000, 3000, 0}, {-4800, 3200, 300}}}, {}, {});
    for (const Case& c : cases) {
      // The world is shared by all rows, so the bot's position is set again each time and a NaN
      // from one row cannot leak into the next.
      w.bot_states[0].player.pos = c.bot;
      const PlayerState player = target_player(c.player);
      EXPECT_EQ(bot_can_see(w, w.bot_states[0], player), c.seen)
          << c.bot[0] << " " << c.player[0] << " " << with_collision;
    }
  }
}

TEST(BotBrainShots, UnarmedBotDoesNotEngage) {
  MatchWorld w = brain_world(1);
  PlayerState player = target_player({1000, 0, 0});
  // Three seconds is well past the 1.2 second reaction, so a bot that did engage would have had
  // time to shoot.
  const ShotLog log = run_engagement(w, player, 3);
  EXPECT_LT(log.first_engaged, 0);
  EXPECT_EQ(player.health, 100);
}

TEST(BotBrainShots, EngagedBotOffersItsSituationScaledOnce) {
  MatchWorld w = brain_world(1);
  arm(w.bot_states[0].player, kind_assault_rifle);
  w.action_bridge.enabled = true;
  PlayerState player = target_player({3000, 0, 0});
  tick_bots(w, 1.0f / 60, calm_storm(), std::span<PlayerState>(&player, 1));
  // One tick gives one record for the one engaged bot. The action that comes back is looked up by
  // this bot id.
  ASSERT_EQ(w.action_bridge.records.size(), 1u);
  EXPECT_EQ(w.action_bridge.records[0].bot_id, w.bot_states[0].player.id);
  // 3000 away of 6000; preferred 2000 of 3000; the rifle's range capped at 2; full
  // health without shield; a full magazine; no aim yet; never hit.
  const std::array<float, 7> expected{0.5f, 2000.0f / 3000.0f, 2, 0.5f, 1, 0, 1};
  // Compared exactly and as a whole, so the order of the seven values is part of the contract.
  // Writing 2000 / 3000 as a float division gives the same rounding as the brain's own division.
  EXPECT_EQ(w.action_bridge.records[0].features.values, expected);
}

// The bot's falloff takes the fraction of the span first, then the share lost; the
// duel's falloff_damage multiplies the share lost first. Each, to the last bit, at every
// whole distance of every weapon.
TEST(BotBrainShots, FalloffRoundsInTheBrainsOwnOrder) {
  const auto& table = load_weapon_table();
  ASSERT_TRUE(table);
  for (const WeaponStats& entry : *table) {
    const WeaponProfile& w = entry.profile;
    // Running two units past the maximum range covers the branch where damage drops to zero. Whole
    // numbers of this size are exact in a float, so adding 1 does not drift.
    for (float d = 0; d <= w.max_range + 2; d += 1) {
      float brain = w.damage;
      float duel = w.damage;
      if (d > w.max_range) {
        brain = duel = 0;
      } else if (d > w.falloff_start) {
        // The span is at least 1, so a weapon whose falloff starts at its maximum range does not
        // divide by zero.
        const float span = std::max(w.max_range - w.falloff_start, 1.0f);
        const float past = d - w.falloff_start;
        const float fraction = past / span;
        const float brain_lost = fraction * (1 - w.min_damage_factor);
        brain = w.damage * (1 - brain_lost);
        // Mathematically this equals the brain's share above, but the product is rounded before
        // the division instead of after it, so the last bit can differ. Sharing one formula
        // between the two functions would break one of them.
        const float scaled = (1 - w.min_damage_factor) * past;
        const float duel_lost = scaled / span;
        duel = w.damage * (1 - duel_lost);
      }
      ASSERT_EQ(bot_falloff_damage(w, d), brain) << w.asset_id << " at " << d;
      ASSERT_EQ(falloff_damage(w, d), duel) << w.asset_id << " at " << d;
    }
  }
}

TEST(BotBrainShots, AHitTakesTheBrainsFalloff) {
  MatchWorld w = brain_world(1);
  BotState& bot = w.bot_states[0];
  arm(bot.player, kind_pump_shotgun);  // 90 damage, falling from 600 to 2500
  w.action_bridge.enabled = true;
  PlayerState player = target_player({828, 0, 0});
  const protocol::StormView storm = calm_storm();
  const float end = w.match_time + 60;
  // Stops at the first damage, so the health below reflects exactly one hit. The time limit only
  // keeps a run of misses from looping forever.
  while (player.health == 100 && w.match_time < end) {
    w.match_time += 1.0f / 60;
    // Standing still keeps the distance at 828.
    w.action_bridge.pending_actions[bot.player.id] = {bot_decision_tick(w.match_time), 4};
    tick_bots(w, 1.0f / 60, storm, std::span<PlayerState>(&player, 1));
  }
  // Checked before the damage, because the expected number holds for a distance of exactly 828
  // only.
  ASSERT_EQ(bot.player.pos, (Vec3{0, 0, 0}));
  // 90 x (1 - 228 / 1900 x 0.75) is 81.9000015; multiplying the share lost first
  // would give 81.8999939.
  EXPECT_EQ(player.health, 100 - 81.9000015f);
}

TEST(BotBrainMoves, OneMovePerTickDropsTheExcess) {
  struct Case {
    float dt;
    float moved;
  };
  // Walking speed 450: a tick longer than 0.1 s still moves the body 0.1 s.
  const Case cases[] = {{0.05f, 22.5f}, {0.1f, 45}, {0.25f, 45}};
  for (const Case& c : cases) {
    MatchWorld w = brain_world(1);
    BotState& bot = w.bot_states[0];
    // Far enough that the bot cannot arrive within the tick, which would cut the step short, and
    // straight along +x so that any sideways movement shows.
    bot.goal = {4000, 0};
    tick_bots(w, c.dt, calm_storm(), {});
    EXPECT_NEAR(bot.player.pos[0], c.moved, 1e-3) << c.dt;
    EXPECT_NEAR(bot.player.pos[1], 0, 1e-3) << c.dt;
  }
}

TEST(BotBrainMoves, BlockedHeadOnEvenAndOddIdsStepToOppositeSides) {
  MatchWorld w = brain_world(2);
  // At 600 high the wall cannot be jumped like the low step in the next test, so the only way on
  // is to the side.
  give_collision(w, {}, {}, {{{500, -400, 0}, {520, 400, 600}}});
  for (BotState& bot : w.bot_states) {
    bot.player.pos = {380, 0, 0};
    bot.goal = {4000, 0};
  }
  // Each bot starts on the side it is going to step toward, so the two move apart and do not get
  // in each other's way.
  w.bot_states[0].player.pos[1] = -100;  // id 1, odd
  w.bot_states[1].player.pos[1] = 100;   // id 2, even
  tick_bots(w, 1.0f / 60, calm_storm(), {});
  // The detour is optional and is read below, so the test stops here if either bot has none. It
  // holds a direction of length 1, which is why the sideways part is compared with 1 and -1.
  ASSERT_TRUE(w.bot_states[0].detour);
  ASSERT_TRUE(w.bot_states[1].detour);
  // Facing +x, the right hand side is +y.
  EXPECT_NEAR((*w.bot_states[1].detour)[1], 1, 1e-2);
  EXPECT_NEAR((*w.bot_states[0].detour)[1], -1, 1e-2);
  EXPECT_GT(w.bot_states[1].player.pos[1], 100);
  EXPECT_LT(w.bot_states[0].player.pos[1], -100);
}

TEST(BotBrainMoves, LowStepIsJumped) {
  MatchWorld w = brain_world(1);
  // The same wall as before, but 90 high instead of 600. Height alone decides between a jump and a
  // detour.
  give_collision(w, {}, {}, {{{500, -400, 0}, {520, 400, 90}}});
  BotState& bot = w.bot_states[0];
  bot.player.pos = {400, 0, 0};
  bot.goal = {4000, 0};
  const uint32_t jumps = bot.player.jump_events;
  tick_bots(w, 1.0f / 60, calm_storm(), {});
  EXPECT_FALSE(bot.detour);
  // The counter is compared with its earlier value, so the test does not depend on where it
  // starts.
  EXPECT_GT(bot.player.jump_events, jumps);
}

TEST(BotBrainMoves, StormFlightSprintsToTheNextCircleIgnoringTargets) {
  MatchWorld w = brain_world(1);
  arm(w.bot_states[0].player, kind_assault_rifle);
  BotState& bot = w.bot_states[0];
  bot.player.pos = {5000, 0, 0};
  bot.goal = {5500, 0};
  // An aim already in progress, begun a second ago. Flight has to clear it, or the bot would come
  // back with its reaction time already spent.
  bot.aim_started = 29.0f;
  protocol::StormView storm = calm_storm();
  // The bot at 5000 is now outside the circle of 4000. Its old goal and the player are both on +x
  // while the next circle is on -x, so turning round can only come from the flight.
  storm.radius = 4000;
  storm.next_center = {-2000, 0};
  storm.next_radius = 1000;
  PlayerState player = target_player({5500, 0, 0});
  tick_bots(w, 1.0f / 60, storm, std::span<PlayerState>(&player, 1));
  EXPECT_FALSE(bot.aim_started);
  // The new goal lies within half the next radius of 1000, around the centre at -2000, and not
  // just inside its edge.
  EXPECT_LE(std::hypot(bot.goal[0] + 2000, bot.goal[1]), 500);
  // Facing -x is a yaw of either 180 or -180, hence the absolute value.
  EXPECT_GT(std::fabs(bot.player.yaw), 170);  // toward the goal, away from the player
  EXPECT_EQ(player.health, 100);
}

TEST(BotBrainHarvest, SwingsAtTheNearestPropForItsMaterial) {
  MatchWorld w = brain_world(1);
  // Wood 900 away on +x, stone 600 away on -y: the stone is nearer.
  give_collision(w, {{{900, -100, 0}, {1100, 100, 400}}}, {{{-100, -800, 0}, {100, -600, 400}}}, {});
  BotState& bot = w.bot_states[0];
  bot.player.materials = {0, 0, 0};
  // The bot starts with a bandage in hand. Harvesting has to switch to selection 0, which is no
  // inventory slot, before it can swing.
  bot.player.inventory.slots[0] = {3, rarity_common, kind_bandage};
  bot.player.inventory.selected = 1;
  const protocol::StormView storm = calm_storm();
  // Stops as soon as any stone arrives, so the 8 checked below is the yield of a single swing. The
  // limit is 8 seconds of ticks for the walk and the swing.
  for (int i = 0; i < 60 * 8 && bot.player.materials[1] == 0; ++i) {
    w.match_time += 1.0f / 60;
    tick_bots(w, 1.0f / 60, storm, {});
  }
  EXPECT_EQ(bot.player.inventory.selected, 0u);
  EXPECT_EQ(bot.player.materials[0], 0u);
  EXPECT_EQ(bot.player.materials[1], 8u);
  ASSERT_TRUE(bot.harvest_point);
  // The point is on the face turned toward the bot, at -600, and not at the middle of the box at
  // -700.
  EXPECT_NEAR((*bot.harvest_point)[1], -600, 1);
}

TEST(BotBrainHarvest, EnoughMaterialsOrARecentHitStopsHarvesting) {
  struct Case {
    std::array<uint32_t, 3> materials;
    float last_hit;
    bool harvests;
  };
  // The three materials are added up: 29 still harvests and 30 is enough. In the last row the bot
  // has nothing at all, but it was hit one second ago at 29, and that alone stops it.
  const Case cases[] = {{{10, 10, 9}, -1e9f, true},
                        {{10, 10, 10}, -1e9f, false},
                        {{0, 0, 0}, 29.0f, false}};
  for (const Case& c : cases) {
    MatchWorld w = brain_world(1);
    give_collision(w, {{{300, -100, 0}, {500, 100, 400}}}, {}, {});
    BotState& bot = w.bot_states[0];
    bot.player.materials = c.materials;
    bot.player.last_hit_time = c.last_hit;
    tick_bots(w, 1.0f / 60, calm_storm(), {});
    EXPECT_EQ(bot.harvest_point.has_value(), c.harvests) << c.materials[2] << " " << c.last_hit;
  }
}

TEST(BotBrainLoot, UnarmedBotWalksToAChestAndOpensIt) {
  MatchWorld w = brain_world(1);
  add_loot_item(w, protocol::ItemKind::chest, {1500, 0, 0}, "chest", 0);
  BotState& bot = w.bot_states[0];
  const protocol::StormView storm = calm_storm();
  // At a walking speed of 450 the 1500 units take a little over 3 seconds, so 10 seconds leaves
  // room to spare. An opened chest stays in the list, so its index can still be read after the
  // loop.
  for (int i = 0; i < 60 * 10 && !w.loot[0].opened; ++i) {
    w.match_time += 1.0f / 60;
    tick_bots(w, 1.0f / 60, storm, {});
  }
  EXPECT_TRUE(w.loot[0].opened);
  // The chest spills a gun beside it, which the bot, still unarmed, takes.
  auto armed = [&] {
    // The range test relies on the gun kinds being consecutive, from the assault rifle to the
    // tactical shotgun. A new gun outside that range would not count here.
    return std::any_of(bot.player.inventory.slots.begin(), bot.player.inventory.slots.end(),
                       [](const InventorySlot& s) { return s.kind >= kind_assault_rifle && s.kind <= kind_tactical_shotgun; });
  };
  for (int i = 0; i < 60 * 5 && !armed(); ++i) {
    w.match_time += 1.0f / 60;
    tick_bots(w, 1.0f / 60, storm, {});
  }
  EXPECT_TRUE(armed());
}

TEST(BotBrainLoot, WantsWhatItLacks) {
  MatchWorld w = brain_world(1);
  BotState& bot = w.bot_states[0];
  auto item = [](protocol::ItemKind kind, std::string asset, uint32_t count) {
    // The count means different things by kind: for a gun it is the rounds in the magazine, for a
    // bandage the number in the stack.
    protocol::Item i;
    i.kind = kind;
    i.asset = std::move(asset);
    i.count = count;
    return i;
  };
  const protocol::Item chest = item(protocol::ItemKind::chest, "chest", 0);
  const protocol::Item ammo = item(protocol::ItemKind::ammo_box, "ammo", 0);
  const protocol::Item bandage = item(protocol::ItemKind::pickup, std::string(kind_default_asset_id(kind_bandage)), 5);
  const protocol::Item rifle = item(protocol::ItemKind::pickup, std::string(kind_default_asset_id(kind_assault_rifle)), 30);
  const protocol::Item empty_rifle = item(protocol::ItemKind::pickup, std::string(kind_default_asset_id(kind_assault_rifle)), 0);

  // The needs are a snapshot of the player and do not follow later changes, so they are taken
  // again below after each change that matters.
  BotNeeds needs = bot_needs(bot.player);  // no gun, 30 wood, full health
  EXPECT_TRUE(needs.ammo);
  EXPECT_TRUE(wants_loot(needs, bot, chest));
  EXPECT_FALSE(wants_loot(needs, bot, ammo));  // no gun to feed
  EXPECT_FALSE(wants_loot(needs, bot, bandage));
  EXPECT_TRUE(wants_loot(needs, bot, rifle));
  // The bot carries no ammo, so a gun with an empty magazine could not be fired. The loaded one
  // just above is wanted.
  EXPECT_FALSE(wants_loot(needs, bot, empty_rifle));

  arm(bot.player, kind_assault_rifle);
  bot.player.health = 70;
  // With a loaded gun, 500 of each ammo and 70 health the answers turn round: the chest and a
  // second rifle no longer matter, but the bandage does.
  needs = bot_needs(bot.player);
  EXPECT_FALSE(needs.ammo);
  EXPECT_FALSE(wants_loot(needs, bot, chest));
  EXPECT_TRUE(wants_loot(needs, bot, bandage));
  EXPECT_FALSE(wants_loot(needs, bot, rifle));
  for (InventorySlot& s : bot.player.inventory.slots) {
    // Fills every free slot with a complete stack. The bandage is then refused for lack of room
    // although health is still 70.
    if (s.kind == no_weapon) s = {15, rarity_common, kind_bandage};  // full stacks
  }
  EXPECT_FALSE(wants_loot(bot_needs(bot.player), bot, bandage));
}

TEST(BotBrainLoot, NoProgressForFourSecondsSkipsTheItemAndTheListStaysAtEight) {
  MatchWorld w = brain_world(1);
  const uint32_t far_id = add_loot_item(w, protocol::ItemKind::chest, {3000, 0, 0}, "chest", 0).id;
  const uint32_t near_id = add_loot_item(w, protocol::ItemKind::chest, {2000, 0, 0}, "chest", 0).id;
  BotState& bot = w.bot_states[0];
  // Fills the list to its limit with entries that last until 100, so they cannot expire by
  // themselves and only the limit can push one out.
  for (uint32_t i = 0; i < 8; ++i) bot.skipped_loot.push_back({1 + i, 100});
  const protocol::StormView storm = calm_storm();

  // Calls the goal choice directly instead of ticking the world. The bot does not walk, so
  // progress is exactly what the test sets through the clock and the position.
  auto goal = loot_goal(w, 0, storm);
  ASSERT_TRUE(goal);
  EXPECT_EQ((*goal)[0], 2000);
  ASSERT_TRUE(bot.loot_tracking);
  EXPECT_EQ(bot.loot_tracking->item_id, near_id);

  // Now 33.9, and tracking began at 30.
  w.match_time += 3.9f;  // not yet
  goal = loot_goal(w, 0, storm);
  EXPECT_EQ((*goal)[0], 2000);
  EXPECT_EQ(bot.skipped_loot.size(), 8u);

  w.match_time += 0.2f;  // gives the near chest up and heads for the other
  goal = loot_goal(w, 0, storm);
  ASSERT_TRUE(goal);
  EXPECT_EQ((*goal)[0], 3000);
  ASSERT_EQ(bot.skipped_loot.size(), 8u);
  // The list was full, so the oldest entry, id 1, made way and id 2 moved to the front.
  EXPECT_EQ(bot.skipped_loot.front().item_id, 2u);
  // Given up at 34.1, so the near chest is skipped until 54.1.
  EXPECT_EQ(bot.skipped_loot.back(), (SkippedLoot{near_id, w.match_time + 20}));
  EXPECT_EQ(bot.loot_tracking->item_id, far_id);

  // Progress of 50 or more keeps the item.
  bot.player.pos = {50, 0, 0};
  // Ten seconds is far beyond the four allowed, but the distance to the far chest has gone from
  // 3000 to 2950. That counts as progress and restarts the count from 44.1.
  w.match_time += 10;
  goal = loot_goal(w, 0, storm);
  EXPECT_EQ(bot.loot_tracking->item_id, far_id);
  EXPECT_EQ(bot.loot_tracking->progress_time, w.match_time);

  // The skip runs out after 20 s.
  w.match_time += 20;
  goal = loot_goal(w, 0, storm);
  // At 64.1 the near chest is allowed again and, being nearer, wins at once. Its entry has been
  // removed, which leaves the seven old ones ending with id 8.
  EXPECT_EQ((*goal)[0], 2000);
  EXPECT_EQ(bot.skipped_loot.size(), 7u);
  EXPECT_EQ(bot.skipped_loot.back().item_id, 8u);
}

namespace {

// Filled only from the messages the first match sends, so the checks cover what a client is told
// and not just the internal state. The number of End messages is kept because exactly one is
// expected.
struct MatchRun {
  std::vector<uint32_t> players_left;  // from every State
  uint32_t storm_eliminations = 0;
  uint32_t bot_eliminations = 0;
  uint32_t ends = 0;
  std::optional<uint32_t> winner;
  uint64_t ticks = 0;
};

}  // namespace

// 99 bots on the island from warm-up to the end at 60 Hz; the local player never moves.
// Two matches of one seed run side by side and must send equal messages every tick.
TEST(BotBrainMatch, NinetyNineBotsPlayToOneWinnerTheSameWayTwice) {
  const SoloSettings settings{7, 99, 1};
  // Both matches are built from scratch with the same settings. State shared between them, or
  // anything random that does not come from the seed, shows up as a difference on the first tick
  // it affects.
  SoloMatch a = new_solo_match(fixtures::match_island(), std::nullopt, settings, "Player");
  SoloMatch b = new_solo_match(fixtures::match_island(), std::nullopt, settings, "Player");
  MatchRun run;
  // The limit is 108000 ticks, 30 minutes of play. A match that never ends then fails the check
  // after the loop instead of hanging the test.
  while (a.match_world.result.running && run.ticks < 60u * 60 * 30) {
    const auto out_a = tick_solo_match(a.match_world, 1.0f / 60, std::span<PlayerState>(&a.local_player, 1));
    const auto out_b = tick_solo_match(b.match_world, 1.0f / 60, std::span<PlayerState>(&b.local_player, 1));
    ++run.ticks;
    ASSERT_EQ(out_a, out_b) << "tick " << run.ticks;
    for (const protocol::ServerMessage& m : out_a) {
      if (const auto* s = std::get_if<protocol::ServerMessage::State>(&m.body)) {
        run.players_left.push_back(s->players_left);
      } else if (const auto* e = std::get_if<protocol::ServerMessage::Eliminated>(&m.body)) {
        if (e->cause == protocol::EliminationCause::storm) ++run.storm_eliminations;
        // Counts only bots eliminated by other bots. The local player stands still and is an easy
        // target, so including it would not prove that bots fight each other. The optional
        // attacker is tested before it is read.
        if (e->cause == protocol::EliminationCause::bot && e->by && *e->by != local_player_id &&
            e->victim != local_player_id) {
          ++run.bot_eliminations;
        }
      } else if (const auto* end = std::get_if<protocol::ServerMessage::End>(&m.body)) {
        ++run.ends;
        run.winner = end->winner;
      }
    }
  }
  EXPECT_FALSE(a.match_world.result.running);
  EXPECT_EQ(run.ends, 1u);
  ASSERT_TRUE(run.winner);
  EXPECT_EQ(a.match_world.result.winner, run.winner);
  // The local player counts too, because it may be the last one standing.
  uint32_t alive = a.local_player.alive ? 1 : 0;
  for (const BotState& bot : a.match_world.bot_states) alive += bot.player.alive ? 1 : 0;
  EXPECT_EQ(alive, 1u);
  EXPECT_GT(run.storm_eliminations, 0u);
  EXPECT_GT(run.bot_eliminations, 0u);
  ASSERT_FALSE(run.players_left.empty());
  // The 99 bots and the local player make 100. From there the number may stay the same between two
  // states but never rise.
  EXPECT_EQ(run.players_left.front(), 100u);
  EXPECT_EQ(run.players_left.back(), 1u);
  for (size_t i = 1; i < run.players_left.size(); ++i) {
    ASSERT_LE(run.players_left[i], run.players_left[i - 1]) << "state " << i;
  }
}

TEST(BotBrainInventory, HealsWhenSafeAndNotWhenAnotherBotThreatens) {
  struct Case {
    const char* name;
    float other_bot_x;  // the second bot, on the ground and in view
    float last_hit;
    bool heals;
  };
  // Only the first row is free of threats. The clock stands at 30, so a hit at 28 is two seconds
  // old, while -1e9 stands for never.
  const Case cases[] = {{"alone", 20000, -1e9f, true},
                        {"seen by a bot", 2000, -1e9f, false},
                        {"hit 2 s ago", 20000, 28, false}};
  for (const Case& c : cases) {
    MatchWorld w = brain_world(2);
    BotState& bot = w.bot_states[0];
    bot.player.health = 50;
    bot.player.last_hit_time = c.last_hit;
    bot.player.inventory.slots[1] = {2, rarity_common, kind_bandage};   // 30 / 3.5 s
    bot.player.inventory.slots[3] = {1, rarity_common, kind_med_kit};   // 100 / 10 s
    w.bot_states[1].player.pos = {c.other_bot_x, 0, 0};
    tick_bots(w, 1.0f / 60, calm_storm(), {});
    EXPECT_EQ(bot.player.inventory.using_item.has_value(), c.heals) << c.name;
    if (c.heals) {
      // The med kit gives 100 / 10, or 10 a second, and the bandage 30 / 3.5, about 8.6. Only 50
      // health is missing, and counting just that would give the med kit 5 a second and turn the
      // choice round.
      EXPECT_EQ(bot.player.inventory.selected, 4u) << c.name;  // the med kit scores higher
      EXPECT_EQ(bot.player.pos, (Vec3{0, 0, 0})) << c.name;  // keeps still
    }
  }
}

TEST(BotBrainInventory, PicksTheBestGunAndReloadsIt) {
  MatchWorld w = brain_world(1);
  BotState& bot = w.bot_states[0];
  // A reference into the bot itself, so the edits below reach the next tick and the results can be
  // read without fetching the bot again.
  InventoryState& inv = bot.player.inventory;
  inv.ammo = {100, 100, 100};
  inv.slots[0] = {30, rarity_common, kind_assault_rifle};
  inv.slots[2] = {30, rarity_common, kind_assault_rifle};  // equal: the later slot wins
  tick_bots(w, 1.0f / 60, calm_storm(), {});
  EXPECT_EQ(inv.selected, 3u);
  // Switching starts a delay of 0.2 seconds, of which the same tick may already have used 1/60.
  EXPECT_GE(inv.fire_cooldown, 0.2f - 1.0f / 60 - 1e-6f);

  // An empty magazine scores a tenth: the full one wins; once it is the only gun it is
  // chosen anyway and reloaded.
  inv.slots[2].loaded = 0;
  tick_bots(w, 1.0f / 60, calm_storm(), {});
  EXPECT_EQ(inv.selected, 1u);
  // Leaves the empty rifle as the only gun. Its low score no longer matters, and the reload has to
  // start in the same tick as the switch.
  inv.slots[0] = {};
  tick_bots(w, 1.0f / 60, calm_storm(), {});
  EXPECT_EQ(inv.selected, 3u);
  EXPECT_GT(inv.reload_timer, 0);

  // Without ammo anywhere no gun is usable and nothing changes.
  MatchWorld dry = brain_world(1);
  dry.bot_states[0].player.inventory.slots[0] = {0, rarity_common, kind_assault_rifle};
  tick_bots(dry, 1.0f / 60, calm_storm(), {});
  EXPECT_EQ(dry.bot_states[0].player.inventory.selected, 0u);
}
