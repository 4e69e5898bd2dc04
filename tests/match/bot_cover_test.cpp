// Cover walls the bots put up: who qualifies, where the wall goes, the reaction delay
// and the cool-down, and what stops a wall.

#include <gtest/gtest.h>

#include <optional>

#include "fixtures/match_island.hpp"
#include "match/bot_cover.hpp"
#include "match/local_player.hpp"
#include "match/solo.hpp"
#include "world/building.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;

namespace {

// Bot 1 stands in the middle of cell (0, 0) with `materials`; bot 2, its enemy, `gap`
// units east on the ground with nothing to build with. The local player waits far off
// on the bus.
SoloMatch cover_match(float gap, std::array<uint32_t, 3> materials = {0, 20, 0}) {
  SoloMatch m = new_solo_match(fixtures::flat_ground(), std::nullopt, {5, 2, 1}, "Player");
  m.match_world.match_time = 30;
  m.local_player.pos = {-6000, -6000, 0};
  const Vec3 at[2] = {{256, 256, 0}, {256 + gap, 256, 0}};
  for (size_t i = 0; i < 2; ++i) {
    PlayerState& p = m.match_world.bot_states[i].player;
    p.pos = at[i];
    p.phase = MovePhase::ground;
    p.grounded = 1;
    p.materials = {0, 0, 0};
  }
  m.match_world.bot_states[0].player.materials = materials;
  return m;
}

world::PieceKey east_wall_key() {
  return world::cell_ahead({256, 256, 0}, 0, 0, world::PieceKind::wall)->key;
}

// Runs passes 0.2 s apart until bot 1's wall stands; the match time it was placed.
std::optional<float> run_until_wall(SoloMatch& m, float seconds) {
  const float end = m.match_world.match_time + seconds;
  for (; m.match_world.match_time <= end; m.match_world.match_time += bot_cover_interval) {
    const size_t before = m.piece_map.pieces.size();
    place_bot_cover(m);
    if (m.piece_map.pieces.size() > before) return m.match_world.match_time;
  }
  return std::nullopt;
}

}  // namespace

TEST(BotCover, StoneWallAfterTheReactionThenACoolDown) {
  SoloMatch m = cover_match(600, {9, 12, 50});
  ASSERT_FALSE(m.match_world.terrain.collision);
  place_bot_cover(m);
  EXPECT_TRUE(m.piece_map.pieces.empty());  // the chance is only recorded
  ASSERT_TRUE(m.bot_cover_ready.contains(1));
  EXPECT_FLOAT_EQ(m.bot_cover_ready[1], 31.2f);
  EXPECT_FALSE(m.bot_cover_ready.contains(2));  // no material

  m.match_world.match_time += bot_cover_interval;
  const auto placed = run_until_wall(m, 3);
  ASSERT_TRUE(placed);
  EXPECT_GE(*placed, 31.2f - 1e-3f);
  EXPECT_LT(*placed, 31.4f + 1e-3f);
  const world::PlacedPiece* wall = world::find_piece(m.piece_map, east_wall_key());
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(wall->material, world::BuildMaterial::stone);
  EXPECT_EQ(wall->elevation, 0);
  EXPECT_EQ(m.match_world.bot_states[0].player.materials, (std::array<uint32_t, 3>{9, 2, 50}));
  ASSERT_TRUE(m.match_world.terrain.collision);  // made for the first wall
  EXPECT_TRUE(m.piece_instances.contains(wall->id));
  EXPECT_FLOAT_EQ(m.bot_cover_ready[1], *placed + 4.8f);

  // The wall now hides the enemy: no chance, so the recorded time is forgotten.
  m.match_world.match_time = *placed + 4.9f;
  place_bot_cover(m);
  EXPECT_FALSE(m.bot_cover_ready.contains(1));
  EXPECT_EQ(m.piece_map.pieces.size(), 1u);
}

TEST(BotCover, WhatStopsAWall) {
  struct Case {
    const char* name;
    float gap;
    size_t pieces_before;
    float bot_x;
    bool chance;
  };
  const Case cases[] = {
      {"enemy at 600", 600, 0, 256, true},
      {"enemy at 500", 500, 0, 256, false},
      {"enemy beyond the engage distance", 3600, 0, 256, false},
      {"511 pieces", 600, 511, 256, true},
      {"512 pieces", 600, 512, 256, false},
      {"bot within 56 of the wall line", 600, 0, 470, false},
  };
  for (const Case& c : cases) {
    SoloMatch m = cover_match(c.gap);
    m.match_world.bot_states[0].player.pos[0] = c.bot_x;
    for (size_t k = 0; k < c.pieces_before; ++k) {
      world::place_piece(m.piece_map, {int32_t(20 + k), 20, 0, 0, world::PieceKind::floor},
                         world::BuildMaterial::wood, 0);
    }
    m.bot_cover_ready[1] = 1;  // a chance recorded long ago
    place_bot_cover(m);
    EXPECT_EQ(m.piece_map.pieces.size() > c.pieces_before, c.chance) << c.name;
    EXPECT_EQ(m.bot_cover_ready.contains(1), c.chance) << c.name;
  }
}

TEST(BotCover, TakenKeyForgetsTheChance) {
  SoloMatch m = cover_match(600);
  world::place_piece(m.piece_map, east_wall_key(), world::BuildMaterial::wood, 0);  // the player's
  m.bot_cover_ready[1] = 1;
  place_bot_cover(m);
  EXPECT_FALSE(m.bot_cover_ready.contains(1));
  EXPECT_EQ(m.piece_map.pieces.size(), 1u);
  EXPECT_EQ(m.match_world.bot_states[0].player.materials[1], 20u);
}

TEST(BotCover, WaitingBotsAndBotsOutsideTheStormGetNothing) {
  SoloMatch m = cover_match(600);
  m.bot_cover_ready[1] = 40;  // waits: the entry stays as it is
  place_bot_cover(m);
  EXPECT_EQ(m.bot_cover_ready[1], 40);
  EXPECT_TRUE(m.piece_map.pieces.empty());

  SoloMatch out = cover_match(600);
  out.match_world.storm_schedule.circles[0].radius = 10;
  out.match_world.storm_schedule.circles[0].x = -5000;
  out.bot_cover_ready[1] = 1;
  place_bot_cover(out);
  EXPECT_FALSE(out.bot_cover_ready.contains(1));
  EXPECT_TRUE(out.piece_map.pieces.empty());
}

TEST(BotCover, TheLocalTickRunsThePassOnItsOwnClock) {
  SoloMatch m = cover_match(600, {9, 12, 50});
  m.next_cover_tick = 30;
  tick_local_player(m, MatchInput{}, 0.05f, 70);
  const float now = m.match_world.match_time;
  EXPECT_FLOAT_EQ(m.next_cover_tick, now + bot_cover_interval);
  // The pass ran: bot 1's chance at cover is recorded.
  EXPECT_TRUE(m.bot_cover_ready.contains(1));

  // Before the next pass is due, nothing new is recorded.
  m.bot_cover_ready.clear();
  tick_local_player(m, MatchInput{}, 0.05f, 70);
  EXPECT_FALSE(m.bot_cover_ready.contains(1));
}
