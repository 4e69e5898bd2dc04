#pragma once
// One tick of an offline match: the match clock, the bus flight, the storm clock, the
// bots' brains, fall and storm damage, the bots' fights among themselves, eliminations
// and the end. The tick never touches the match's view; it returns the server messages
// a match server would have sent for this frame, which the caller applies in order.
//
// Within a tick the generator is drawn by the bots' bus jumps, then their brains, then
// the bot-against-bot pass.

#include <cstdint>
#include <span>
#include <vector>

#include "player/player.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::match {

struct MatchWorld;

// The longest step one tick advances the match by.
inline constexpr float longest_tick_seconds = 0.25f;
// How often bots on the ground look for each other to fight.
inline constexpr float duel_interval_seconds = 0.1f;

// Advances the match by dt (clamped to 0..0.25 s) with its local players (the offline
// match passes one). After the end it only hands over what others queued.
std::vector<protocol::ServerMessage> tick_solo_match(MatchWorld& world, float dt,
                                                     std::span<player::PlayerState> players);

// Where a hit's damage goes: a shot's to the shield first, the storm's and a fall's
// straight to health.
enum class DamageTo : uint8_t { shield_first, health };

// One hit on a body, by every source of damage. A body that is out or in god mode, and
// damage that is not above 0, change nothing. Otherwise the shield absorbs what it can
// (for `shield_first`), health takes the rest and never goes below 0, and the hit
// interrupts the body: its consumable use and emote stop, and its last-hit time becomes
// now. At 0 health the body is out: alive off, shield 0. True when this hit eliminated
// it; the caller records the elimination.
bool apply_damage(player::PlayerState& body, float damage, DamageTo to, float match_time);

// The damage of a shot over `distance`, for the player's shots and the bots' duels
// alike: full up to the falloff start, then falling linearly to damage x factor at the
// range; nothing beyond the range, nor over a distance that is no number.
float falloff_damage(const player::WeaponProfile& weapon, float distance);

// Everyone not riding the bus as State actors: the bots in list order, each in its
// default outfit, then the local players.
std::vector<protocol::Actor> state_actors(const MatchWorld& world,
                                          std::span<const player::PlayerState> players);

// One bot-against-bot pass: every candidate shoots at the nearest other candidate it
// sees within its reach, after a reaction time at first sight.
void duel_pass(MatchWorld& world);

// The bots that may fight each other: alive, on the ground and not engaging a player.
std::vector<size_t> duel_candidates(const MatchWorld& world);

}  // namespace tavorin::match
