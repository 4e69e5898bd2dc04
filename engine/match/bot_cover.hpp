#pragma once
// Cover for the bots: every 0.2 s of an undecided offline match the local player's tick
// lets each bot on the ground that sees an enemy, holds material and stands inside the
// storm put up one wall on the side of its own cell that faces the enemy. A bot first
// waits its reaction time after the chance appears, and after a wall it waits four
// reaction times (at least a second) before the next. The walls are ordinary pieces of
// the match with collision instances, so they block shots and movement and break.

#include <cstdint>

namespace tavorin::match {

struct SoloMatch;

// How often the pass runs, in match seconds.
inline constexpr float bot_cover_interval = 0.2f;
// Cover is only put up while the match holds at most this many pieces.
inline constexpr uint64_t bot_cover_piece_limit = 511;

// One pass over the bots at the current match time. The caller runs it when the match
// time has reached next_cover_tick and moves that on by the interval first.
void place_bot_cover(SoloMatch& match);

}  // namespace tavorin::match
