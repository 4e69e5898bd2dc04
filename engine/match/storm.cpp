/*
 * Lays out the storm circles and the bus route, then runs both during play. Each circle is drawn
 * around a point inside the one before, and the bus flies a straight line cut short at its stop.
 * While the match runs, fly_bus carries the riders and lets them off, and the storm clock stands
 * still until the bus has arrived. That clock is the storm's only moving part: its view is worked
 * out afresh from the clock and the fixed circles.
 */
#include "match/storm.hpp"

#include <algorithm>
#include <cmath>

#include "common/vec3.hpp"
#include "match/random.hpp"
#include "match/solo.hpp"

namespace tavorin::match {

namespace {

constexpr int placement_tries = 40;
// How far from the bus a bot that jumps looks for its landing spot.
constexpr float landing_goal_radius = 6000.0f;

void board_bus(player::PlayerState& p) {
  p.phase = player::MovePhase::bus;
  p.jumping = 0;
  p.landing = player::LandingState::none;
  p.grounded = 0;
}

void ride_bus(player::PlayerState& p, Vec3 bus) {
  // Set on each tick of the ride, so whoever leaves does so from the bus's place on that tick.
  p.pos = bus;
  p.velocity = {0, 0, 0};
}

}  // namespace

protocol::StormView storm_state_at(const StormSchedule& schedule) {
  return storm_state_with(schedule, storm_phases);
}

protocol::StormView storm_state_with(const StormSchedule& schedule, const StormPhases& phases) {
  protocol::StormView view;
  // Becomes the seconds into phase k: with phases of 100 and 60 s, a clock of 130 ends the loop at
  // k = 1 and a = 30.
  float a = schedule.storm_time;
  size_t k = 0;
  for (; k < phases.size(); ++k) {
    const float length = phases[k].wait + phases[k].shrink;
    if (a < length) break;
    a -= length;
  }
  if (k == phases.size()) {  // past the last phase (or a clock that is not a number)
    const StormSchedule::Circle& last = schedule.circles.back();
    view.center = view.next_center = {last.x, last.y};
    view.radius = view.next_radius = last.radius;
    view.phase = static_cast<uint32_t>(phases.size());
    view.shrinking = false;
    view.ends_in = 0;
    view.damage = phases.back().damage;
    return view;
  }

  const StormPhase& phase = phases[k];
  float p = 0;
  if (a >= phase.wait) {
    // A phase with no shrink time has shrunk as soon as its wait is over.
    p = phase.shrink > 0 ? std::clamp((a - phase.wait) / phase.shrink, 0.0f, 1.0f) : 1.0f;
  }
  // There is one circle more than there are phases, so k + 1 exists for the last phase too.
  const StormSchedule::Circle& from = schedule.circles[k];
  const StormSchedule::Circle& to = schedule.circles[k + 1];
  view.center = {from.x + p * (to.x - from.x), from.y + p * (to.y - from.y)};
  view.radius = from.radius + (to.radius - from.radius) * p;
  view.next_center = {to.x, to.y};
  view.next_radius = to.radius;
  view.phase = static_cast<uint32_t>(k);
  view.shrinking = a >= phase.wait;
  // Counts down to the next change: with wait 60 and shrink 40, 45 s in gives 15 until the shrink
  // starts, and 70 s in gives 30 until it ends.
  view.ends_in = view.shrinking ? (phase.wait + phase.shrink) - a : phase.wait - a;
  if (k == 0) {
    view.damage = phase.damage;
  } else {
    // The last phase's damage holds until this phase's shrink begins.
    const float previous = phases[k - 1].damage;
    // The ceiling is 0 during the wait and 1 once any shrinking has happened, so the new damage
    // applies in full at once instead of growing with the shrink.
    const float now = phase.damage * std::ceil(p);
    view.damage = now > previous ? now : previous;  // a NaN product keeps the previous
  }
  return view;
}

StormSchedule place_storm_circles(const world::HeightMap& map, float terrain_low, Vec2 center,
                                  float radius, uint64_t& rng) {
  StormSchedule schedule;
  schedule.circles[0] = {center[0], center[1], radius * 1.1f};
  for (size_t k = 0; k < storm_phase_count; ++k) {
    const StormSchedule::Circle previous = schedule.circles[k];
    const float next_radius = previous.radius * storm_phases[k].radius_fraction;
    // Starts on the previous centre, which stands when none of the tries hits land.
    StormSchedule::Circle next{previous.x, previous.y, next_radius};
    for (int attempt = 0; attempt < placement_tries; ++attempt) {
      const float angle = draw_unit(rng) * two_pi;
      // The square root spreads the points evenly over the disc instead of crowding them at its
      // centre. From radius 10000 to 5000 the shift is at most 4000, so the new circle reaches
      // 9000 at most and stays inside the old one.
      const float distance = std::sqrt(draw_unit(rng)) * (previous.radius - next_radius) * 0.8f;
      const float x = previous.x + distance * std::cos(angle);
      const float y = previous.y + distance * std::sin(angle);
      if (player::has_land(map, terrain_low, x, y)) {
        next.x = x;
        next.y = y;
        // Stopping at the first hit makes the number of draws depend on the terrain, and with it
        // everything drawn later from the same seed.
        break;
      }
    }
    schedule.circles[k + 1] = next;
  }
  return schedule;
}

BusRoute choose_bus_route(const world::HeightMap& map, player::TerrainRange range, Vec2 center,
                          float radius, std::span<const Vec2> land, uint64_t& rng) {
  const float angle = draw_unit(rng) * two_pi;
  // At radius 10000 the line is 17000 long and passes the centre at most 2125 to either side.
  const float offset = (draw_unit(rng) * 0.5f - 0.25f) * 0.85f * radius;
  const float half_length = 0.85f * radius;
  const float cos_a = std::cos(angle);
  const float sin_a = std::sin(angle);
  // The line runs in the drawn direction, shifted sideways from the centre.
  const Vec2 middle{center[0] + offset * -sin_a, center[1] + offset * cos_a};
  const Vec2 start{middle[0] - half_length * cos_a, middle[1] - half_length * sin_a};
  const Vec2 end{middle[0] + half_length * cos_a, middle[1] + half_length * sin_a};

  // The bus stops over the last land before the far end that is solid for a probe's
  // length in every direction, so nobody is dropped over a sliver of coast.
  const float probe = std::max(map.step, 1500.0f);
  auto land_at = [&](float x, float y) { return player::has_land(map, range.low, x, y); };
  std::optional<Vec2> stop;
  std::optional<Vec2> first_over_land;
  // Walks back from the far end in 256 steps, so the first point that passes is the latest
  // possible stop.
  for (int n = 256; n >= 0; --n) {
    const float f = float(n) / 256.0f;
    const Vec2 q{start[0] + f * (end[0] - start[0]), start[1] + f * (end[1] - start[1])};
    if (!land_at(q[0], q[1])) continue;
    if (!first_over_land) first_over_land = q;
    if (land_at(q[0] + probe, q[1]) && land_at(q[0] - probe, q[1]) &&
        land_at(q[0], q[1] + probe) && land_at(q[0], q[1] - probe)) {
      stop = q;
      break;
    }
  }
  // The fallbacks run from best to worst: land on the line that failed the probe, the listed land
  // point nearest the far end, then the far end itself.
  if (!stop) stop = first_over_land;
  if (!stop) stop = player::nearest_land_point(land, end);
  if (!stop) stop = end;

  const float height = range.high + bus_height_units;
  // Both ends get the same height, which is why bus_position can take it from the start alone.
  return {{start[0], start[1], height}, {(*stop)[0], (*stop)[1], height}};
}

Vec3 bus_position(Vec3 from, Vec3 to, float progress) {
  const float p = std::clamp(progress, 0.0f, 1.0f);
  return {from[0] + p * (to[0] - from[0]), from[1] + p * (to[1] - from[1]), from[2]};
}

float bus_route_length(Vec3 from, Vec3 to) {
  const float dx = to[0] - from[0];
  const float dy = to[1] - from[1];
  return std::sqrt(dx * dx + dy * dy);
}

float bus_heading(Vec3 from, Vec3 to) {
  return std::atan2(to[1] - from[1], to[0] - from[0]) * degrees_per_radian;
}

void fly_bus(MatchWorld& world, float dt, std::span<player::PlayerState> players) {
  if (!(world.match_time >= bus_departure_time)) return;
  // A stop at the very start of the line gives length 0; the floor of 1 keeps the division below
  // finite.
  const float length = std::max(bus_route_length(world.bus_from, world.bus_to), 1.0f);
  world.bus_progress = std::min(world.bus_progress + bus_speed_units * dt / length, 1.0f);
  const Vec3 bus = bus_position(world.bus_from, world.bus_to, world.bus_progress);
  const bool arrived = world.bus_progress >= 1;

  for (player::PlayerState& p : players) {
    // Boarding runs on into the ride, so a body leaves warm-up and is at the bus within the same
    // tick.
    if (p.phase == player::MovePhase::warmup) board_bus(p);
    if (p.phase != player::MovePhase::bus) continue;
    ride_bus(p, bus);
    if (arrived) player::leave_bus(p);
  }

  const float heading = bus_heading(world.bus_from, world.bus_to);
  for (size_t i = 0; i < world.bot_states.size(); ++i) {
    player::PlayerState& p = world.bot_states[i].player;
    if (p.phase == player::MovePhase::warmup) board_bus(p);
    if (p.phase != player::MovePhase::bus) continue;
    ride_bus(p, bus);
    // Arrival puts out every bot still aboard, whatever its jump fraction.
    if (!arrived && !(world.bus_progress >= world.bot_states[i].jump_fraction)) continue;
    player::leave_bus(p);
    // Bots draw in list order, the side first and the landing point after it; each faces square to
    // the route.
    p.yaw = heading + (draw_unit(world.rng) < 0.5f ? 90.0f : -90.0f);
    world.bot_states[i].goal = random_land_point(world, {bus[0], bus[1]}, landing_goal_radius);
  }
}

void advance_storm_clock(MatchWorld& world, float dt) {
  if (world.match_time >= bus_departure_time && world.bus_progress >= 1) {
    // At storm speed 2 a tick of 0.1 s moves the storm on by 0.2 s, while the match clock gains
    // 0.1.
    world.storm_schedule.storm_time += world.settings.storm_speed * dt;
  }
}

}  // namespace tavorin::match
