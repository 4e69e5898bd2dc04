#pragma once
// The offline match against bots: the SoloMatch record (the local player, the match
// view that the match's own messages fill, the match world and the local player's
// control state) and the MatchWorld its construction derives from the terrain and an
// optional world document: the island's land, the bus route and storm circles, the bots
// with their names, the loot spots and the warm-up start points. Every random choice of
// the match draws from the world's one generator (match/random.hpp) in a fixed order.
//
// Actor ids: bots 1..bot_count in creation order, the local player 100. Item ids count
// up from 10000 and are never reused.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/camera.hpp"
#include "common/draw_list.hpp"
#include "common/json.hpp"
#include "match/bot_policy.hpp"
#include "match/storm.hpp"
#include "player/gamepad.hpp"
#include "player/island.hpp"
#include "player/player.hpp"
#include "protocol/actor_drawing.hpp"
#include "protocol/hud_fragments.hpp"
#include "protocol/match_view.hpp"
#include "protocol/protocol.hpp"
#include "world/building.hpp"
#include "world/terrain.hpp"

namespace tavorin::match {

inline constexpr uint32_t local_player_id = 100;
inline constexpr uint32_t first_item_id = 10000;

struct SoloSettings {
  uint64_t seed = 1;
  uint32_t bot_count = 49;  // 1..99 from the "solo" command
  float storm_speed = 1;    // the storm clock's rate against the match clock
  friend bool operator==(const SoloSettings&, const SoloSettings&) = default;
};

// How well a bot fights: the distance it engages from, its hit chance at distance 0
// and the seconds before its first shot at a new target.
struct BotSkill {
  float engage_range = 0;
  float accuracy = 0;
  float reaction = 0;
  friend bool operator==(const BotSkill&, const BotSkill&) = default;
};

inline constexpr std::array<BotSkill, 4> bot_skill_table = {{
    {3000, 0.15f, 1.5f},
    {3500, 0.22f, 1.2f},
    {7000, 0.5f, 0.35f},
    {10000, 0.72f, 0.18f},
}};

struct SkippedLoot {
  uint32_t item_id = 0;
  float until = 0;  // match time until which the bot leaves the item alone
  friend bool operator==(const SkippedLoot&, const SkippedLoot&) = default;
};

struct LootTracking {
  uint32_t item_id = 0;
  float best_distance = 0;
  float progress_time = 0;
  friend bool operator==(const LootTracking&, const LootTracking&) = default;
};

// A bot: its body, then what its brain remembers.
struct BotState {
  player::PlayerState player;
  std::vector<SkippedLoot> skipped_loot;
  std::optional<float> aim_started;  // when it began to engage its current target
  std::optional<Vec3> harvest_point;
  std::optional<LootTracking> loot_tracking;
  Vec2 goal{0, 0};  // where it steers when it roams, flees or falls
  std::optional<Vec2> detour;
  float jump_fraction = 0;  // of the bus route, when it leaves the bus
  float next_shot_time = 0;
  float strafe_sign = 1;
  float next_harvest_scan = 0;
  friend bool operator==(const BotState&, const BotState&) = default;
};

// Running, or ended with a winner or without one.
struct MatchResult {
  bool running = true;
  std::optional<uint32_t> winner;
  friend bool operator==(const MatchResult&, const MatchResult&) = default;
};

struct MatchWorld {
  // The height map copy, the collision world (none until the facade gives one) and the
  // range of terrain heights: the ground that movement and sight queries run on.
  player::MatchTerrain terrain;
  std::vector<BotState> bot_states;  // in id order
  BotActionBridge action_bridge;
  std::vector<protocol::Item> loot;  // every loot spot and pick-up, in creation order
  StormSchedule storm_schedule;
  std::vector<Vec2> land_points;
  std::vector<protocol::ServerMessage> pending;  // queued since the last tick
  std::vector<Vec3> start_points;                // warm-up start points
  MatchResult result;
  std::unordered_map<uint32_t, uint32_t> dropped_rounds;  // pick-up id -> loaded rounds
  SoloSettings settings;
  uint64_t rng = 1;
  uint64_t tick_count = 0;
  Vec2 island_center{0, 0};
  float match_time = 0;
  Vec3 bus_from{};
  Vec3 bus_to{};
  float bus_progress = 0;
  float next_duel_time = 0;
  uint32_t next_item_id = first_item_id;
  BotSkill fixed_skill = bot_skill_table[1];
  bool loot_dirty = true;
  bool mixed_skill = false;  // nothing sets it
};

// Build mode: the piece and material the next placement uses.
struct BuildMode {
  world::PieceKind piece = world::PieceKind::wall;
  world::BuildMaterial material = world::BuildMaterial::wood;
  friend bool operator==(const BuildMode&, const BuildMode&) = default;
};

struct SoloMatch {
  player::PlayerState local_player;
  protocol::MatchView view;  // changed only by applying server messages
  MatchWorld match_world;

  // The local player's controls, changed by its tick and the bots' cover pass.
  std::deque<protocol::Toast> toasts;  // oldest first
  std::optional<uint32_t> edit_target;
  world::PieceMap piece_map;  // every piece of the match, by anyone
  std::unordered_map<uint32_t, uint64_t> piece_instances;  // piece id -> collision instance
  std::unordered_map<uint32_t, float> bot_cover_ready;     // bot id -> when it may get cover
  float look_sensitivity = 1.0f;  // copied from the settings before every tick
  float hit_marker_time = -std::numeric_limits<float>::infinity();
  uint32_t edit_count = 0;
  float last_build_try = -std::numeric_limits<float>::infinity();
  float next_cover_tick = 0;
  std::optional<BuildMode> build_mode;
  uint16_t edit_mask = 0;
  uint16_t edit_swept = 0;
  bool invert_look = false;  // copied from the settings before every tick
  bool trigger_latched = false;
  bool editing = false;
  bool edit_confirm = false;
  bool hold_until_release = false;
  bool aim_before = false;
  world::BuildMaterial last_material = world::BuildMaterial::wood;
  world::PieceKind last_piece = world::PieceKind::wall;
  uint8_t build_turn = 0;
};

// The match world of a new match: the island from the height map, the start points and
// loot spots of the world document (text that is not JSON counts as none), then, from
// the seeded generator in this order, the bus route, the storm circles, the floor loot,
// the bots and the first bot-against-bot time.
MatchWorld build_match_world(const world::HeightMap& height_map,
                             std::optional<std::string_view> document,
                             const SoloSettings& settings);

// A new match with the welcome applied to its view at time 0. Never fails.
SoloMatch new_solo_match(const world::HeightMap& height_map,
                         std::optional<std::string_view> document, const SoloSettings& settings,
                         std::string player_name);

// The distance from the centre within which 97% of the land lies, at least 2000.
float island_radius(const MatchWorld& world);

// The point of a "FortPlayerStartWarmup" actor of the lobby world; none for any other.
std::optional<Vec3> warmup_start_location(const json::Value& actor);

// A random point over land within `radius` of p (40 tries, two draws each), else the
// land point nearest to p, else p.
Vec2 random_land_point(MatchWorld& world, Vec2 p, float radius);

// The skill of the bot with this id.
BotSkill bot_skill(const MatchWorld& world, uint32_t bot_id);

// Alive bots plus alive local players.
uint32_t players_alive(const MatchWorld& world, std::span<const player::PlayerState> players);

// Takes a local player out of the match: its place, who eliminated it ("the storm", the
// bot's name, "#" and the id, or "a fall"), and an Eliminated message queued.
void record_player_elimination(MatchWorld& world, player::PlayerState& player, std::optional<uint32_t> by,
                               protocol::EliminationCause cause, uint32_t players_left);

// The camera behind the local player, or behind `bot` when one is given.
ViewCamera follow_camera(const SoloMatch& match, std::optional<uint32_t> bot, float fov);


}  // namespace tavorin::match
