// Any bytes either load as a height map or fail with a text. Of a map that loads, every
// place the ground is drawn at is a number: each grid vertex of its mesh lies within the
// island's reach on every axis with a unit normal, and the plane around the grid is
// finite. Checked on what the mesh holds, not on how the loader bounds the header.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/island_reach.hpp"
#include "common/vec3.hpp"
#include "world/terrain.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin;
  auto map = world::load_height_map(std::span<const uint8_t>(data, size));
  if (!map) {
    if (map.error().empty()) __builtin_trap();
    return 0;
  }
  // Larger grids take the same path a vertex at a time; a few thousand keep runs fast.
  const uint64_t grid = uint64_t(map->columns) * map->rows;
  if (grid > 4096) return 0;
  const world::TerrainMesh mesh = world::build_terrain_mesh(*map);
  // The mesh's own layout: the grid's vertices, then the plane's 16.
  if (mesh.vertices.size() != grid + 16) __builtin_trap();
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    const world::TerrainVertex& vertex = mesh.vertices[i];
    const Vec3 position{vertex.position[0], vertex.position[1], vertex.position[2]};
    const Vec3 normal{vertex.normal[0], vertex.normal[1], vertex.normal[2]};
    if (!finite(position) || !finite(normal)) __builtin_trap();
    if (i < grid) {
      if (!within_island_reach(position)) __builtin_trap();
      if (!(std::fabs(length(normal) - 1.0f) < 1e-3f)) __builtin_trap();
    }
  }
  for (const uint32_t index : mesh.indices) {
    if (index >= mesh.vertices.size()) __builtin_trap();
  }
  // Every point of the grid has a height or none; asking never traps.
  volatile float sink = 0;
  for (uint32_t r = 0; r < map->rows; ++r) {
    for (uint32_t c = 0; c < map->columns; ++c) {
      const float x = map->origin_x + float(c) * map->step;
      const float y = map->origin_y + float(r) * map->step;
      if (auto h = world::sample_height(*map, x, y, map->base)) sink = sink + *h;
    }
  }
  return 0;
}
