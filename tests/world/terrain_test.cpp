/*
 * Tests the way from the bytes of a height map file to heights, samples and a drawable mesh. Files
 * are built by the fixtures, sometimes damaged on purpose, and go through load_height_map, which
 * returns either a map or an exact error text. The sampling, mesh and profile tests mostly skip
 * the file and build a one-cell map by hand, small enough for the expected numbers to be worked
 * out on paper. Missing heights run through all of this: they load as empty optionals, and the
 * mesh puts them at the map's base level.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fixtures/height_map.hpp"
#include "world/terrain.hpp"

using namespace tavorin;
using namespace tavorin::world;

namespace {

// A header alone; its size fields may promise far more than follows.
std::vector<uint8_t> header(float step, uint32_t columns, uint32_t rows) {
  // Starts from a valid file so that the magic and a zero origin are in place, cuts it to the 24
  // header bytes, then overwrites the step at 12, the columns at 16 and the rows at 20. The
  // origin's x and y sit at 4 and 8, which the tests below patch themselves.
  auto bytes = fixtures::height_map_file({});
  bytes.resize(24);
  std::memcpy(bytes.data() + 12, &step, 4);
  std::memcpy(bytes.data() + 16, &columns, 4);
  std::memcpy(bytes.data() + 20, &rows, 4);
  return bytes;
}

TEST(LoadHeightMap, RefusesDamagedFilesWithTheirText) {
  // Four entries of 4 bytes after the 24-byte header make 40 bytes, the size the messages below
  // quote.
  auto good = fixtures::height_map_file({});  // 2 x 2
  auto with_extra = good;
  with_extra.push_back(0);
  auto bad_magic = good;
  bad_magic[3] = '2';
  auto missing_heights = good;
  // Drops exactly one entry, leaving 36 bytes.
  missing_heights.resize(36);

  auto nan_step = header(0, 2, 2);
  const float nan = std::nanf("");
  // Replaces the step of 0 given to header, so the message must report NaN.
  std::memcpy(nan_step.data() + 12, &nan, 4);
  // A non-finite origin or step would put the camera at NaN and NaN into "stats".
  auto nan_origin = header(1, 2, 2);
  std::memcpy(nan_origin.data() + 4, &nan, 4);
  auto infinite_origin = header(1, 2, 2);
  const float inf = std::numeric_limits<float>::infinity();
  std::memcpy(infinite_origin.data() + 8, &inf, 4);

  // The rows also fix the order of the checks: magic and header length first, then step, grid and
  // origin, and the file size last. A header alone with step 0 is also 16 bytes short of its
  // promise, yet the step is what gets reported.
  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* error;
  } table[] = {
      {"23 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 23), "not a height map (no THM1 header)"},
      {"bad magic", bad_magic, "not a height map (no THM1 header)"},
      {"empty", {}, "not a height map (no THM1 header)"},
      {"step 0 before size", header(0, 2, 2), "bad height map header: step 0, 2 x 2"},
      {"negative step", header(-1.5f, 2, 2), "bad height map header: step -1.5, 2 x 2"},
      {"NaN step", nan_step, "bad height map header: step NaN, 2 x 2"},
      {"infinite step", header(std::numeric_limits<float>::infinity(), 2, 2), "bad height map header: step inf, 2 x 2"},
      {"NaN origin x", nan_origin, "bad height map header: origin NaN, 0"},
      {"infinite origin y", infinite_origin, "bad height map header: origin 0, inf"},
      {"one column", header(1, 1, 5), "bad height map header: step 1, 1 x 5"},
      {"no rows", header(0.25f, 3, 0), "bad height map header: step 0.25, 3 x 0"},
      {"one byte too many", with_extra, "height map is 41 bytes, its header says 40"},
      {"missing heights", missing_heights, "height map is 36 bytes, its header says 40"},
      // 24 + 4 x (2^32 - 1)^2 overflows 64 bits; the count must not wrap to a small number.
      {"overflowing header", header(1, 0xFFFFFFFFu, 0xFFFFFFFFu),
       "height map is 24 bytes, its header says 73786976260478468124"},
      // 4 x 2^31 x 2^31 + 24 wraps to exactly 24 in 64-bit arithmetic.
      {"header that wraps to 24", header(1, 0x80000000u, 0x80000000u),
       "height map is 24 bytes, its header says 18446744073709551640"},
  };
  for (const auto& row : table) {
    auto map = load_height_map(row.bytes);
    // Has to stop the test here, because the next line reads the error, which exists only when
    // loading failed.
    ASSERT_FALSE(map) << row.label;
    EXPECT_EQ(map.error(), row.error) << row.label;
  }
}

// The reach is inclusive and holds for both ends of both axes. With origin -1048576, step 8192 and
// 257 points, the far edge is -1048576 + 8192 x 256 = 1048576, which still loads; a step of 4097
// from 0 ends at 1048832 and does not. In the last row the edge is about 4.68e38, above the
// largest float, so the printed number requires wider arithmetic than float.
TEST(LoadHeightMap, RefusesAGridThatReachesPastTheIsland) {
  // Origin and step are each finite; the far edge, origin + step x (points - 1), is
  // what leaves the island (or the float range).
  const std::string beyond = ", beyond the island's reach of 1048576 units";
  const struct {
    const char* label;
    float origin_x, origin_y, step;
    uint32_t columns, rows;
    std::string error;  // empty: loads
  } table[] = {
      {"edge exactly on the reach", -1048576, 0, 8192, 257, 2, ""},
      {"centred, reaching both ways", -524288, -524288, 4096, 257, 257, ""},
      {"edge one step past the reach", 0, 0, 4097, 257, 2, "height map covers x 0 to 1048832, y 0 to 4097" + beyond},
      {"rows past the reach", 0, -1048576, 8193, 2, 257,
       "height map covers x 0 to 8193, y -1048576 to 1048832" + beyond},
      {"origin past the reach", -1048577, 0, 1, 2, 2, "height map covers x -1048577 to -1048576, y 0 to 1" + beyond},
      // The digits are those of the floats written out in full.
      {"far origin, large step", 3e38f, 3e38f, 1e37f, 257, 257,
       "height map covers x 300000000549775575777803994281145270272 to 2859999983606623578519949626603183538176, "
       "y 300000000549775575777803994281145270272 to 2859999983606623578519949626603183538176" + beyond},
      {"far negative origin, edge past the float range", -3e38f, -3e38f, 3e36f, 257, 257,
       "height map covers x -300000000549775575777803994281145270272 to 468000010593206507966176034573267238912, "
       "y -300000000549775575777803994281145270272 to 468000010593206507966176034573267238912" + beyond},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.label);
    // Complete files are written, not bare headers, so that the size check passes and the reach is
    // what decides.
    fixtures::HeightMapSpec spec;
    spec.origin_x = row.origin_x;
    spec.origin_y = row.origin_y;
    spec.step = row.step;
    spec.columns = row.columns;
    spec.rows = row.rows;
    auto map = load_height_map(fixtures::height_map_file(spec));
    if (row.error.empty()) {
      // The error text is evaluated only if the expectation fails, so reading it here does no harm
      // to a map that loaded.
      EXPECT_TRUE(map) << map.error();
      continue;
    }
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error(), row.error);
  }
}

TEST(LoadHeightMap, RefusesAGridWhoseGroundWouldNotFitOneBuffer) {
  // The grid whose mesh just fits, and one more row: 2^23 vertices fill the 256 MiB buffer.
  const uint32_t columns = 4096;
  // The 16 are the vertices of the four outer planes. (8388608 - 16) / 4096 rounds down to 2047
  // rows, which need 8384528 vertices; 2048 rows need 8388608 + 16 = 8388624 and pass the limit by
  // exactly those planes.
  const uint32_t fitting_rows = uint32_t((terrain_vertex_limit - 16) / columns);
  for (const uint32_t rows : {fitting_rows, fitting_rows + 1}) {
    fixtures::HeightMapSpec spec;
    spec.columns = columns;
    spec.rows = rows;
    auto map = load_height_map(fixtures::height_map_file(spec));
    if (rows == fitting_rows) {
      EXPECT_TRUE(map) << map.error();
      continue;
    }
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error(), "height map grid 4096 x 2048 is too large: its ground would take 8388624 vertices, at "
                           "most 8388608");
  }
}

TEST(LoadHeightMap, DecodesEntries) {
  fixtures::HeightMapSpec spec;
  spec.origin_x = -100;
  spec.origin_y = 50;
  spec.step = 25;
  spec.columns = 3;
  spec.rows = 2;
  // One missing point, one at the top of the int16 range, and a plain slope elsewhere. Columns run
  // fastest, so (1, 0) becomes entry 1 and (2, 1) becomes entry 5.
  spec.height = [](uint32_t c, uint32_t r) -> std::optional<int16_t> {
    if (c == 1 && r == 0) return std::nullopt;
    if (c == 2 && r == 1) return int16_t(32767);
    return int16_t(-120 + int(c) + 10 * int(r));
  };
  auto bytes = fixtures::height_map_file(spec);
  // The last two bytes of an entry are not read, even when they spell the missing marker.
  bytes[24 + 2] = 0x00;
  bytes[24 + 3] = 0x80;
  auto map = load_height_map(bytes);
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->columns, 3u);
  EXPECT_EQ(map->rows, 2u);
  EXPECT_EQ(map->origin_x, -100);
  EXPECT_EQ(map->step, 25);
  ASSERT_EQ(map->heights.size(), 6u);
  // This is the entry whose last two bytes were changed above; it still decodes to its height.
  EXPECT_EQ(map->heights[0], -120.0f);
  EXPECT_FALSE(map->heights[1]);
  EXPECT_EQ(map->heights[5], 32767.0f);
  // The lowest height present. The missing point takes no part in it.
  EXPECT_EQ(map->base, -120);
}

// A single 10 x 10 cell with a at (0, 0), b at (10, 0), c at (0, 10) and d at (10, 10). The origin
// keeps the default of HeightMap.
HeightMap cell(std::optional<float> a, std::optional<float> b, std::optional<float> c,
               std::optional<float> d) {
  HeightMap map;
  map.columns = 2;
  map.rows = 2;
  map.step = 10;
  map.heights = {a, b, c, d};
  // The loader is bypassed, so the base has to be filled in here; the mesh and the profile put
  // missing ground at that level.
  map.base = lowest_base_level(map.heights);
  return map;
}

// The cell is split along the diagonal from b to c. At the centre this gives (10 + 20) / 2 = 15,
// where blending all four corners would give 17.5. At (7.5, 5), in the upper triangle, it is 40 +
// 0.25 x (20 - 40) + 0.5 x (10 - 40) = 20.
TEST(SampleHeight, InterpolatesInsideTheTwoTriangles) {
  const auto full = cell(0, 10, 20, 40);
  // Only d is present. At (2.5, 2.5) d has no weight, so there is no height; at (7.5, 7.5) d
  // weighs one half and b and c take the fallback, giving 20 + 2 + 2 = 24.
  const auto corner_only = cell(std::nullopt, std::nullopt, std::nullopt, 40);
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* label;
    // The last row binds this reference to a temporary. Brace initialisation of an aggregate
    // extends the temporary's life to that of the table, so it is still valid in the loop; adding
    // a constructor to the struct would end that.
    const HeightMap& map;
    float x, y, fallback;
    std::optional<float> expected;
  } table[] = {
      {"centre is in the lower triangle", full, 5, 5, 0, 15},
      {"upper triangle", full, 7.5f, 5, 0, 20},
      {"corner", full, 0, 0, 0, 0},
      {"last column and row belong to the last cell", full, 10, 10, 0, 40},
      {"a hair outside", full, 10.001f, 5, 0, std::nullopt},
      {"negative side", full, -0.001f, 5, 0, std::nullopt},
      {"not finite", full, std::nanf(""), 5, 0, std::nullopt},
      {"infinite", full, inf, 5, 0, std::nullopt},
      {"non-finite fallback", full, 5, 5, inf, std::nullopt},
      {"weighted corners all missing", corner_only, 2.5f, 2.5f, 0, std::nullopt},
      {"missing corners take the fallback", corner_only, 7.5f, 7.5f, 8, 0.5f * 40 + 0.25f * 8 + 0.25f * 8},
      {"on a missing corner", cell(std::nullopt, 10, 20, 40), 0, 0, 5, std::nullopt},
  };
  for (const auto& row : table) {
    auto h = sample_height(row.map, row.x, row.y, row.fallback);
    // Presence is compared first, so that dereferencing the expected value below is valid whenever
    // a height came back.
    ASSERT_EQ(h.has_value(), row.expected.has_value()) << row.label;
    if (h) {
      EXPECT_FLOAT_EQ(*h, *row.expected) << row.label;
    }
  }
}

TEST(TerrainMesh, HasTheGridAndTheOuterPlane) {
  auto map = cell(-120, 10, std::nullopt, 40);
  auto mesh = build_terrain_mesh(map);
  // Four grid points plus four planes of four corners. The indices are six for the one cell and
  // six for each plane.
  ASSERT_EQ(mesh.vertices.size(), 4u + 16u);
  ASSERT_EQ(mesh.indices.size(), 6u + 24u);
  // The two triangles share the edge from 1 to 2, the same diagonal that sample_height
  // interpolates across, so the drawn ground and the sampled height agree.
  EXPECT_EQ(std::vector<uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 6),
            (std::vector<uint32_t>{0, 2, 1, 1, 2, 3}));
  // A missing height lies at the base level as water.
  EXPECT_EQ(mesh.vertices[2].position[2], -120);
  EXPECT_EQ(mesh.vertices[2].water, 1);
  EXPECT_EQ(mesh.vertices[0].water, 0);
  // Normal at (0, 0): right (10) - left (itself, -120), over 2 x step.
  float gx = -(10.0f - -120.0f) / 20.0f;
  float gy = -(-120.0f - -120.0f) / 20.0f;  // up is missing: base level
  // Here gx is -130 / 20 = -6.5 and gy is 0, so the length is the root of 43.25, about 6.58. At
  // the border the missing neighbour is replaced by the point itself, but the divisor stays two
  // steps.
  float length = std::sqrt(gx * gx + gy * gy + 1);
  EXPECT_FLOAT_EQ(mesh.vertices[0].normal[0], gx / length);
  EXPECT_FLOAT_EQ(mesh.vertices[0].normal[2], 1 / length);
  // South plane: reaches 400000 beyond the grid, at the base level.
  const auto& south = mesh.vertices[4];
  EXPECT_EQ(south.position[0], -400000);
  EXPECT_EQ(south.position[1], -400000);
  EXPECT_EQ(south.position[2], -120);
  // The grid ends at x 10, hence 10 + 400000. The plane's far side is at y 0, where it meets the
  // grid's first row.
  EXPECT_EQ(mesh.vertices[7].position[0], 400010);
  EXPECT_EQ(mesh.vertices[7].position[1], 0);
  EXPECT_EQ(std::vector<uint32_t>(mesh.indices.begin() + 6, mesh.indices.begin() + 12),
            (std::vector<uint32_t>{4, 6, 5, 5, 6, 7}));
  // East plane last.
  EXPECT_EQ(mesh.vertices[16].position[0], 10);
  // The east plane starts at the grid's last column and ends at y 10, the grid's last row; beyond
  // the south edge, the wider south plane already covers that side.
  EXPECT_EQ(mesh.vertices[19].position[0], 400010);
  EXPECT_EQ(mesh.vertices[19].position[1], 10);

  auto bytes = terrain_mesh_buffers(mesh.vertices);
  ASSERT_EQ(bytes.size(), 20u * 32u);
  float z;
  // Vertices are 32 bytes apart with the position first, so the z of vertex 2 lies at 64 + 8. It
  // is the missing point, expected at the base level.
  std::memcpy(&z, bytes.data() + 2 * 32 + 8, 4);
  EXPECT_EQ(z, -120);
}

TEST(TerrainMesh, NormalsStayUnitVectorsOverTheSmallestSteps) {
  // Steep slopes over a tiny step: the slope, or its square, passes the float range.
  for (const float step : {1e-20f, 6e-39f, std::numeric_limits<float>::denorm_min()}) {
    SCOPED_TRACE(step);
    fixtures::HeightMapSpec spec;
    spec.step = step;
    spec.columns = 3;
    // Puts a jump next to the first column. Over a step of 1e-20 a difference of 32767 across two
    // steps gives a slope near 1.6e24, whose square no longer fits a float; over 6e-39 the slope
    // itself does not fit.
    spec.height = [](uint32_t c, uint32_t r) { return std::optional<int16_t>(int16_t(c == 0 ? -32767 : 32767 * r)); };
    auto map = load_height_map(fixtures::height_map_file(spec));
    ASSERT_TRUE(map) << map.error();
    for (const TerrainVertex& v : build_terrain_mesh(*map).vertices) {
      const float length = std::sqrt(v.normal[0] * v.normal[0] + v.normal[1] * v.normal[1] + v.normal[2] * v.normal[2]);
      // A NaN normal fails here too, since a comparison with NaN does not hold.
      EXPECT_NEAR(length, 1.0f, 1e-5f);
    }
  }
}

TEST(TerrainMesh, IsEmptyForAMapWithoutAGrid) {
  // A default map has no columns: no mesh, and no reservation for (0 - 1) x (0 - 1) cells.
  EXPECT_TRUE(build_terrain_mesh(HeightMap{}).vertices.empty());
  auto short_heights = cell(0, 1, 2, 3);
  // Three heights for a 2 x 2 grid. A count that disagrees with columns x rows gives an empty
  // mesh, not reads past the end of the heights.
  short_heights.heights.pop_back();
  auto mesh = build_terrain_mesh(short_heights);
  EXPECT_TRUE(mesh.vertices.empty() && mesh.indices.empty());
}

// The points lie at one, two and three quarters of the segment. From (0, 0) to (8, 0) that is x 2,
// 4 and 6, and with b at 10 the ground rises by 1 per unit, so the heights equal x.
TEST(HeightProfile, SamplesThreePointsAlongTheSegment) {
  auto map = cell(0, 10, 20, std::nullopt);
  std::vector<Vec3> points;
  sample_height_profile(map, std::nullopt, points);
  EXPECT_TRUE(points.empty());
  sample_height_profile(map, Segment2{0, 0, 8, 0}, points);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_FLOAT_EQ(points[0][0], 2);
  EXPECT_FLOAT_EQ(points[0][2], 2);
  EXPECT_FLOAT_EQ(points[2][2], 6);
  // Emptied so that the count of three below speaks for the next call alone.
  points.clear();
  sample_height_profile(map, Segment2{-100, -100, -60, -60}, points);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1][2], 0) << "off the grid: the base level";
}

}  // namespace
