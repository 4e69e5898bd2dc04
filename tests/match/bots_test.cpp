// The bots' tick as it stands before their brains: the decision tick, the bridge's tick
// start, and bodies that fall and land by themselves.

#include <gtest/gtest.h>

#include <limits>

#include "fixtures/match_island.hpp"
#include "match/bots.hpp"
#include "match/solo.hpp"
#include "match/storm.hpp"

using namespace tavorin;
using namespace tavorin::match;

TEST(BotSeam, DecisionTickInTenthsOfASecond) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float time;
    uint64_t tick;
  };
  const Case cases[] = {{0, 0},    {0.05f, 0}, {0.1f, 1},  {1.0f, 10},       {12.34f, 123},
                        {-5, 0},   {nan, 0},   {-inf, 0},  {inf, UINT64_MAX}, {1e30f, UINT64_MAX}};
  for (const Case& c : cases) EXPECT_EQ(bot_decision_tick(c.time), c.tick) << c.time;
}

TEST(BotSeam, TickStartsTheBridgeAndLetsBodiesFall) {
  MatchWorld w = build_match_world(fixtures::flat_ground(), std::nullopt, {4, 2, 1});
  w.match_time = 2.0f;  // decision tick 20
  w.action_bridge.records.push_back({1, {}});
  w.action_bridge.pending_actions = {{1, {14, 0}}, {2, {15, 3}}};
  PlayerState& falling = w.bot_states[0].player;
  falling.phase = MovePhase::skydive;
  falling.grounded = 0;
  falling.pos = {0, 0, 3000};
  falling.inventory.fire_cooldown = 1;
  const PlayerState warmup = w.bot_states[1].player;
  const protocol::StormView storm = storm_state_at(w.storm_schedule);
  tick_bots(w, 0.25f, storm, {});
  EXPECT_TRUE(w.action_bridge.records.empty());
  EXPECT_EQ(w.action_bridge.pending_actions.size(), 1u);
  EXPECT_TRUE(w.action_bridge.pending_actions.contains(2));
  EXPECT_LT(falling.pos[2], 3000);
  EXPECT_FLOAT_EQ(falling.inventory.fire_cooldown, 0.75f);
  EXPECT_EQ(w.bot_states[1].player, warmup);  // warm-up bodies wait for the bus
  for (int i = 0; i < 400 && falling.phase != MovePhase::ground; ++i) tick_bots(w, 0.25f, storm, {});
  EXPECT_EQ(falling.phase, MovePhase::ground);
  EXPECT_NEAR(falling.pos[2], 0, 1);
  EXPECT_EQ(falling.pos[0], 0);  // no input of its own
}
