#pragma once
// How far from the world's origin any place of the island may lie, and the test of a
// place against it. The height map's grid, the admin teleport and every position a match
// server sends are held to it, so that every distance and direction between two places
// stays well within a float.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tavorin {

// 2^20 units (about 10 km) along each axis, several times the island and its lobby.
// Nothing is ever placed beyond it: a place there is damaged or hostile.
inline constexpr std::uint32_t island_reach_units = 1u << 20;

// Whether every coordinate is a number within the reach (NaN and infinities are not).
template <std::size_t N>
bool within_island_reach(const std::array<float, N>& place) {
  for (const float c : place) {
    if (!(std::fabs(c) <= float(island_reach_units))) return false;
  }
  return true;
}

}  // namespace tavorin
