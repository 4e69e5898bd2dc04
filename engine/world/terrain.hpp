#pragma once
// The island's ground: the height grid of heights-1.8.1.bin, the height query that
// movement, cameras and bots ask, and the terrain render mesh built once at start.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "common/vec3.hpp"

namespace tavorin::world {

struct HeightMap {
  // columns x rows heights, row by row; grid point (c, r) is element r * columns + c.
  std::vector<std::optional<float>> heights;
  float origin_x = 0;
  float origin_y = 0;
  float step = 1;
  uint32_t columns = 0;
  uint32_t rows = 0;

  // The water level: the lower of 0 and the lowest present height (lowest_base_level).
  // It stands in for missing heights in the render mesh and the height profile, and
  // the storm wall stands below it. Computed once by load_height_map.
  float base = 0;
};

// The lower of 0 and the lowest present height.
float lowest_base_level(std::span<const std::optional<float>> heights);

struct TerrainVertex {
  float position[3];
  float normal[3];
  float water;  // 1 where the ground has no height and on the outer ground plane
  float unused;
};
static_assert(sizeof(TerrainVertex) == 32);

// The ground mesh: the grid's columns x rows vertices first, row by row, then the 16 of
// the ground plane around the grid (four quads of four), then the triangles' indices.
struct TerrainMesh {
  std::vector<TerrainVertex> vertices;
  std::vector<uint32_t> indices;
};

inline constexpr size_t height_map_header_bytes = 24;

// The most vertices the ground mesh may have: its vertex buffer stays within 256 MiB, the
// largest buffer a graphics device must accept. The height map is downloaded content,
// and a larger grid would also make start build a mesh some thirty times the file.
inline constexpr uint64_t terrain_vertex_limit = (uint64_t(256) << 20) / sizeof(TerrainVertex);

Result<HeightMap> load_height_map(std::span<const uint8_t> bytes);

// Each 4-byte entry's first two bytes are a signed 16-bit height; -32768 is none.
std::vector<std::optional<float>> decode_heights(std::span<const uint8_t> entries);

std::optional<float> cell_height_at(const std::array<std::optional<float>, 4>& corners, float fx,
                                    float fy, float fallback);
std::optional<float> sample_height(const HeightMap& map, float x, float y, float fallback);

TerrainMesh build_terrain_mesh(const HeightMap& map);
std::vector<uint8_t> terrain_mesh_buffers(std::span<const TerrainVertex> vertices);

struct Segment2 {
  float x0, y0, x1, y1;
};

void sample_height_profile(const HeightMap& map, const std::optional<Segment2>& segment,
                           std::vector<Vec3>& points);

}  // namespace tavorin::world
