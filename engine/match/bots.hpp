#pragma once
// The bots' brains, run once per match tick after the bus flight.
//
// Until the brain arrives this is the seam it plugs into: the bridge's tick start runs,
// and every bot that has left the bus falls and lands under its own weight with no
// input of its own and keeps its weapon timers running, so matches go on around bots
// that neither move nor fight the local player (bots on the ground still duel each
// other in the match tick).

#include <cstdint>
#include <span>

#include "match/player.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::match {

struct MatchWorld;

// The bot decision tick: tenths of a match second, floored; 0 for a negative or NaN
// time, saturated at the top.
uint64_t bot_decision_tick(float match_time);

void tick_bots(MatchWorld& world, float dt, const protocol::StormView& storm,
               std::span<PlayerState> players);

}  // namespace tavorin::match
