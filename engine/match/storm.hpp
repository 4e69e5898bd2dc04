#pragma once
// The storm and the bus of an offline match: the six-phase storm table, the seven
// circles placed when the match is built, the storm's state at any storm time, and the
// bus route over the island.
//
// The storm clock stands still until the bus has flown its whole route; then it runs
// through the six phases in 400 storm seconds and stays final (radius 0) afterwards.

#include <array>
#include <cstdint>
#include <span>

#include "player/island.hpp"
#include "player/player.hpp"
#include "protocol/protocol.hpp"
#include "world/terrain.hpp"

namespace tavorin::match {

using protocol::Vec2;

struct MatchWorld;

struct StormPhase {
  float wait = 0;    // seconds before the circle starts to shrink
  float shrink = 0;  // seconds the shrink takes
  float radius_fraction = 0;  // the next circle's radius over this one's
  float damage = 0;           // per second outside the circle
};

inline constexpr size_t storm_phase_count = 6;
using StormPhases = std::array<StormPhase, storm_phase_count>;

inline constexpr StormPhases storm_phases = {{
    {60, 45, 0.42f, 1},
    {45, 40, 0.5f, 1},
    {40, 30, 0.5f, 2},
    {30, 25, 0.4f, 5},
    {25, 20, 0.35f, 8},
    {20, 20, 0.0f, 10},
}};

struct StormSchedule {
  struct Circle {
    float x = 0;
    float y = 0;
    float radius = 0;
    friend bool operator==(const Circle&, const Circle&) = default;
  };

  // Circle 0 covers the island; circle k + 1 is what phase k shrinks to; circle 6 has
  // radius 0.
  std::array<Circle, storm_phase_count + 1> circles{};
  float storm_time = 0;
  friend bool operator==(const StormSchedule&, const StormSchedule&) = default;
};

// The storm at the schedule's storm time.
protocol::StormView storm_state_at(const StormSchedule& schedule);

// The same against another phase table. A phase without shrink time shrinks at once.
protocol::StormView storm_state_with(const StormSchedule& schedule, const StormPhases& phases);

// The circles of a new match: circle 0 around the island centre with 1.1 times its
// radius, then each next circle inside the last, over land when 40 tries find some.
// Two draws per try.
StormSchedule place_storm_circles(const world::HeightMap& map, float terrain_low, Vec2 center,
                                  float radius, uint64_t& rng);

// Speed of the bus along its route, and the height above the highest ground it flies at.
inline constexpr float bus_speed_units = 4000.0f;
inline constexpr float bus_height_units = 9000.0f;
// Match time at which everyone boards and the bus departs.
inline constexpr float bus_departure_time = 5.0f;

struct BusRoute {
  Vec3 from{};
  Vec3 to{};
  friend bool operator==(const BusRoute&, const BusRoute&) = default;
};

// The route of a new match: a line through (near) the island centre in a random
// direction, from 0.85 radius before the middle to the last solid land before the
// other end. The first two draws of a match.
BusRoute choose_bus_route(const world::HeightMap& map, player::TerrainRange range, Vec2 center,
                          float radius, std::span<const Vec2> land, uint64_t& rng);

// Where the bus is at a flown fraction (clamped to 0..1); z is the route's start height.
Vec3 bus_position(Vec3 from, Vec3 to, float progress);

// The route's horizontal length.
float bus_route_length(Vec3 from, Vec3 to);

// The route's heading in degrees (0 faces +x, 90 faces +y).
float bus_heading(Vec3 from, Vec3 to);

// One tick of the bus, from departure on (match time 5 s): it flies on at 4000 units a
// second; everyone still in warm-up boards and rides at the bus position; each bot
// jumps out at its own fraction of the route, to the left or the right (one draw), with
// a landing goal near the bus (draws of random_land_point); at the end of the route
// everyone still aboard is dropped.
void fly_bus(MatchWorld& world, float dt, std::span<player::PlayerState> players);

// The storm clock: it runs at the storm speed from the bus's arrival on.
void advance_storm_clock(MatchWorld& world, float dt);

}  // namespace tavorin::match
