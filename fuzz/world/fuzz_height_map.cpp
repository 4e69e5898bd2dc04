#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/island_reach.hpp"
#include "world/terrain.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto map = tavorin::world::load_height_map(std::span<const uint8_t>(data, size));
  if (!map) return 0;
  // An accepted grid lies on the island: its far edge is a finite place within reach.
  const double reach = tavorin::island_reach_units;
  const double x_end = double(map->origin_x) + double(map->step) * (map->columns - 1);
  const double y_end = double(map->origin_y) + double(map->step) * (map->rows - 1);
  if (!(std::abs(x_end) <= reach && std::abs(y_end) <= reach)) __builtin_trap();
  volatile float sink = 0;
  const float span_x = map->step * float(map->columns);
  for (int i = 0; i <= 16; ++i) {
    float t = float(i) / 16.0f;
    auto h = tavorin::world::sample_height(*map, map->origin_x + t * span_x,
                                           map->origin_y + t * span_x, map->base);
    if (h) sink = sink + *h;
  }
  if (size_t(map->columns) * map->rows <= 4096) {
    auto mesh = tavorin::world::build_terrain_mesh(*map);
    for (const auto& vertex : mesh.vertices) {
      for (float v : vertex.position) {
        if (!std::isfinite(v)) __builtin_trap();
      }
    }
    sink = sink + float(mesh.indices.size());
  }
  return 0;
}
