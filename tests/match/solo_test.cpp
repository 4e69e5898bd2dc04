// The offline match's record and world: construction from the terrain and a world
// document, the seeded draws, and local players' eliminations.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures/match_island.hpp"
#include "match/random.hpp"
#include "match/solo.hpp"
#include "player/weapons.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;

namespace {

// Builds offline matches from small fixture terrains and inline world documents, then checks the
// resulting records field by field. Most of it rests on determinism: build_match_world takes its
// random decisions from the seed in the settings, so two worlds can be compared draw by draw, down
// to the final generator state. new_solo_match puts a local player and a welcomed view on top of
// such a world. The later tests work on a built world directly, recording eliminations, picking
// land points and looking up bot skill, and some of these advance its generator.
SoloSettings solo_settings(uint64_t seed, uint32_t bots = 49, float storm_speed = 1) {
  return {seed, bots, storm_speed};
}

// What the seeded draws decide, side by side.
void expect_same_draws(const MatchWorld& a, const MatchWorld& b) {
  EXPECT_EQ(a.bus_from, b.bus_from);
  EXPECT_EQ(a.bus_to, b.bus_to);
  EXPECT_EQ(a.storm_schedule, b.storm_schedule);
  EXPECT_EQ(a.loot, b.loot);
  EXPECT_EQ(a.next_duel_time, b.next_duel_time);
  // Equal final states show that both builds also took the same number of draws, not just that the
  // values above agree.
  EXPECT_EQ(a.rng, b.rng);
  // The size check guards the indexing below. A failed ASSERT returns from this helper only, so
  // the calling test carries on.
  ASSERT_EQ(a.bot_states.size(), b.bot_states.size());
  for (size_t i = 0; i < a.bot_states.size(); ++i) EXPECT_EQ(a.bot_states[i], b.bot_states[i]);
}

}  // namespace

TEST(SoloWorld, SeedZeroIsSeedOne) {
  const world::HeightMap map = fixtures::match_island();
  expect_same_draws(build_match_world(map, std::nullopt, solo_settings(0)),
                    build_match_world(map, std::nullopt, solo_settings(1)));
  const SoloMatch zero = new_solo_match(map, std::nullopt, solo_settings(0), "Player");
  // The match id shows the seed as it was given. Seeds 0 and 1 therefore make the same world under
  // two different ids.
  EXPECT_EQ(zero.view.match_id, "solo-0");
  EXPECT_EQ(new_solo_match(map, std::nullopt, solo_settings(1), "P").view.match_id, "solo-1");
}

TEST(SoloWorld, SameSeedSameWorld) {
  const world::HeightMap map = fixtures::match_island();
  const std::string doc = fixtures::match_world_document(
      {.chests = {{0, 0, 2800}}, .ammo_boxes = {{100, 0, 2800}}, .floor_loot = {{0, 100, 2800}, {0, -100, 2800}}});
  const MatchWorld a = build_match_world(map, doc, solo_settings(12345, 20));
  const MatchWorld b = build_match_world(map, doc, solo_settings(12345, 20));
  expect_same_draws(a, b);
  const MatchWorld c = build_match_world(map, doc, solo_settings(12346, 20));
  // Neighbouring seeds must already part at the bus start, so a seed that was ignored or rounded
  // would show up here.
  EXPECT_NE(a.bus_from, c.bus_from);
}

TEST(SoloWorld, FreshWorldWithoutDocument) {
  const world::HeightMap map = fixtures::match_island();
  const MatchWorld w = build_match_world(map, std::nullopt, solo_settings(7, 3));
  EXPECT_TRUE(w.loot.empty());
  EXPECT_TRUE(w.start_points.empty());
  EXPECT_TRUE(w.loot_dirty);  // so the first tick sends the (empty) list
  EXPECT_TRUE(w.result.running);
  // Item ids count up from 10000, so with no loot placed the next id is still the first one.
  EXPECT_EQ(w.next_item_id, 10000u);
  EXPECT_EQ(w.match_time, 0);
  EXPECT_EQ(w.tick_count, 0u);
  EXPECT_EQ(w.bus_progress, 0);
  EXPECT_EQ(w.storm_schedule.storm_time, 0);
  EXPECT_EQ(w.fixed_skill, (BotSkill{3500, 0.22f, 1.2f}));
  EXPECT_FALSE(w.mixed_skill);
  EXPECT_FALSE(w.action_bridge.enabled);
  EXPECT_FALSE(w.terrain.collision);
  EXPECT_LT(w.terrain.terrain_low, 0);
  EXPECT_GT(w.terrain.terrain_high, 2000);
  // The bus flies 9000 above the highest terrain, not above sea level, so its altitude moves with
  // the map.
  EXPECT_EQ(w.bus_from[2], w.terrain.terrain_high + 9000);
  // Every bot stands on the ground at the island centre, in warm-up.
  const float ground =
      *world::sample_height(map, w.island_center[0], w.island_center[1], w.terrain.terrain_low);
  ASSERT_EQ(w.bot_states.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const BotState& bot = w.bot_states[i];
    // Bot ids start at 1, so the bot with id n sits at index n - 1.
    EXPECT_EQ(bot.player.id, i + 1);
    EXPECT_EQ(bot.player.pos[0], w.island_center[0]);
    EXPECT_EQ(bot.player.pos[1], w.island_center[1]);
    EXPECT_NEAR(bot.player.pos[2], ground, 1e-3);
    EXPECT_EQ(bot.player.phase, MovePhase::warmup);
    EXPECT_EQ(bot.player.grounded, 1);
    EXPECT_EQ(bot.player.yaw, 0);
    EXPECT_EQ(bot.player.pitch, -10);
    EXPECT_GE(bot.jump_fraction, 0.1f);
    EXPECT_LT(bot.jump_fraction, 0.9f);
    EXPECT_EQ(bot.strafe_sign, 1);
    EXPECT_EQ(bot.goal, (Vec2{0, 0}));
    EXPECT_FALSE(bot.aim_started);
  }
  EXPECT_EQ(w.bot_states[0].player.name, "SilverDrift");
}

TEST(SoloWorld, NoLandGrid) {
  const world::HeightMap map = fixtures::sea_only(9, 500);
  const MatchWorld w = build_match_world(map, std::nullopt, solo_settings(3, 2));
  // With no land to measure, the centre falls back to the origin and the radius to 2000, which the
  // bus route below depends on.
  EXPECT_EQ(w.island_center, (Vec2{0, 0}));
  EXPECT_EQ(island_radius(w), 2000);
  EXPECT_TRUE(w.land_points.empty());
  EXPECT_EQ(w.terrain.terrain_low, 0);
  EXPECT_EQ(w.terrain.terrain_high, 0);
  for (const StormSchedule::Circle& c : w.storm_schedule.circles) EXPECT_EQ((Vec2{c.x, c.y}), (Vec2{0, 0}));
  // The route ends where it would leave the island's 0.85 radius: 1700 from its middle.
  EXPECT_NEAR(std::hypot(w.bus_to[0] - w.bus_from[0], w.bus_to[1] - w.bus_from[1]), 3400, 0.05);
  EXPECT_EQ(w.bus_from[2], 9000);
  // Bots stand at the centre on the water level.
  for (const BotState& bot : w.bot_states) EXPECT_EQ(bot.player.pos, (Vec3{0, 0, 0}));
}

TEST(SoloWorld, NextDuelTimeForFortyNineBots) {
  const world::HeightMap map = fixtures::sea_only(5, 500);
  // The first duel time is scaled by the share of 420 that falls to one bot: 420 / 49 is about
  // 8.57. The factors 0.6 and 1.4 then bound it between about 5.14 and 12.0.
  const float per_bot = 420.0f / 49;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const MatchWorld w = build_match_world(map, std::nullopt, solo_settings(seed * 7919));
    // The small tolerance absorbs single-precision rounding at the ends of the range.
    EXPECT_GE(w.next_duel_time, per_bot * 0.6f - 1e-4f);
    EXPECT_LE(w.next_duel_time, per_bot * 1.4f + 1e-4f);
  }
  // A faster storm brings the fights forward; the speed counts as at least 0.1.
  const MatchWorld fast = build_match_world(map, std::nullopt, solo_settings(5, 49, 2));
  const MatchWorld normal = build_match_world(map, std::nullopt, solo_settings(5, 49, 1));
  // Both worlds use seed 5 and so the same random factor, which leaves the storm speed as the one
  // difference. Speed 2 halves the time.
  EXPECT_FLOAT_EQ(fast.next_duel_time * 2, normal.next_duel_time);
  const MatchWorld slow = build_match_world(map, std::nullopt, solo_settings(5, 49, 0));
  // Speed 0 is raised to 0.1, which makes the time ten times longer and avoids a division by zero.
  EXPECT_FLOAT_EQ(slow.next_duel_time / 10, normal.next_duel_time);
}

TEST(SoloWorld, StartPointsAreSharedOutInTurn) {
  const world::HeightMap map = fixtures::flat_ground();
  const std::string doc = fixtures::match_world_document(
      {.start_points = {{100, 0, 90}, {200, 0, 190}, {300, 0, 290}}});
  const SoloMatch match = new_solo_match(map, doc, solo_settings(9, 4), "Me");
  const MatchWorld& w = match.match_world;
  ASSERT_EQ(w.start_points.size(), 3u);
  // The local player takes the first start point and stands 90 below its document height: z 90
  // becomes 0.
  EXPECT_EQ(match.local_player.pos, (Vec3{100, 0, 0}));
  // Bots continue from the second point and wrap round, so bot id n takes point n mod 3: ids 1 to
  // 4 get points 1, 2, 0 and 1. Heights drop by 90 as well, 190 to 100 and 290 to 200.
  const Vec3 expected[] = {{200, 0, 100}, {300, 0, 200}, {100, 0, 0}, {200, 0, 100}};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(w.bot_states[i].player.pos, expected[i]) << i;
}

TEST(SoloWorld, WarmupStartLocation) {
  struct Case {
    const char* actor;
    std::optional<Vec3> point;
  };
  // A point is read only when class and world both match exactly, including letter case, and
  // world_location holds three numbers. The rows after the first break one of these conditions
  // each, and the last is not an object at all.
  const Case cases[] = {
      {R"({"class":"FortPlayerStartWarmup","world":"Athena_POI_Lobby_001","world_location":[1,2.5,-3]})",
       Vec3{1, 2.5f, -3}},
      {R"({"class":"FortPlayerStartWarmup","world":"Athena_POI_Lobby_002","world_location":[1,2,3]})",
       std::nullopt},
      {R"({"class":"FortPlayerStart","world":"Athena_POI_Lobby_001","world_location":[1,2,3]})",
       std::nullopt},
      {R"({"class":"FortPlayerStartWarmup","world":"Athena_POI_Lobby_001","world_location":[1,2]})",
       std::nullopt},
      {R"({"class":"FortPlayerStartWarmup","world":"Athena_POI_Lobby_001","world_location":[1,2,"3"]})",
       std::nullopt},
      {R"({"class":"FortPlayerStartWarmup","world":"Athena_POI_Lobby_001"})", std::nullopt},
      {R"({"class":"fortplayerstartwarmup","world":"Athena_POI_Lobby_001","world_location":[1,2,3]})",
       std::nullopt},
      {R"([1,2,3])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto actor = json::parse(c.actor);
    // The parsed value is dereferenced on the next line, so a row with broken JSON has to stop the
    // test here.
    ASSERT_TRUE(actor);
    EXPECT_EQ(warmup_start_location(*actor), c.point) << c.actor;
  }
  // Not checked for finiteness: a huge number is an infinite point.
  auto huge = json::parse(
      R"({"class":"FortPlayerStartWarmup","world":"Athena_POI_Lobby_001","world_location":[1e39,0,0]})");
  // 1e39 is above the largest float, about 3.4e38, so the conversion gives infinity. Loot spots
  // differ: there such a coordinate makes the location unusable.
  EXPECT_TRUE(std::isinf((*warmup_start_location(*huge))[0]));
}

TEST(SoloWorld, LootSpotsFromTheDocument) {
  const world::HeightMap map = fixtures::flat_ground();
  // The actors try the location sources in order. A usable world_location wins, so the last ammo
  // box ignores its instances. When it is missing, malformed or not finite, the instances are used
  // and bad entries skipped, which is why [6,6,"no"] drops out. The plain location counts only
  // with always_loaded true. Unknown or missing kinds place nothing.
  const std::string doc = R"({"actors":[
    {"kind":"floorloot","world_location":[0,0,100]},
    {"kind":"chest","world_location":[10,20,30]},
    {"kind":"chest","world_location":[1,2,"x"],"instances":[[5,5,5],[6,6,"no"],[7,7,7]]},
    {"kind":"ammobox","world_location":[1,2,1e39],"instances":[[8,8,8]]},
    {"kind":"chest","instances":[],"always_loaded":true,"location":[9,9,9]},
    {"kind":"chest","always_loaded":false,"location":[4,4,4]},
    {"kind":"chest","location":[4,4,4]},
    {"kind":"barrel","world_location":[3,3,3]},
    {"world_location":[3,3,3]},
    {"kind":"ammobox","world_location":[40,50,60],"instances":[[1,1,1]]}
  ]})";
  const MatchWorld w = build_match_world(map, doc, solo_settings(4, 2));
  struct Expected {
    protocol::ItemKind kind;
    Vec3 pos;
  };
  // Items keep document order. Floor loot is lifted by 20, from z 100 to 120, while chests and
  // ammo boxes stay at the height given.
  const Expected expected[] = {
      {protocol::ItemKind::pickup, {0, 0, 120}},   {protocol::ItemKind::chest, {10, 20, 30}},
      {protocol::ItemKind::chest, {5, 5, 5}},      {protocol::ItemKind::chest, {7, 7, 7}},
      {protocol::ItemKind::ammo_box, {8, 8, 8}},   {protocol::ItemKind::chest, {9, 9, 9}},
      {protocol::ItemKind::ammo_box, {40, 50, 60}},
  };
  // Both arrays are indexed together below, so a differing count has to end the test first.
  ASSERT_EQ(w.loot.size(), std::size(expected));
  for (size_t i = 0; i < w.loot.size(); ++i) {
    const protocol::Item& item = w.loot[i];
    EXPECT_EQ(item.id, 10000 + i);
    EXPECT_EQ(item.kind, expected[i].kind) << i;
    EXPECT_EQ(item.pos, expected[i].pos) << i;
    EXPECT_FALSE(item.opened);
    if (item.kind != protocol::ItemKind::pickup) {
      EXPECT_EQ(item.asset, "");
      EXPECT_EQ(item.count, 1u);
    }
  }
  // Skipped actors use up no ids: seven items take 10000 to 10006, and the next is 10007.
  EXPECT_EQ(w.next_item_id, 10000 + std::size(expected));
  // The floor loot is a gun with the ammunition for its type.
  const protocol::Item& gun = w.loot[0];
  const WeaponKind kind = weapon_kind(gun.asset);
  // The two bounds rely on the order of the weapon kind constants, so reordering them changes
  // which guns this accepts.
  EXPECT_GE(kind, kind_assault_rifle);
  EXPECT_LE(kind, kind_tactical_shotgun);
  // Kind and rarity are both recovered from the asset name, so the count is checked against
  // whichever gun the seed drew.
  const AmmoType ammo = weapon_stats_for(kind, rarity_from_name(gun.asset)).ammo_type;
  EXPECT_EQ(gun.count, ammo == ammo_shells ? 10u : 30u);
}

TEST(SoloWorld, UnreadableDocumentCountsAsNone) {
  const world::HeightMap map = fixtures::match_island();
  const MatchWorld none = build_match_world(map, std::nullopt, solo_settings(8, 5));
  // The cases cover both text that does not parse and valid JSON of the wrong shape, such as an
  // array at the top or an object where the actor list belongs.
  for (const char* doc : {"{", "not json", "[]", R"({"actors":{}})", ""}) {
    const MatchWorld w = build_match_world(map, std::string_view(doc), solo_settings(8, 5));
    EXPECT_TRUE(w.loot.empty());
    EXPECT_TRUE(w.start_points.empty());
    // A rejected document must not consume draws either, or the bus, storm and bots would differ
    // from those of a match without one.
    expect_same_draws(w, none);
  }
}

TEST(SoloRecord, NewMatchWelcomesTheLocalPlayer) {
  const world::HeightMap map = fixtures::match_island();
  const SoloMatch m = new_solo_match(map, std::nullopt, solo_settings(77, 5), "Ana");
  const MatchWorld& w = m.match_world;
  EXPECT_EQ(m.local_player.name, "Ana");
  EXPECT_EQ(m.local_player.id, 100u);
  EXPECT_EQ(m.local_player.phase, MovePhase::warmup);
  EXPECT_EQ(m.local_player.grounded, 1);
  // With no start points the local player shares the spot where the bots stand.
  EXPECT_EQ(m.local_player.pos, w.bot_states[0].player.pos);
  // The player starts out facing along the bus route. The factor 57.29578 turns radians into
  // degrees.
  EXPECT_FLOAT_EQ(m.local_player.yaw, std::atan2(w.bus_to[1] - w.bus_from[1],
                                                 w.bus_to[0] - w.bus_from[0]) * 57.29578f);
  // The view has already applied one message, so it knows its own id and match before the first
  // tick.
  EXPECT_EQ(m.view.applied, 1u);
  EXPECT_EQ(m.view.you, 100u);
  EXPECT_EQ(m.view.match_id, "solo-77");
  EXPECT_EQ(m.view.spawn, w.bus_from);
  EXPECT_EQ(m.view.team, 100u);
  EXPECT_FALSE(m.view.admin);
  EXPECT_FALSE(m.view.bus);
  EXPECT_FALSE(m.view.error);
  EXPECT_EQ(m.view.mode, protocol::TeamMode::solo);
  // The local controls start as a fresh match has them.
  EXPECT_EQ(m.look_sensitivity, 1.0f);
  // Minus infinity means "never happened": the time elapsed since then is infinite, so no marker
  // shows and no build attempt counts as recent. Zero would look recent at the start of a match.
  EXPECT_TRUE(std::isinf(m.hit_marker_time) && m.hit_marker_time < 0);
  EXPECT_TRUE(std::isinf(m.last_build_try) && m.last_build_try < 0);
  EXPECT_FALSE(m.build_mode);
  EXPECT_TRUE(m.toasts.empty());
  EXPECT_TRUE(m.piece_map.pieces.empty());
  EXPECT_EQ(m.last_material, world::BuildMaterial::wood);
  EXPECT_EQ(m.last_piece, world::PieceKind::wall);
}

TEST(SoloRecord, PlayerEliminationNamesTheEliminator) {
  using protocol::EliminationCause;
  struct Case {
    std::optional<uint32_t> by;
    EliminationCause cause;
    const char* name;
  };
  // The storm is named even when an id comes with it. Otherwise a bot's id gives its name, and an
  // id that none of the three bots has, such as 57, is shown as a number.
  const Case cases[] = {
      {std::nullopt, EliminationCause::storm, "the storm"},
      {2, EliminationCause::storm, "the storm"},
      {2, EliminationCause::bot, "CopperSpark"},
      {57, EliminationCause::bot, "#57"},
      {std::nullopt, EliminationCause::fall, "a fall"},
  };
  const world::HeightMap map = fixtures::sea_only(5, 500);
  for (const Case& c : cases) {
    // A new world for each case keeps the pending queue empty beforehand, so exactly one message
    // can be expected.
    MatchWorld w = build_match_world(map, std::nullopt, solo_settings(1, 3));
    PlayerState p = new_player("Me", 100);
    record_player_elimination(w, p, c.by, c.cause, 10);
    EXPECT_EQ(p.alive, 0);
    EXPECT_EQ(p.place, 10u);
    EXPECT_EQ(p.eliminated_by, c.name);
    ASSERT_EQ(w.pending.size(), 1u);
    // The message carries the id and cause as passed in, even for the storm case whose displayed
    // name ignores the id.
    EXPECT_EQ(w.pending[0],
              (protocol::ServerMessage{protocol::ServerMessage::Eliminated{100, c.by, c.cause}}));
  }
}

TEST(SoloRecord, RandomLandPoint) {
  const world::HeightMap map = fixtures::match_island();
  MatchWorld w = build_match_world(map, std::nullopt, solo_settings(21, 1));
  for (int i = 0; i < 50; ++i) {
    const Vec2 p = random_land_point(w, {0, 0}, 6000);
    // The extra 0.5 leaves room for rounding in the point and in the distance.
    EXPECT_LE(std::hypot(p[0], p[1]), 6000.5f);
    EXPECT_TRUE(has_land(map, w.terrain.terrain_low, p[0], p[1]));
  }
  // Far out at sea the tries miss and the nearest land point stands in.
  const uint64_t before = w.rng;
  // The disc of radius 10 lies entirely in water, so no try can succeed.
  const Vec2 far = random_land_point(w, {100000, 0}, 10);
  EXPECT_EQ(far, *nearest_land_point(w.land_points, {100000, 0}));
  uint64_t expected = before;
  // A failed search costs exactly 80 draws, replayed here on a copy of the earlier state. Changing
  // that number would shift whatever the same seed draws afterwards.
  for (int i = 0; i < 80; ++i) draw(expected);
  EXPECT_EQ(w.rng, expected);
  // Without land the point itself.
  MatchWorld sea = build_match_world(fixtures::sea_only(), std::nullopt, solo_settings(21, 1));
  EXPECT_EQ(random_land_point(sea, {5, 6}, 100), (Vec2{5, 6}));
}

TEST(SoloRecord, MixedSkillByIdAndSeed) {
  MatchWorld w = build_match_world(fixtures::sea_only(5, 500), std::nullopt, solo_settings(6, 2));
  // Until mixed skill is switched on, the bot gets the world's fixed skill, which is entry 1 of
  // the table.
  EXPECT_EQ(bot_skill(w, 1), bot_skill_table[1]);
  w.mixed_skill = true;
  EXPECT_EQ(bot_skill(w, 1), bot_skill_table[3]);  // (6 + 1) & 3
  // (6 + 2) & 3 is 0, so consecutive ids walk round the four entries.
  EXPECT_EQ(bot_skill(w, 2), bot_skill_table[0]);
  // Adding id 1 to low bits of 0xFFFFFFFF carries out of 32 bits and leaves 0, hence entry 0
  // below.
  w.settings.seed = 0xFFFFFFFFull + 0x100000000ull;  // low 32 bits all set: wraps
  EXPECT_EQ(bot_skill(w, 1), bot_skill_table[0]);
}
