// The storm's phases and circles, and the bus route.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures/match_island.hpp"
#include "match/island.hpp"
#include "match/random.hpp"
#include "match/storm.hpp"

using namespace tavorin;
using namespace tavorin::match;

namespace {

// Seven circles with different centres, so interpolation shows.
StormSchedule storm_test_schedule(float time) {
  StormSchedule s;
  const float radii[] = {10000, 4200, 2100, 1050, 420, 147, 0};
  for (size_t k = 0; k < 7; ++k) s.circles[k] = {float(k) * 100, float(k) * -50, radii[k]};
  s.storm_time = time;
  return s;
}

}  // namespace

TEST(StormState, PhasesOverStormTime) {
  struct Case {
    float time;
    uint32_t phase;
    bool shrinking;
    float p;  // fraction of the phase's shrink done
    float ends_in;
    float damage;
  };
  const Case cases[] = {
      {0, 0, false, 0, 60, 1},     {30, 0, false, 0, 30, 1},
      {60, 0, true, 0, 45, 1},     {82.5f, 0, true, 0.5f, 22.5f, 1},
      {105, 1, false, 0, 45, 1},   {235, 2, true, 1.0f / 6, 25, 2},
      {280, 3, false, 0, 10, 2},   {300, 3, true, 0.4f, 15, 5},
      {359.5f, 4, true, 0.975f, 0.5f, 8},
  };
  for (const Case& c : cases) {
    const StormSchedule s = storm_test_schedule(c.time);
    const protocol::StormView v = storm_state_at(s);
    const StormSchedule::Circle& from = s.circles[c.phase];
    const StormSchedule::Circle& to = s.circles[c.phase + 1];
    SCOPED_TRACE(c.time);
    EXPECT_EQ(v.phase, c.phase);
    EXPECT_EQ(v.shrinking, c.shrinking);
    EXPECT_NEAR(v.ends_in, c.ends_in, 1e-4);
    EXPECT_EQ(v.damage, c.damage);
    EXPECT_NEAR(v.radius, from.radius + (to.radius - from.radius) * c.p, 0.05);
    EXPECT_NEAR(v.center[0], from.x + (to.x - from.x) * c.p, 0.01);
    EXPECT_NEAR(v.center[1], from.y + (to.y - from.y) * c.p, 0.01);
    EXPECT_EQ(v.next_center, (protocol::Vec2{to.x, to.y}));
    EXPECT_EQ(v.next_radius, to.radius);
  }
}

TEST(StormState, FinalFrom400On) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float t : {400.0f, 401.0f, 1e9f, std::numeric_limits<float>::infinity(), nan}) {
    const StormSchedule s = storm_test_schedule(t);
    const protocol::StormView v = storm_state_at(s);
    EXPECT_EQ(v.phase, 6u);
    EXPECT_EQ(v.radius, 0);
    EXPECT_EQ(v.next_radius, 0);
    EXPECT_EQ(v.center, (protocol::Vec2{600, -300}));
    EXPECT_EQ(v.next_center, v.center);
    EXPECT_FALSE(v.shrinking);
    EXPECT_EQ(v.ends_in, 0);
    EXPECT_EQ(v.damage, 10);
  }
}

TEST(StormState, PhaseWithoutShrinkTimeDoesNotDivideByZero) {
  StormPhases phases = storm_phases;
  phases[0].shrink = 0;  // phase 0 lasts its 60 s wait only
  StormSchedule s = storm_test_schedule(59.0f);
  EXPECT_EQ(storm_state_with(s, phases).radius, 10000);
  s.storm_time = 60.0f;  // phase 1 starts at once
  const protocol::StormView v = storm_state_with(s, phases);
  EXPECT_EQ(v.phase, 1u);
  EXPECT_TRUE(std::isfinite(v.radius));
  phases[1].wait = 0;
  phases[1].shrink = 0;
  phases[2].wait = 10;
  s.storm_time = 60.0f;
  const protocol::StormView skipped = storm_state_with(s, phases);
  EXPECT_EQ(skipped.phase, 2u);  // an empty phase is passed over
  EXPECT_TRUE(std::isfinite(skipped.center[0]));
}

TEST(StormCircles, EachInsideTheLastOverLand) {
  const world::HeightMap map = fixtures::match_island();
  const TerrainRange range = terrain_range(map.heights);
  const auto land = land_points(map, range.low);
  const Vec2 center = island_center(map, land);
  const float radius = island_radius(center, land);
  uint64_t rng = seeded_rng(42);
  const StormSchedule s = place_storm_circles(map, range.low, center, radius, rng);
  EXPECT_EQ(s.storm_time, 0);
  EXPECT_EQ(s.circles[0], (StormSchedule::Circle{center[0], center[1], radius * 1.1f}));
  const float fractions[] = {0.42f, 0.21f, 0.105f, 0.042f, 0.0147f, 0.0f};
  for (size_t k = 1; k < 7; ++k) {
    const StormSchedule::Circle& a = s.circles[k - 1];
    const StormSchedule::Circle& b = s.circles[k];
    EXPECT_NEAR(b.radius, s.circles[0].radius * fractions[k - 1], s.circles[0].radius * 1e-5);
    EXPECT_LE(std::hypot(b.x - a.x, b.y - a.y), (a.radius - b.radius) * 0.8f + 0.01f);
    EXPECT_TRUE(has_land(map, range.low, b.x, b.y)) << k;
  }
  EXPECT_NE(rng, seeded_rng(42));
}

TEST(StormCircles, NoLandKeepsTheCentre) {
  const world::HeightMap map = fixtures::sea_only();
  uint64_t rng = 7;
  const StormSchedule s = place_storm_circles(map, 0, {0, 0}, 2000, rng);
  for (const StormSchedule::Circle& c : s.circles) {
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
  }
  // 40 tries of two draws for each of the six phases.
  uint64_t expected = 7;
  for (int i = 0; i < 6 * 40 * 2; ++i) draw(expected);
  EXPECT_EQ(rng, expected);
}

TEST(BusRoute, CrossesTheIslandAndStopsOverSolidLand) {
  const world::HeightMap map = fixtures::match_island();
  const TerrainRange range = terrain_range(map.heights);
  const auto land = land_points(map, range.low);
  const Vec2 center = island_center(map, land);
  const float radius = island_radius(center, land);
  for (uint64_t seed : {1u, 2u, 3u, 99u}) {
    uint64_t rng = seed;
    const BusRoute route = choose_bus_route(map, range, center, radius, land, rng);
    uint64_t two = seed;
    draw(two);
    draw(two);
    EXPECT_EQ(rng, two);  // exactly two draws
    EXPECT_EQ(route.from[2], range.high + 9000);
    EXPECT_EQ(route.to[2], range.high + 9000);
    // The start lies 0.85 R from the line's middle, which is at most 0.2125 R aside.
    const float start_distance = std::hypot(route.from[0] - center[0], route.from[1] - center[1]);
    EXPECT_GE(start_distance, 0.85f * radius - 1);
    EXPECT_LE(start_distance, std::hypot(0.85f, 0.2125f) * radius + 1);
    // The end is over land with land a probe's length around it.
    const float x = route.to[0];
    const float y = route.to[1];
    for (auto [dx, dy] : {std::pair{0.f, 0.f}, {1500.f, 0.f}, {-1500.f, 0.f}, {0.f, 1500.f}, {0.f, -1500.f}}) {
      EXPECT_TRUE(has_land(map, range.low, x + dx, y + dy)) << seed;
    }
    EXPECT_GT(bus_route_length(route.from, route.to), radius * 0.5f);
  }
}

TEST(BusRoute, NoLandEndsAtTheFarEnd) {
  const world::HeightMap map = fixtures::sea_only();
  uint64_t rng = 5;
  uint64_t copy = 5;
  const float a = draw_unit(copy) * 6.28318530717958647692f;
  const float offset = (draw_unit(copy) * 0.5f - 0.25f) * 0.85f * 2000;
  const BusRoute route = choose_bus_route(map, {}, {0, 0}, 2000, {}, rng);
  const float mx = offset * -std::sin(a);
  const float my = offset * std::cos(a);
  EXPECT_NEAR(route.to[0], mx + 1700 * std::cos(a), 0.01);
  EXPECT_NEAR(route.to[1], my + 1700 * std::sin(a), 0.01);
  EXPECT_NEAR(route.from[0], mx - 1700 * std::cos(a), 0.01);
  EXPECT_EQ(route.from[2], 9000);
}

TEST(BusRoute, PositionLengthAndHeading) {
  const Vec3f from{0, 0, 9000};
  const Vec3f to{40000, 0, 9000};
  EXPECT_EQ(bus_route_length(from, to), 40000);
  EXPECT_EQ(bus_heading(from, to), 0);
  EXPECT_NEAR(bus_heading(from, {0, 10, 9000}), 90, 1e-4);
  EXPECT_EQ(bus_position(from, to, 0.25f), (Vec3f{10000, 0, 9000}));
  EXPECT_EQ(bus_position(from, to, 2.0f), to);
  EXPECT_EQ(bus_position(from, to, -1.0f), from);
}
