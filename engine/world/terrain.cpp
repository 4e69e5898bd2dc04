#include "world/terrain.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/text.hpp"
#include "common/island_reach.hpp"
#include "world/numbers.hpp"

namespace tavorin::world {

namespace {

__extension__ typedef unsigned __int128 u128;

uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float read_f32(const uint8_t* p) {
  uint32_t bits = read_u32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string u128_text(u128 value) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

float lowest_base_level(std::span<const std::optional<float>> heights) {
  float lowest = 0;
  for (const auto& h : heights) {
    if (h && *h < lowest) lowest = *h;
  }
  return lowest;
}

std::vector<std::optional<float>> decode_heights(std::span<const uint8_t> entries) {
  std::vector<std::optional<float>> heights;
  heights.reserve(entries.size() / 4);
  for (size_t i = 0; i + 4 <= entries.size(); i += 4) {
    auto raw = static_cast<int16_t>(uint16_t(entries[i]) | uint16_t(entries[i + 1]) << 8);
    if (raw == std::numeric_limits<int16_t>::min()) {
      heights.emplace_back(std::nullopt);
    } else {
      heights.emplace_back(static_cast<float>(raw));
    }
  }
  return heights;
}

Result<HeightMap> load_height_map(std::span<const uint8_t> bytes) {
  if (bytes.size() < height_map_header_bytes || std::memcmp(bytes.data(), "THM1", 4) != 0) {
    return fail("not a height map (no THM1 header)");
  }
  HeightMap map;
  map.origin_x = read_f32(bytes.data() + 4);
  map.origin_y = read_f32(bytes.data() + 8);
  map.step = read_f32(bytes.data() + 12);
  map.columns = read_u32(bytes.data() + 16);
  map.rows = read_u32(bytes.data() + 20);
  // A step or origin that is not finite passes "step > 0" but puts every grid point
  // and the camera at NaN or infinity: such a header is as damaged as a zero step, and
  // the text names the field that is.
  if (!(map.step > 0) || !std::isfinite(map.step) || map.columns < 2 || map.rows < 2) {
    return fail("bad height map header: step " + format_shortest(map.step) + ", " +
                std::to_string(map.columns) + " x " + std::to_string(map.rows));
  }
  if (!std::isfinite(map.origin_x) || !std::isfinite(map.origin_y)) {
    return fail("bad height map header: origin " + format_shortest(map.origin_x) + ", " +
                format_shortest(map.origin_y));
  }
  // 4 x columns x rows can pass 2^64 for a crafted header: count in 128 bits so such
  // a file is refused by its size instead of wrapping around to a small number.
  u128 expected = height_map_header_bytes + u128(4) * map.columns * map.rows;
  if (expected != bytes.size()) {
    return fail("height map is " + std::to_string(bytes.size()) + " bytes, its header says " +
                u128_text(expected));
  }
  // Origin and step may each be finite while the far edge, origin + step x (points - 1),
  // is not, or lies so far out that positions on the ground overflow a float once
  // they are subtracted or squared: the grid must lie within the island's reach.
  const double reach = island_reach_units;
  const double x_end = double(map.origin_x) + double(map.step) * (map.columns - 1);
  const double y_end = double(map.origin_y) + double(map.step) * (map.rows - 1);
  const auto within = [reach](double a) { return a >= -reach && a <= reach; };
  if (!within(map.origin_x) || !within(map.origin_y) || !within(x_end) || !within(y_end)) {
    return fail("height map covers x " + format_shortest(map.origin_x) + " to " + format_shortest(x_end) +
                ", y " + format_shortest(map.origin_y) + " to " + format_shortest(y_end) +
                ", beyond the island's reach of " + std::to_string(island_reach_units) + " units");
  }
  // The mesh adds 16 vertices for the ground plane around the grid.
  const uint64_t vertices = uint64_t(map.columns) * map.rows + 16;
  if (vertices > terrain_vertex_limit) {
    return fail("height map grid " + std::to_string(map.columns) + " x " + std::to_string(map.rows) +
                " is too large: its ground would take " + std::to_string(vertices) + " vertices, at most " +
                std::to_string(terrain_vertex_limit));
  }
  map.heights = decode_heights(bytes.subspan(height_map_header_bytes));
  map.base = lowest_base_level(map.heights);
  return map;
}

std::optional<float> cell_height_at(const std::array<std::optional<float>, 4>& corners, float fx,
                                    float fy, float fallback) {
  if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fallback)) return std::nullopt;
  if (fx < 0 || fx > 1 || fy < 0 || fy > 1) return std::nullopt;
  std::array<int, 3> which;
  std::array<float, 3> weights;
  if (fx + fy <= 1) {
    which = {0, 1, 2};
    weights = {1 - fx - fy, fx, fy};
  } else {
    which = {3, 2, 1};
    weights = {fx + fy - 1, 1 - fx, 1 - fy};
  }
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    if (weights[i] > 0 && corners[which[i]]) any = true;
  }
  if (!any) return std::nullopt;
  float sum = 0;
  for (int i = 0; i < 3; ++i) {
    const auto& corner = corners[which[i]];
    float h = corner ? *corner : fallback;
    if (corner && !std::isfinite(h)) return std::nullopt;
    sum = sum + weights[i] * h;
  }
  return sum;
}

std::optional<float> sample_height(const HeightMap& map, float x, float y, float fallback) {
  if (map.columns < 2 || map.rows < 2 ||
      map.heights.size() != size_t(map.columns) * size_t(map.rows)) {
    return std::nullopt;
  }
  float u = (x - map.origin_x) / map.step;
  float v = (y - map.origin_y) / map.step;
  if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
  if (u < 0 || u > float(map.columns - 1) || v < 0 || v > float(map.rows - 1)) {
    return std::nullopt;
  }
  uint32_t c = std::min(saturating_u32(std::floor(u)), map.columns - 2);
  uint32_t r = std::min(saturating_u32(std::floor(v)), map.rows - 2);
  float fx = u - float(c);
  float fy = v - float(r);
  size_t a = size_t(r) * map.columns + c;
  return cell_height_at({map.heights[a], map.heights[a + 1], map.heights[a + map.columns],
                         map.heights[a + map.columns + 1]},
                        fx, fy, fallback);
}

TerrainMesh build_terrain_mesh(const HeightMap& map) {
  TerrainMesh mesh;
  const uint32_t cols = map.columns;
  const uint32_t rows = map.rows;
  // Only a map whose heights fill its grid has a mesh; a default map (no columns)
  // would otherwise reserve for (0 - 1) x (0 - 1) cells.
  if (cols < 2 || rows < 2 || map.heights.size() != size_t(cols) * size_t(rows)) return mesh;
  const float base = map.base;
  mesh.vertices.reserve(size_t(cols) * rows + 16);
  mesh.indices.reserve(6 * size_t(cols - 1) * (rows - 1) + 24);

  auto height_or_base = [&](uint32_t c, uint32_t r) {
    const auto& h = map.heights[size_t(r) * cols + c];
    return h ? *h : base;
  };

  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      TerrainVertex v{};
      v.position[0] = map.origin_x + float(c) * map.step;
      v.position[1] = map.origin_y + float(r) * map.step;
      const auto& h = map.heights[size_t(r) * cols + c];
      if (h) {
        float right = height_or_base(std::min(c + 1, cols - 1), r);
        float left = height_or_base(c == 0 ? 0 : c - 1, r);
        float up = height_or_base(c, std::min(r + 1, rows - 1));
        float down = height_or_base(c, r == 0 ? 0 : r - 1);
        float gx = -(right - left) / (2 * map.step);
        float gy = -(up - down) / (2 * map.step);
        float length = std::sqrt(gx * gx + gy * gy + 1);
        v.position[2] = *h;
        if (std::isfinite(length)) {
          v.normal[0] = gx / length;
          v.normal[1] = gy / length;
          v.normal[2] = 1 / length;
        } else {
          // A step so small that a slope, or its square, passes the float range: the
          // same normal in double, where the steepest slope a 16-bit height over the
          // least step makes still squares to a number.
          const double dx = -(double(right) - left) / (2 * double(map.step));
          const double dy = -(double(up) - down) / (2 * double(map.step));
          const double d = std::sqrt(dx * dx + dy * dy + 1);
          v.normal[0] = float(dx / d);
          v.normal[1] = float(dy / d);
          v.normal[2] = float(1 / d);
        }
        v.water = 0;
      } else {
        v.position[2] = base;
        v.normal[2] = 1;
        v.water = 1;
      }
      mesh.vertices.push_back(v);
    }
  }

  for (uint32_t r = 0; r + 1 < rows; ++r) {
    for (uint32_t c = 0; c + 1 < cols; ++c) {
      uint32_t a = r * cols + c;
      mesh.indices.insert(mesh.indices.end(),
                          {a, a + cols, a + 1, a + 1, a + cols, a + cols + 1});
    }
  }

  constexpr float reach = 400000;
  const float x0 = map.origin_x;
  const float y0 = map.origin_y;
  const float x1 = map.origin_x + float(cols - 1) * map.step;
  const float y1 = map.origin_y + float(rows - 1) * map.step;
  const float planes[4][4] = {
      {x0 - reach, x1 + reach, y0 - reach, y0},  // south
      {x0 - reach, x1 + reach, y1, y1 + reach},  // north
      {x0 - reach, x0, y0, y1},                  // west
      {x1, x1 + reach, y0, y1},                  // east
  };
  for (const auto& p : planes) {
    auto w = static_cast<uint32_t>(mesh.vertices.size());
    const float corners[4][2] = {{p[0], p[2]}, {p[1], p[2]}, {p[0], p[3]}, {p[1], p[3]}};
    for (const auto& xy : corners) {
      mesh.vertices.push_back(TerrainVertex{{xy[0], xy[1], base}, {0, 0, 1}, 1, 0});
    }
    mesh.indices.insert(mesh.indices.end(), {w, w + 2, w + 1, w + 1, w + 2, w + 3});
  }
  return mesh;
}

std::vector<uint8_t> terrain_mesh_buffers(std::span<const TerrainVertex> vertices) {
  std::vector<uint8_t> bytes(vertices.size() * sizeof(TerrainVertex));
  // The vertex record is eight packed little-endian f32, the GPU layout itself.
  static_assert(std::endian::native == std::endian::little);
  if (!bytes.empty()) std::memcpy(bytes.data(), vertices.data(), bytes.size());
  return bytes;
}

void sample_height_profile(const HeightMap& map, const std::optional<Segment2>& segment,
                           std::vector<Vec3>& points) {
  if (!segment) return;
  const float base = map.base;
  for (float t : {0.25f, 0.5f, 0.75f}) {
    float x = segment->x0 + t * (segment->x1 - segment->x0);
    float y = segment->y0 + t * (segment->y1 - segment->y0);
    points.push_back({x, y, sample_height(map, x, y, base).value_or(base)});
  }
}

}  // namespace tavorin::world
