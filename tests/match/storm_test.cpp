// The storm's phases and circles, and the bus route.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures/match_island.hpp"
#include "match/random.hpp"
#include "match/storm.hpp"
#include "player/island.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;

namespace {

// Seven circles with different centres, so interpolation shows.
StormSchedule storm_test_schedule(float time) {
  StormSchedule s;
  const float radii[] = {10000, 4200, 2100, 1050, 420, 147, 0};
  // Circle k is centred at (100k, -50k), so the last one, k = 6, lies at (600, -300) with radius
  // 0.
  for (size_t k = 0; k < 7; ++k) s.circles[k] = {float(k) * 100, float(k) * -50, radii[k]};
  s.storm_time = time;
  return s;
}

// The test island with what the match derives from it.
struct IslandFacts {
  // The fields build on one another, so they are declared in the order they are worked out.
  world::HeightMap map;
  TerrainRange range;
  std::vector<Vec2> land;
  Vec2 center;
  float radius;
};

IslandFacts island_facts() {
  IslandFacts f{fixtures::match_island(), {}, {}, {}, 0};
  // The order is fixed: the lowest height decides what counts as land, the land gives the centre,
  // and centre and land together give the radius.
  f.range = terrain_range(f.map.heights);
  f.land = land_points(f.map, f.range.low);
  f.center = island_center(f.map, f.land);
  f.radius = island_radius(f.center, f.land);
  return f;
}

}  // namespace

TEST(StormState, PhasesOverStormTime) {
  // `phase` is also the index of the circle being left; the one being approached follows it.
  struct Case {
    float time;
    uint32_t phase;
    bool shrinking;
    float p;  // fraction of the phase's shrink done
    float ends_in;
    float damage;
  };
  // Phase 0 waits 60 s and shrinks for 45. At 82.5 s, 22.5 of the 45 are done, so p is 0.5 and
  // 22.5 s remain. At 105 s phase 1 has already begun: a boundary belongs to the later phase.
  // Phase 3 does 2 damage while it waits at 280 s and 5 once it shrinks at 300 s.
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
    // Phase 4 is the highest in the table, so the index stays within the seven circles.
    const StormSchedule::Circle& to = s.circles[c.phase + 1];
    SCOPED_TRACE(c.time);
    EXPECT_EQ(v.phase, c.phase);
    EXPECT_EQ(v.shrinking, c.shrinking);
    EXPECT_NEAR(v.ends_in, c.ends_in, 1e-4);
    EXPECT_EQ(v.damage, c.damage);
    // Radius and centre move by the same fraction. At 82.5 s the radius is halfway from 10000 to
    // 4200, 7100, and the centre is at (50, -25).
    EXPECT_NEAR(v.radius, from.radius + (to.radius - from.radius) * c.p, 0.05);
    EXPECT_NEAR(v.center[0], from.x + (to.x - from.x) * c.p, 0.01);
    EXPECT_NEAR(v.center[1], from.y + (to.y - from.y) * c.p, 0.01);
    EXPECT_EQ(v.next_center, (protocol::Vec2{to.x, to.y}));
    EXPECT_EQ(v.next_radius, to.radius);
  }
}

TEST(StormState, FinalFrom400On) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Infinity and NaN count as the final phase too, so a broken clock still gives a finite circle.
  for (float t : {400.0f, 401.0f, 1e9f, std::numeric_limits<float>::infinity(), nan}) {
    const StormSchedule s = storm_test_schedule(t);
    const protocol::StormView v = storm_state_at(s);
    EXPECT_EQ(v.phase, 6u);
    EXPECT_EQ(v.radius, 0);
    EXPECT_EQ(v.next_radius, 0);
    EXPECT_EQ(v.center, (protocol::Vec2{600, -300}));
    // No circle follows the seventh, so it is its own successor and nothing is read past the end
    // of the array.
    EXPECT_EQ(v.next_center, v.center);
    EXPECT_FALSE(v.shrinking);
    EXPECT_EQ(v.ends_in, 0);
    EXPECT_EQ(v.damage, 10);
  }
}

TEST(StormState, PhaseWithoutShrinkTimeDoesNotDivideByZero) {
  // A copy, so the edits below do not reach the table that other tests use.
  StormPhases phases = storm_phases;
  phases[0].shrink = 0;  // phase 0 lasts its 60 s wait only
  StormSchedule s = storm_test_schedule(59.0f);
  EXPECT_EQ(storm_state_with(s, phases).radius, 10000);
  // Phase 0 now ends at 60 s, the moment its shrink of 0 s would start. The fraction done would be
  // 0 divided by 0, so that shrink must be skipped.
  s.storm_time = 60.0f;  // phase 1 starts at once
  const protocol::StormView v = storm_state_with(s, phases);
  EXPECT_EQ(v.phase, 1u);
  EXPECT_TRUE(std::isfinite(v.radius));
  phases[1].wait = 0;
  phases[1].shrink = 0;
  // Phases 0 and 1 now both end at 60 s, and phase 2 waits from 60 to 70.
  phases[2].wait = 10;
  s.storm_time = 60.0f;
  const protocol::StormView skipped = storm_state_with(s, phases);
  EXPECT_EQ(skipped.phase, 2u);  // an empty phase is passed over
  EXPECT_TRUE(std::isfinite(skipped.center[0]));
}

TEST(StormCircles, EachInsideTheLastOverLand) {
  const IslandFacts island = island_facts();
  const world::HeightMap& map = island.map;
  const TerrainRange range = island.range;
  const Vec2 center = island.center;
  const float radius = island.radius;
  // The generator is passed by reference and moves on with each draw, which the last check
  // confirms.
  uint64_t rng = seeded_rng(42);
  const StormSchedule s = place_storm_circles(map, range.low, center, radius, rng);
  EXPECT_EQ(s.storm_time, 0);
  EXPECT_EQ(s.circles[0], (StormSchedule::Circle{center[0], center[1], radius * 1.1f}));
  // Shares of the first circle's radius, not of the circle before: 0.21 is half of 0.42.
  const float fractions[] = {0.42f, 0.21f, 0.105f, 0.042f, 0.0147f, 0.0f};
  for (size_t k = 1; k < 7; ++k) {
    const StormSchedule::Circle& a = s.circles[k - 1];
    const StormSchedule::Circle& b = s.circles[k];
    EXPECT_NEAR(b.radius, s.circles[0].radius * fractions[k - 1], s.circles[0].radius * 1e-5);
    // The centre may move by at most 80% of the difference in radius, which keeps the new circle
    // inside the old. From 10000 to 4200 that is 4640, and 4640 + 4200 = 8840 stays below 10000.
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
  // Drawing 480 times by hand must leave the generator in the same state. The count matters
  // because whatever draws next from this generator depends on it.
  for (int i = 0; i < 6 * 40 * 2; ++i) draw(expected);
  EXPECT_EQ(rng, expected);
}

TEST(BusRoute, CrossesTheIslandAndStopsOverSolidLand) {
  const IslandFacts island = island_facts();
  const world::HeightMap& map = island.map;
  const TerrainRange range = island.range;
  const std::vector<Vec2>& land = island.land;
  const Vec2 center = island.center;
  const float radius = island.radius;
  for (uint64_t seed : {1u, 2u, 3u, 99u}) {
    uint64_t rng = seed;
    const BusRoute route = choose_bus_route(map, range, center, radius, land, rng);
    // A second generator with the same seed stands for the expected state: the search for land
    // must use no random numbers, whatever the seed.
    uint64_t two = seed;
    draw(two);
    draw(two);
    EXPECT_EQ(rng, two);  // exactly two draws
    EXPECT_EQ(route.from[2], range.high + 9000);
    EXPECT_EQ(route.to[2], range.high + 9000);
    // The start lies 0.85 R from the line's middle, which is at most 0.2125 R aside.
    const float start_distance = std::hypot(route.from[0] - center[0], route.from[1] - center[1]);
    EXPECT_GE(start_distance, 0.85f * radius - 1);
    // The start and the line's middle form a right angle with the centre, so the farthest start is
    // the hypotenuse, about 0.876 R.
    EXPECT_LE(start_distance, std::hypot(0.85f, 0.2125f) * radius + 1);
    // The end is over land with land a probe's length around it.
    const float x = route.to[0];
    const float y = route.to[1];
    // The end itself and four points 1500 units from it along the axes.
    for (auto [dx, dy] : {std::pair{0.f, 0.f}, {1500.f, 0.f}, {-1500.f, 0.f}, {0.f, 1500.f}, {0.f, -1500.f}}) {
      EXPECT_TRUE(has_land(map, range.low, x + dx, y + dy)) << seed;
    }
    // Stopping early over land must not leave a route too short to jump from.
    EXPECT_GT(bus_route_length(route.from, route.to), radius * 0.5f);
  }
}

TEST(BusRoute, NoLandEndsAtTheFarEnd) {
  const world::HeightMap map = fixtures::sea_only();
  uint64_t rng = 5;
  uint64_t copy = 5;
  // The first draw is the angle and the second the sideways offset. Swapping them would describe
  // another route from the same seed.
  const float a = draw_unit(copy) * 6.28318530717958647692f;
  // With a radius of 2000 the offset lies between -425 and 425.
  const float offset = (draw_unit(copy) * 0.5f - 0.25f) * 0.85f * 2000;
  const BusRoute route = choose_bus_route(map, {}, {0, 0}, 2000, {}, rng);
  // The flight direction is (cos a, sin a), so (-sin a, cos a) is the sideways direction along
  // which the line's middle is moved.
  const float mx = offset * -std::sin(a);
  const float my = offset * std::cos(a);
  // With no land to stop over, the route runs its full 0.85 × 2000 = 1700 units to either side of
  // the middle.
  EXPECT_NEAR(route.to[0], mx + 1700 * std::cos(a), 0.01);
  EXPECT_NEAR(route.to[1], my + 1700 * std::sin(a), 0.01);
  EXPECT_NEAR(route.from[0], mx - 1700 * std::cos(a), 0.01);
  EXPECT_EQ(route.from[2], 9000);
}

TEST(BusRoute, PositionLengthAndHeading) {
  const Vec3 from{0, 0, 9000};
  const Vec3 to{40000, 0, 9000};
  EXPECT_EQ(bus_route_length(from, to), 40000);
  EXPECT_EQ(bus_heading(from, to), 0);
  EXPECT_NEAR(bus_heading(from, {0, 10, 9000}), 90, 1e-4);
  EXPECT_EQ(bus_position(from, to, 0.25f), (Vec3{10000, 0, 9000}));
  // Progress beyond 1 or below 0 is held at the ends of the route.
  EXPECT_EQ(bus_position(from, to, 2.0f), to);
  EXPECT_EQ(bus_position(from, to, -1.0f), from);
}

namespace {

// A match on a level field whose bus flies 40,000 units along +x.
MatchWorld long_route_world(uint32_t bots, float storm_speed = 1) {
  MatchWorld w = build_match_world(fixtures::flat_ground(), std::nullopt, {17, bots, storm_speed});
  // The route chosen at random is replaced by a known one, which makes the arrival times below
  // easy to work out.
  w.bus_from = {-20000, 0, 9000};
  w.bus_to = {20000, 0, 9000};
  return w;
}

}  // namespace

TEST(BusFlight, BoardsAtFiveSecondsAndDropsEveryoneAtTheEnd) {
  MatchWorld w = long_route_world(3);
  w.bot_states[0].jump_fraction = 0.5f;
  w.bot_states[1].jump_fraction = 0.9f;
  w.bot_states[2].jump_fraction = 2.0f;  // never by itself: the end of the route drops it
  PlayerState local = new_player("Me", 100);
  local.phase = MovePhase::warmup;
  local.grounded = 1;
  // -1 stands for "still aboard"; the first time seen off the bus replaces it, and later steps
  // leave it alone.
  std::vector<float> left_at(3, -1);
  float local_left = -1;
  const float dt = 0.25f;
  while (w.match_time < 20) {
    // `fly_bus` goes by the match clock but does not move it, so the clock is advanced first, as a
    // tick would.
    w.match_time += dt;
    fly_bus(w, dt, std::span<PlayerState>(&local, 1));
    if (w.match_time < 5) {
      EXPECT_EQ(w.bus_progress, 0);
      EXPECT_EQ(local.phase, MovePhase::warmup);
      continue;
    }
    for (size_t i = 0; i < 3; ++i) {
      const PlayerState& p = w.bot_states[i].player;
      if (p.phase == MovePhase::bus) {
        EXPECT_EQ(p.pos, bus_position(w.bus_from, w.bus_to, w.bus_progress));
        EXPECT_EQ(p.grounded, 0);
        EXPECT_EQ(p.landing, LandingState::none);
      } else if (left_at[i] < 0) {
        left_at[i] = w.match_time;
        // Leaving the bus leads straight into the skydive. The route points along +x, so a jump to
        // either side gives a yaw of 90 or -90.
        EXPECT_EQ(p.phase, MovePhase::skydive);
        // Out to the left or the right of the route, aiming at land near the bus.
        EXPECT_TRUE(std::abs(p.yaw - 90) < 1e-3 || std::abs(p.yaw + 90) < 1e-3) << p.yaw;
        if (i == 0) {  // over land: its goal lies within 6000 of the bus
          EXPECT_LE(std::hypot(w.bot_states[i].goal[0] - p.pos[0], w.bot_states[i].goal[1] - p.pos[1]),
                    6000.5f);
        }
      }
    }
    if (local.phase != MovePhase::bus && local_left < 0) local_left = w.match_time;
  }
  // 40,000 units at 4000 a second: the route takes 10 s from departure at 5 s.
  EXPECT_NEAR(left_at[0], 10, 0.25f + 1e-4);
  // A fraction of 0.9 is 9 s into the flight: 5 + 9 = 14. The tolerance is one step, since a jump
  // can happen only on a step.
  EXPECT_NEAR(left_at[1], 14, 0.25f + 1e-4);
  // A fraction of 2 is never reached, so this bot leaves at the end of the route, 5 + 10 = 15 s,
  // together with the local player, who has not jumped.
  EXPECT_FLOAT_EQ(left_at[2], 15);
  EXPECT_FLOAT_EQ(local_left, 15);
  EXPECT_EQ(local.phase, MovePhase::skydive);
  EXPECT_EQ(local.pos, w.bus_to);
  EXPECT_EQ(w.bus_progress, 1);
}

TEST(BusFlight, LeavingStopsWhatTheBodyWasDoing) {
  MatchWorld w = long_route_world(0);
  PlayerState local = new_player("Me", 100);
  local.phase = MovePhase::bus;
  local.crouched = 1;
  local.emote_started_at = 1.0f;
  local.inventory.reload_timer = 2;
  local.velocity = {5, 5, 5};
  w.match_time = 5;
  // A step of 0.25 s covers 1000 of 40,000 units, or 0.025 of the route, so this single call
  // reaches the end and puts the rider out.
  w.bus_progress = 0.999f;
  fly_bus(w, 0.25f, std::span<PlayerState>(&local, 1));
  EXPECT_EQ(local.phase, MovePhase::skydive);
  EXPECT_EQ(local.crouched, 0);
  EXPECT_FALSE(local.emote_started_at);
  EXPECT_EQ(local.inventory.reload_timer, 0);
  // The dive starts from rest: a speed left over from before is not carried into it.
  EXPECT_EQ(local.velocity, (Vec3{0, 0, 0}));
}

TEST(StormClock, StartsWhenTheBusArrivesAndRunsAtTheStormSpeed) {
  for (float speed : {1.0f, 2.0f}) {
    MatchWorld w = long_route_world(0, speed);
    const float dt = 0.25f;
    float arrived = -1;
    float final_at = -1;
    // The slower run ends near 415 s, so 500 leaves room and still stops the loop if the last
    // phase doesn't come.
    while (w.match_time < 500 && final_at < 0) {
      w.match_time += dt;
      fly_bus(w, dt, {});
      // The bus moves before the storm clock, as the clock depends on whether the bus has arrived.
      advance_storm_clock(w, dt);
      if (w.bus_progress < 1) {
        EXPECT_EQ(w.storm_schedule.storm_time, 0);
      }
      if (w.bus_progress >= 1 && arrived < 0) arrived = w.match_time;
      if (storm_state_at(w.storm_schedule).phase == 6) final_at = w.match_time;
    }
    EXPECT_FLOAT_EQ(arrived, 15);
    // 400 storm seconds, 400 / speed match seconds after the arrival.
    EXPECT_NEAR(final_at - arrived, 400 / speed, 0.5f) << speed;
  }
}
