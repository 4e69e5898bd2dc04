// The island shape of an offline match: heights, land points, centre and radius.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "fixtures/match_island.hpp"
#include "player/island.hpp"

using namespace tavorin;
using namespace tavorin::player;

TEST(IslandShape, TerrainRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<std::optional<float>> heights;
    float low, high;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{std::nullopt, std::nullopt}, 0, 0},
      {{5.0f, 20.0f}, 0, 20},
      {{-30.0f, 10.0f, std::nullopt}, -30, 10},
      {{-30.0f, -40.0f}, -40, -30},
      {{nan, 7.0f}, 0, 7},
      {{nan}, 0, 0},
  };
  for (const Case& c : cases) {
    const TerrainRange r = terrain_range(c.heights);
    EXPECT_EQ(r.low, c.low);
    EXPECT_EQ(r.high, c.high);
  }
}

TEST(IslandShape, IslandLandCentreAndRadius) {
  const world::HeightMap map = fixtures::match_island();
  const TerrainRange range = terrain_range(map.heights);
  const std::vector<Vec2> land = land_points(map, range.low);
  ASSERT_FALSE(land.empty());
  EXPECT_LT(land.size(), size_t(65) * 65);
  // Row by row: the first point is on the lowest row with land, the y values never fall.
  for (size_t i = 1; i < land.size(); ++i) ASSERT_LE(land[i - 1][1], land[i][1]);
  const Vec2 center = island_center(map, land);
  EXPECT_NEAR(center[0], 0, 1);  // the disc is symmetric
  EXPECT_NEAR(center[1], 0, 1);
  // Land reaches 0.9 of the half width (16000): 97% of it lies within about 14200.
  const float radius = island_radius(center, land);
  EXPECT_GT(radius, 13000);
  EXPECT_LT(radius, 14500);
  size_t inside = 0;
  for (const Vec2& p : land) inside += std::hypot(p[0] - center[0], p[1] - center[1]) <= radius;
  EXPECT_GE(double(inside) / double(land.size()), 0.96);
}

TEST(IslandShape, NoLandGivesTheGridMiddleAndRadius2000) {
  world::HeightMap map = fixtures::sea_only(9, 500);
  map.origin_x = 1000;  // off-centre, so the middle is not (0, 0)
  map.origin_y = -500;
  const std::vector<Vec2> land = land_points(map, 0);
  EXPECT_TRUE(land.empty());
  const Vec2 center = island_center(map, land);
  EXPECT_EQ(center[0], 1000 + 8 * 500 * 0.5f);
  EXPECT_EQ(center[1], -500 + 8 * 500 * 0.5f);
  EXPECT_EQ(island_radius(center, land), 2000);
  EXPECT_FALSE(nearest_land_point(land, center));
}

TEST(IslandShape, SmallIslandRadiusIsAtLeast2000) {
  const std::vector<Vec2> land = {{0, 0}, {100, 0}, {0, 100}};
  EXPECT_EQ(island_radius({0, 0}, land), 2000);
}

TEST(IslandShape, NearestLandPointKeepsTheEarlierOfEquals) {
  const std::vector<Vec2> land = {{10, 0}, {-10, 0}, {0, 20}};
  EXPECT_EQ(*nearest_land_point(land, {0, 0}), (Vec2{10, 0}));
  EXPECT_EQ(*nearest_land_point(land, {0, 15}), (Vec2{0, 20}));
}
