#pragma once
// The bots' brains, run once per match tick after the bus flight and the bot jumps.
//
// Each bot that has left the bus decides, in this order of priority: flee the storm,
// fight the nearest player it sees, heal when nobody threatens it, walk to loot while it
// has no gun, harvest props while it is short of materials, and otherwise pick its best
// gun and fight or roam. The decision becomes a MoveInput, which obstacle probes bend
// around walls and cliffs before the body moves; then the bot swings its pickaxe, picks
// loot up or shoots. A bot's aim is not a ray: an allowed shot hits with a chance that
// falls with distance. Every random choice draws from the match's one generator.

#include <cstdint>
#include <optional>
#include <span>

#include "player/player.hpp"
#include "player/weapons.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::match {

struct MatchWorld;
struct BotState;

// The bot decision tick: tenths of a match second, floored; 0 for a negative or NaN
// time, saturated at the top.
uint64_t bot_decision_tick(float match_time);

// Runs every living bot that has left the bus for one tick of dt seconds. The players
// (the offline match passes the local player alone) are the bots' only targets.
void tick_bots(MatchWorld& world, float dt, const protocol::StormView& storm,
               std::span<player::PlayerState> players);

// The chance that an allowed shot over `distance` hits: the accuracy, falling by 60% of
// it at the engage distance; 0 or less from 5/3 of the engage distance on.
float bot_hit_chance(float accuracy, float engage_range, float distance);

// A bot's damage over `distance`: full up to the falloff start, none past the range, and
// in between falling to the weapon's factor at its range. The brain takes the fraction
// of the falloff span first and then the share lost (falloff_damage, which the duels
// and the player's shots use, multiplies the other way round, which differs in the
// last bit).
float bot_falloff_damage(const player::WeaponProfile& weapon, float distance);

// Whether the bot's eye sees the player's eye past the terrain and the collision world.
bool bot_can_see(const MatchWorld& world, const BotState& bot, const player::PlayerState& player);

// What a bot lacks, worked out from its body.
struct BotNeeds {
  std::optional<size_t> first_gun;  // slot index 0..4 of its first gun
  bool ammo = false;
  bool materials = false;
  float health = 0;
  float shield = 0;
};
BotNeeds bot_needs(const player::PlayerState& player);

// Whether a bot with these needs wants the item.
bool wants_loot(const BotNeeds& needs, const BotState& bot, const protocol::Item& item);

// The index in the loot list of the nearest unopened, unskipped, wanted item the bot
// can reach and see inside the storm circle; none when it needs nothing.
std::optional<size_t> choose_loot_target(const MatchWorld& world, const BotState& bot,
                                         const protocol::StormView& storm);

// Where the bot at `bot_index` walks for loot, giving up an item it made no progress
// toward for 4 s (skipped for 20 s, at most 8 skips kept); none without loot to go for.
std::optional<protocol::Vec2> loot_goal(MatchWorld& world, size_t bot_index,
                              const protocol::StormView& storm);

}  // namespace tavorin::match
