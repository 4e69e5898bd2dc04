#pragma once
// What an offline match knows of its island's shape, derived once from the height map:
// the range of terrain heights, the grid points over land, the island's centre and the
// radius that holds nearly all of its land. The bus route, the storm circles and the
// bots' landing spots are chosen from these.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/protocol.hpp"
#include "world/terrain.hpp"

namespace tavorin::player {

using protocol::Vec2;

// The island's radius when it has no land, and the least it ever is.
inline constexpr float least_island_radius = 2000.0f;

struct TerrainRange {
  float low = 0;   // the lower of 0 and the lowest present height
  float high = 0;  // the highest present height, at least `low`
};

// NaN heights are passed over; with no height both ends are 0.
TerrainRange terrain_range(std::span<const std::optional<float>> heights);

// Whether the ground at (x, y) has a height (missing corners read as `terrain_low`).
bool has_land(const world::HeightMap& map, float terrain_low, float x, float y);

// The grid points over land, row by row.
std::vector<Vec2> land_points(const world::HeightMap& map, float terrain_low);

// The mean of the land points; the middle of the grid when there are none.
Vec2 island_center(const world::HeightMap& map, std::span<const Vec2> land);

// The distance from the centre within which 97% of the land points lie, at least 2000.
float island_radius(Vec2 center, std::span<const Vec2> land);

// The land point nearest to p (the earlier of equals); none without land points.
std::optional<Vec2> nearest_land_point(std::span<const Vec2> land, Vec2 p);

}  // namespace tavorin::player
