#pragma once
// The one random generator of an offline match (xorshift64 with shifts 13, 7, 17).
// Every random choice of a match (the bus route, the storm circles, the bots, the loot)
// draws from the one state in the order the match runs, so a seed replays a match only
// while the same draws happen in the same order.

#include <cstdint>

namespace tavorin::match {

// The generator's first state for a seed: the seed, or 1 for 0 (xorshift stays at 0).
constexpr uint64_t seeded_rng(uint64_t seed) { return seed == 0 ? 1 : seed; }

// Advances the state and returns it.
uint64_t draw(uint64_t& rng);

// One draw as a float in [0, 1): its top 24 bits times 2^-24.
float draw_unit(uint64_t& rng);

// A value uniform in a..b: a + draw_unit x (b - a), the width taken in single precision.
float draw_between(uint64_t& rng, float a, float b);

// One of n choices (draw mod n); n must not be 0.
uint64_t draw_index(uint64_t& rng, uint64_t n);

}  // namespace tavorin::match
