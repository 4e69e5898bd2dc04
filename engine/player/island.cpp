/*
 * Reduces a height grid to a list of land points and a few numbers. The land test yields the list,
 * the list gives the centre, and centre and list together give the radius, so they are computed in
 * that order. Each function depends on its arguments alone.
 */
#include "player/island.hpp"

#include <algorithm>
#include <cmath>

namespace tavorin::player {

TerrainRange terrain_range(std::span<const std::optional<float>> heights) {
  TerrainRange range;
  for (const auto& h : heights) {
    if (h && *h < range.low) range.low = *h;  // NaN compares false and is passed over
  }
  // Starts from the low end instead of 0, so heights of -50 and -20 give a range of -50 to -20.
  range.high = range.low;
  for (const auto& h : heights) {
    if (h && *h > range.high) range.high = *h;
  }
  return range;
}

bool has_land(const world::HeightMap& map, float terrain_low, float x, float y) {
  return world::sample_height(map, x, y, terrain_low).has_value();
}

std::vector<Vec2> land_points(const world::HeightMap& map, float terrain_low) {
  std::vector<Vec2> points;
  for (uint32_t r = 0; r < map.rows; ++r) {
    for (uint32_t c = 0; c < map.columns; ++c) {
      const Vec2 p{map.origin_x + float(c) * map.step, map.origin_y + float(r) * map.step};
      if (has_land(map, terrain_low, p[0], p[1])) points.push_back(p);
    }
  }
  return points;
}

Vec2 island_center(const world::HeightMap& map, std::span<const Vec2> land) {
  if (land.empty() || map.columns == 0 || map.rows == 0) {
    // Signed, so an empty grid's middle lies half a step before its origin.
    return {map.origin_x + float(int64_t(map.columns) - 1) * map.step * 0.5f,
            map.origin_y + float(int64_t(map.rows) - 1) * map.step * 0.5f};
  }
  float sx = 0;
  float sy = 0;
  for (const Vec2& p : land) {
    sx += p[0];
    sy += p[1];
  }
  const float n = float(land.size());
  return {sx / n, sy / n};
}

float island_radius(Vec2 center, std::span<const Vec2> land) {
  // Also keeps the size minus 1 below from wrapping around.
  if (land.empty()) return least_island_radius;
  std::vector<float> distances;
  distances.reserve(land.size());
  for (const Vec2& p : land) {
    const float dx = p[0] - center[0];
    const float dy = p[1] - center[1];
    distances.push_back(std::sqrt(dx * dx + dy * dy));
  }
  // The index of the 97% rank in sorted order: 11 points give floor(9.7) = 9, so the farthest one
  // is ignored.
  const auto index = static_cast<size_t>(std::floor(float(land.size() - 1) * 0.97f));
  // Puts just the wanted rank in place, which is cheaper than a full sort.
  std::nth_element(distances.begin(), distances.begin() + std::ptrdiff_t(index), distances.end());
  return std::max(distances[index], least_island_radius);
}

std::optional<Vec2> nearest_land_point(std::span<const Vec2> land, Vec2 p) {
  std::optional<Vec2> best;
  float best_d2 = 0;
  for (const Vec2& q : land) {
    const float dx = q[0] - p[0];
    const float dy = q[1] - p[1];
    const float d2 = dx * dx + dy * dy;
    // The strict comparison keeps the earlier of two equally near points.
    if (!best || d2 < best_d2) {
      best = q;
      best_d2 = d2;
    }
  }
  return best;
}

}  // namespace tavorin::player
