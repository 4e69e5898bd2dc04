/*
 * Advances one body by one time step and answers the terrain questions this needs. The move
 * function cleans up the input, then hands over to flying, falling through the sky or ground
 * movement, according to the cheat and the phase. All three settle the body's z against the same
 * support height, and the two falling paths end in one landing routine. The landing state and
 * velocity they leave behind are what the pose code later turns into an animation frame. Collision
 * is borrowed per query, so a borrow ends before a helper that takes its own is called.
 */
#include "player/player.hpp"

#include <algorithm>
#include <cmath>

#include "characters/custom_cosmetics.hpp"
#include "common/vec3.hpp"

namespace tavorin::player {

namespace {


constexpr float moving_input = 0.01f;
constexpr float walk_speed = 450, sprint_speed = 650, crouch_speed = 220;
constexpr float gravity = 2000;
// With the gravity above, a jump peaks about 720 * 720 / 4000 = 130 units up after 0.36 s. The
// pose code repeats 720 and 2000 as literals, so a change here has to be made there too.
constexpr float jump_speed = 720;
constexpr float step_allowance = 60;  // snap down and step up
constexpr float skydive_speed = 1800, glide_speed = 1500;
constexpr float skydive_fall = -3200, glide_fall = -900;
// Below this height over the support the glider opens by itself; above it the player may close it
// again.
constexpr float glide_height = 3500;
constexpr float fly_speed = 2000, fly_sprint_speed = 4000;
constexpr float moving_landing_speed = 60;
constexpr float lift_margin = 30, lift_reach = 600;

float horizontal_speed(const PlayerState& p) {
  return std::hypot(p.velocity[0], p.velocity[1]);
}

bool airborne_phase(MovePhase phase) {
  return phase == MovePhase::bus || phase == MovePhase::skydive || phase == MovePhase::glide;
}

bool on_foot(MovePhase phase) { return phase == MovePhase::warmup || phase == MovePhase::ground; }

// An input axis clamped to -1..1; not-a-number counts as released.
float axis(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f); }

// floor(value) limited to 0..last for a pose frame; not-a-number is frame 0.
uint8_t pose_frame(float value, int last) {
  if (!(value > 0)) return 0;
  return static_cast<uint8_t>(std::min(std::floor(std::min(value, 255.0f)), float(last)));
}

WeaponKind held_kind(const PlayerState& p) {
  return weapon_kind(active_weapon(p.inventory).asset_id);
}

// Shared by every path that reaches a support while falling.
void land(PlayerState& p, float support) {
  p.jumping = 0;
  p.land_events += 1;
  p.landing_time = 0;
  // The phase and the horizontal speed are read here before the lines below overwrite both, so
  // these blocks cannot change places.
  if (airborne_phase(p.phase)) {
    p.landing = LandingState::none;
  } else {
    p.landing = horizontal_speed(p) > moving_landing_speed ? LandingState::moving
                                                           : LandingState::standing;
  }
  // Only a fall within the ground phase can hurt: touching down from a skydive, a glide or in
  // warmup just clears the record.
  if (p.phase != MovePhase::ground || p.cheat_fly || !std::isfinite(support)) {
    p.fall_start.reset();
  } else if (p.fall_start) {
    const float fall = *p.fall_start - support;
    p.fall_start.reset();
    if (fall > 0 && std::isfinite(fall)) p.fall_damage += fall_damage_curve(fall);
  }
  p.pos[2] = support;
  p.velocity = {0, 0, 0};
  // Warmup outlasts a landing; any other phase ends here.
  if (p.phase != MovePhase::warmup) p.phase = MovePhase::ground;
  p.grounded = 1;
}

// Lifts a body out of geometry that streamed in around it since it last looked.
void collision_change_lift(PlayerState& p, const MatchTerrain& terrain) {
  if (!terrain.collision) {
    p.collision_seen = 0;
    return;
  }
  {
    // This block ends the borrow before the surface search below takes its own.
    auto world = terrain.collision.borrow();
    // The rest runs once per collision version, so an ordinary frame stops here.
    if (world->collision_version == p.collision_seen) return;
    p.collision_seen = world->collision_version;
    // Standing on a cave or fort floor: the floor is where it should be.
    if (world::vertical_probe(*world, {p.pos[0], p.pos[1], p.pos[2] + 60}, 120)) return;
  }
  // A body more than 30 above the terrain is standing on or falling past something else and is
  // left alone.
  if (p.pos[2] > ground_height(terrain, p.pos[0], p.pos[1]) + lift_margin) return;
  const SurfaceHeight surface = lowest_surface(terrain, p.pos[0], p.pos[1], lift_reach);
  if (surface.found && surface.height > p.pos[2] + lift_margin) {
    p.pos[2] = surface.height;
    p.velocity = {0, 0, 0};
  }
}

// The state before the move, taken once so that all attempts of a step are judged from the same
// spot.
struct StepStart {
  float x, y, z;
  // Set when the start has no terrain height; such a body may move without the grid check, and so
  // can get back onto the grid.
  bool off_grid;
  float ground;  // g0
  bool grounded;
};

bool can_step_to(const MatchTerrain& terrain, const StepStart& from, float nx, float ny) {
  const float g1 = ground_height(terrain, nx, ny);
  const float run = std::hypot(nx - from.x, ny - from.y);
  // Terrain steeper than 45 degrees rising above the feet: only a collider surface
  // there (stairs, a floor) lets the body onto it.
  if (g1 - from.ground > run + 0.01f && g1 > from.z &&
      (g1 > from.z + step_allowance || from.grounded)) {
    // A support equal to the terrain height means no collider surface lies higher. For a grounded
    // body with feet and ground at 0, a rise to 30 over a run of 10 is refused here, while a stair
    // at 35 over the same slope lets it pass.
    if (support_height(terrain, nx, ny, from.z) == g1) return false;
  }
  // A body on the grid never leaves it.
  if (!from.off_grid && !world::sample_height(terrain.height_map, nx, ny, terrain.terrain_low)) {
    return false;
  }
  return !body_path_blocked(terrain, {from.x, from.y, from.z}, nx, ny);
}

// Moves horizontally, advances the landing animation, then settles z. A body that stays on its
// support returns in the middle; the code after that point handles only a jump or a fall.
void ground_move(PlayerState& p, float dx_unit, float dy_unit, const MoveInput& input, float step,
                 const MatchTerrain& terrain) {
  // Crouching needs ground underfoot and takes precedence over sprinting.
  p.crouched = input.crouch && p.grounded ? 1 : 0;
  const float speed = p.crouched ? crouch_speed : input.sprint ? sprint_speed : walk_speed;
  const StepStart start{
      p.pos[0], p.pos[1], p.pos[2],
      !world::sample_height(terrain.height_map, p.pos[0], p.pos[1], terrain.terrain_low),
      ground_height(terrain, p.pos[0], p.pos[1]), p.grounded != 0};

  // Sliding along a wall: the whole move, else either axis alone.
  const float dx = dx_unit * speed * step;
  const float dy = dy_unit * speed * step;
  if (can_step_to(terrain, start, start.x + dx, start.y + dy)) {
    p.pos[0] = start.x + dx;
    p.pos[1] = start.y + dy;
  } else if (can_step_to(terrain, start, start.x + dx, start.y)) {
    p.pos[0] = start.x + dx;
  } else if (can_step_to(terrain, start, start.x, start.y + dy)) {
    p.pos[1] = start.y + dy;
  }
  // Derived from the distance really covered, so a body pressed against a wall has speed 0 in the
  // landing and pose checks. The caller guarantees a step above 0.
  p.velocity[0] = (p.pos[0] - start.x) / step;
  p.velocity[1] = (p.pos[1] - start.y) / step;

  if (p.landing != LandingState::none) {
    p.landing_time += step;
    if (p.landing_time >= landing_duration(held_kind(p)) || p.crouched) {
      // A moving landing is also dropped once the body slows to 60 or less, as its animation no
      // longer fits.
      p.landing = LandingState::none;
    } else if (p.landing == LandingState::moving && !(horizontal_speed(p) > moving_landing_speed)) {
      p.landing = LandingState::none;
    }
  }

  const float s = support_height(terrain, p.pos[0], p.pos[1], p.pos[2]);
  // A jump goes on into the fall code below, so gravity acts in the same step: at 0.01 s the speed
  // becomes 700 and the body rises 7 units.
  if (p.grounded && input.jump_pressed) {
    p.jump_events += 1;
    p.landing = LandingState::none;
    p.velocity[2] = jump_speed;
    p.grounded = 0;
    p.jumping = 1;
  } else if (p.grounded) {
    // Feet at 100 follow a support down to 40; anything lower starts a fall.
    if (s >= p.pos[2] - step_allowance) {
      // Follows slopes and steps down.
      p.pos[2] = s;
      p.velocity[2] = 0;
      return;
    }
    p.landing = LandingState::none;  // walked off an edge
    p.grounded = 0;
  }

  if (p.phase != MovePhase::ground || p.cheat_fly || !std::isfinite(p.pos[2])) {
    p.fall_start.reset();
  } else {
    // Keeps the highest z since leaving the ground, so a fall is measured from the peak of a jump
    // and not from its start.
    p.fall_start = p.fall_start ? std::max(*p.fall_start, p.pos[2]) : p.pos[2];
  }
  p.velocity[2] -= gravity * step;
  p.pos[2] += p.velocity[2] * step;
  // The support was taken before this step's jump and fall.
  if (s >= p.pos[2]) land(p, s);
}

void fly(PlayerState& p, float dx, float dy, const MoveInput& input, float step,
         const MatchTerrain& terrain) {
  p.jumping = 0;
  p.landing = LandingState::none;
  // Cleared on each flying step, so when the cheat goes off a fall counts only from the height
  // where flight ended.
  p.fall_start.reset();
  p.fall_damage = 0;
  const float speed = input.sprint ? fly_sprint_speed : fly_speed;
  const float up = (input.jump_held ? 1.0f : 0.0f) - (input.crouch ? 1.0f : 0.0f);
  p.velocity = {dx * speed, dy * speed, up * speed};
  for (int i = 0; i < 3; ++i) p.pos[i] += p.velocity[i] * step;
  p.phase = MovePhase::ground;
  p.crouched = 0;
  // Noclip skips the support test, which lets the body sink below terrain and floors.
  if (p.cheat_noclip) {
    p.grounded = 0;
    return;
  }
  const float s = support_height(terrain, p.pos[0], p.pos[1], p.pos[2]);
  p.grounded = s >= p.pos[2] ? 1 : 0;
  if (p.grounded) p.pos[2] = s;
}

void fall_through_sky(PlayerState& p, float dx, float dy, const MoveInput& input, float step,
                      const MatchTerrain& terrain) {
  const float s0 = support_height(terrain, p.pos[0], p.pos[1], p.pos[2]);
  if (input.jump_pressed) {
    // Jump opens the glider, and closes it again only high up.
    p.phase = p.phase == MovePhase::glide && p.pos[2] - s0 > glide_height ? MovePhase::skydive
                                                                          : MovePhase::glide;
  }
  const bool gliding = p.phase == MovePhase::glide;
  const float h = gliding ? glide_speed : skydive_speed;
  p.velocity = {dx * h, dy * h, gliding ? glide_fall : skydive_fall};
  for (int i = 0; i < 3; ++i) p.pos[i] += p.velocity[i] * step;
  const float s1 = support_height(terrain, p.pos[0], p.pos[1], p.pos[2]);
  // Judged after the move, at the new height; the slower glide fall takes effect from the next
  // step.
  if (p.phase == MovePhase::skydive && p.pos[2] - s1 <= glide_height) p.phase = MovePhase::glide;
  if (s1 >= p.pos[2]) land(p, s1);
}

// Samples the segment at least every half grid step (at most 4096 times): each point
// must lie above the ground, or below it in a cave under its ceiling.
bool line_above_terrain(const MatchTerrain& terrain, const world::CollisionWorld* world, Vec3 a,
                        Vec3 b) {
  const float run = std::hypot(b[0] - a[0], b[1] - a[1]);
  if (!std::isfinite(run)) return false;
  const float samples = std::ceil(run / (terrain.height_map.step / 2));
  // Comparing before the cast keeps the conversion in range, and a NaN or a count below 1 becomes
  // 1, so the division below is valid. With a grid step of 100, a run of 1000 gives 20 intervals.
  const uint32_t n = samples >= 4096 ? 4096 : samples >= 1 ? static_cast<uint32_t>(samples) : 1;
  for (uint32_t i = 0; i <= n; ++i) {
    const float fraction = i == n ? 1.0f : float(i) / float(n);
    const Vec3 p{a[0] + (b[0] - a[0]) * fraction, a[1] + (b[1] - a[1]) * fraction,
                 a[2] + (b[2] - a[2]) * fraction};
    if (p[2] >= ground_height(terrain, p[0], p[1])) continue;
    // Without a collision world no cave can be recognised, so a point below the ground ends the
    // line.
    if (world && world::vertical_probe(*world, p, 0)) continue;
    return false;
  }
  return true;
}

}  // namespace

std::string_view move_phase_name(MovePhase phase) {
  switch (phase) {
    case MovePhase::warmup: return "warmup";
    case MovePhase::bus: return "bus";
    case MovePhase::skydive: return "skydive";
    case MovePhase::glide: return "glide";
    case MovePhase::ground: return "ground";
  }
  return "";
}

PlayerState new_player(std::string name, uint32_t id) {
  PlayerState p;
  p.name = std::move(name);
  p.id = id;
  return p;
}

// Leaves position and velocity alone; the next step's fall carries on from there. Whatever the
// hands were doing (emote, consumable, reload) ends.
void leave_bus(PlayerState& p) {
  p.phase = MovePhase::skydive;
  p.grounded = 0;
  p.crouched = 0;
  p.emote_started_at.reset();
  p.inventory.using_item.reset();
  p.inventory.reload_timer = 0;
}

// Cancelling comes before the early returns, so it happens even when the step is 0 or the body is
// dead.
void move_body(PlayerState& p, const MoveInput& input, float step, const MatchTerrain& terrain) {
  // Moving cancels an emote and a consumable.
  if (std::abs(input.forward) > moving_input || std::abs(input.right) > moving_input ||
      input.jump_pressed || input.crouch || airborne_phase(p.phase)) {
    p.emote_started_at.reset();
    p.inventory.using_item.reset();
  }
  if (!(step > 0) || !p.alive) return;
  // A long frame is cut short instead of being caught up, which bounds the distance moved between
  // two collision tests.
  step = std::min(step, longest_move_step);
  // Positions from a broken teleport or bad data never reach the casts.
  if (!finite(p.pos) || !finite(p.velocity) || !std::isfinite(p.yaw)) return;

  const float f = axis(input.forward);
  const float r = axis(input.right);
  const float a = p.yaw * radians_per_degree;
  // Turns the input by the yaw into world axes: at yaw 0 forward is +x and right is +y.
  float dx = f * std::cos(a) - r * std::sin(a);
  float dy = f * std::sin(a) + r * std::cos(a);
  // A diagonal is no faster; a short push stays short.
  const float length = std::hypot(dx, dy);
  // Forward and right at 1 each have length 1.414 and become 0.707 each; a single push of 0.5
  // stays as it is.
  if (length > 1) {
    dx /= length;
    dy /= length;
  }

  // Flying overrides every phase but the bus, so the cheat alone does not take a body off it.
  if (p.cheat_fly && p.phase != MovePhase::bus) {
    fly(p, dx, dy, input, step, terrain);
    return;
  }
  switch (p.phase) {
    case MovePhase::warmup:
      ground_move(p, dx, dy, input, step, terrain);
      break;
    case MovePhase::bus:
      // A body aboard is not moved here; jumping out is the one thing it can do.
      if (input.jump_pressed) leave_bus(p);
      break;
    case MovePhase::skydive:
    case MovePhase::glide:
      fall_through_sky(p, dx, dy, input, step, terrain);
      break;
    case MovePhase::ground:
      collision_change_lift(p, terrain);
      ground_move(p, dx, dy, input, step, terrain);
      break;
  }
}

// The terrain's low value serves as the ground off the grid and as the least height on it. If that
// value is NaN, the sampled height is used unchanged.
float ground_height(const MatchTerrain& terrain, float x, float y) {
  const std::optional<float> h = world::sample_height(terrain.height_map, x, y, terrain.terrain_low);
  if (!h) return terrain.terrain_low;
  if (std::isnan(terrain.terrain_low)) return *h;
  return std::max(*h, terrain.terrain_low);
}

float support_height(const MatchTerrain& terrain, float x, float y, float z) {
  const float g = ground_height(terrain, x, y);
  if (!terrain.collision || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) ||
      !std::isfinite(g)) {
    return g;
  }
  auto world = terrain.collision.borrow();
  // The floor under a cave ceiling or a fort floor tile.
  if (g + step_allowance > z) {
    // Has to come before the ray: every result after this is at least the terrain height, which
    // would lift a body in a cave up onto the hill above it.
    if (auto floor = world::vertical_probe(*world, {x, y, z + step_allowance}, 120)) return *floor;
  }
  // The ray starts 60 above the feet or the terrain, whichever is higher, so with the terrain
  // below the feet a surface more than 60 above them is not stepped onto.
  const float top = std::max(z, g) + step_allowance;
  const float length = top - g + 10;
  if (auto t = world::segment_hit(*world, {x, y, top}, {x, y, g - 10})) {
    // Turns the hit fraction into a height: with feet and ground at 0 the ray runs from 60 to -10,
    // and a hit at 0.5 lies at 60 - 35 = 25.
    return std::max(top - length * *t, g);
  }
  return g;
}

SurfaceHeight lowest_surface(const MatchTerrain& terrain, float x, float y, float reach) {
  SurfaceHeight result;
  if (!terrain.collision) return result;
  const float base = ground_height(terrain, x, y);
  float top = base + reach;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(top)) return result;
  auto world = terrain.collision.borrow();
  // Each hit replaces the last one while the ray works downwards, so with floors at 500 and 200
  // the answer is 200. At most 16 surfaces are visited.
  for (int i = 0; i < 16; ++i) {
    const float bottom = base - 10;
    const auto t = world::segment_hit(*world, {x, y, top}, {x, y, bottom});
    if (!t) break;
    top = top + (bottom - top) * *t;
    if (top < base - 10) break;
    result = {true, std::max(top, base)};
    // Starting lower keeps the next ray from hitting the same surface again; another one less than
    // 20 beneath it is passed over.
    top -= 20;
    if (base >= top) break;
  }
  return result;
}

// Casts two level rays from the body's axis, 75 and 130 above the feet, so an obstacle lower than
// 75 does not block and is left to the step-up. No collision world means nothing blocks.
bool body_path_blocked(const MatchTerrain& terrain, Vec3 from, float x, float y) {
  if (!terrain.collision || !finite(from) || !std::isfinite(x) || !std::isfinite(y)) return false;
  const float distance = std::hypot(x - from[0], y - from[1]);
  if (distance < 0.001f) return false;
  const float ux = (x - from[0]) / distance;
  const float uy = (y - from[1]) / distance;
  // Looks 40 beyond the destination to keep the body's axis away from walls: a move from 0 to 5 is
  // tested up to 45.
  const float end_x = x + 40 * ux;
  const float end_y = y + 40 * uy;
  auto world = terrain.collision.borrow();
  for (float height : {75.0f, 130.0f}) {
    const float z = from[2] + height;
    if (world::segment_hit(*world, {from[0], from[1], z}, {end_x, end_y, z})) return true;
  }
  return false;
}

bool terrain_line_clear(const MatchTerrain& terrain, Vec3 a, Vec3 b) {
  if (!finite(a) || !finite(b)) return false;
  if (!terrain.collision) return line_above_terrain(terrain, nullptr, a, b);
  auto world = terrain.collision.borrow();
  return line_above_terrain(terrain, &*world, a, b);
}

// Counts colliders alone and ignores the terrain; ends that are not finite give false.
bool segment_blocked(const MatchTerrain& terrain, Vec3 a, Vec3 b) {
  if (!terrain.collision || !finite(a) || !finite(b)) return false;
  auto world = terrain.collision.borrow();
  return world::segment_hit(*world, a, b).has_value();
}

float fall_damage_curve(float fall) {
  struct Point {
    float height, damage;
  };
  // Heights must rise strictly, since the search takes the first point at or above the fall and
  // then divides by the gap to the one before. Nothing hurts up to 1299, and damage starts at 10
  // from 1300.
  constexpr Point points[] = {{0, 0},      {384, 0},     {768, 0},     {1299, 0},   {1300, 10},
                              {1536, 20},  {1920, 50},   {2304, 100},  {2704, 100}, {7200, 500}};
  if (!(fall > 0)) return 0;
  for (size_t i = 1; i < std::size(points); ++i) {
    if (points[i].height >= fall) {
      const Point& p0 = points[i - 1];
      const Point& p1 = points[i];
      // A fall of 1728 is halfway between 1536 and 1920, so the damage is 20 + 30 * 0.5 = 35.
      const float share = std::clamp((fall - p0.height) / (p1.height - p0.height), 0.0f, 1.0f);
      return p0.damage + (p1.damage - p0.damage) * share;
    }
  }
  return 500;
}

// Seconds a landing animation lasts with this weapon in hand. The ground move ends the landing by
// it and the pose code spreads its eight frames over it, so both must ask for the same kind.
float landing_duration(WeaponKind kind) {
  switch (kind) {
    case kind_assault_rifle:
    case kind_pump_shotgun:
    case kind_submachine_gun:
    case kind_tactical_shotgun:
      return 0.6f;
    default:
      return 0.8333333f;
  }
}

// Tests the terrain first and colliders second, from standing eye height to a point 30 above the
// item. A prop in the way is forgiven only if it is a container that suits the item's kind and the
// hit is close to the item, so that a chest does not hide its own contents.
bool line_of_sight(const MatchTerrain& terrain, Vec3 feet, const protocol::Item& item) {
  const Vec3 eye{feet[0], feet[1], feet[2] + 160};
  const Vec3 target{item.pos[0], item.pos[1], item.pos[2] + 30};
  if (!terrain_line_clear(terrain, eye, target)) return false;
  if (!terrain.collision) return true;
  auto world = terrain.collision.borrow();
  const world::SegmentHit hit = world::segment_cast(*world, eye, target);
  if (hit.kind == world::hit_nothing) return true;
  if (hit.owner != 0) return false;  // a building piece
  const std::optional<world::PropInfo> prop = world::hit_prop_info(*world, hit);
  if (!prop) return false;
  if (!world::is_loot_container_of_kind(static_cast<uint8_t>(item.kind), prop->mesh_path)) {
    return false;
  }
  float squared = 0;
  for (int i = 0; i < 3; ++i) {
    const float at = eye[i] + (target[i] - eye[i]) * hit.t;
    squared += (at - target[i]) * (at - target[i]);
  }
  // This is 200 squared: a hit 150 short of the target gives 22500 and passes, while a matching
  // container farther away still blocks.
  return squared < 40000;
}

// The order of the checks is the priority: emote, swing, sky phases, landing, stance, then jump or
// fall. Animated poses own runs of codes: 16 to 27 and 64 to 75 for swings, 40 to 47 rising, 48 to
// 55 falling, 56 to 63 and 76 to 83 for landings, 84 to 91 around a jump's peak. Several runs
// touch, so adding frames to one would spill into the next.
uint8_t pose_code(const PlayerState& p) {
  const bool emoting = p.alive && p.emote_started_at;
  if (emoting && on_foot(p.phase)) return p.emote_pose;
  if (!emoting && p.alive && on_foot(p.phase)) {
    const InventoryState& inv = p.inventory;
    const bool pickaxe_in_hand =
        inv.selected == 0 || inv.selected > slot_count ||
        inv.slots[inv.selected - 1].kind == kind_pickaxe ||
        inv.slots[inv.selected - 1].kind == no_weapon;
    if (pickaxe_in_hand && inv.swing_timer > 0) {
      const float rate = active_weapon(inv).fire_rate;
      // With a rate of 2 and 0.25 s left on the timer the progress is 0.5, which gives frame 6.
      const float progress = std::clamp(1 - inv.swing_timer * rate, 0.0f, 1.0f);
      const uint8_t frame = pose_frame(progress * 12, 11);
      // An off-hand pickaxe alternates hands.
      const bool offhand = p.pickaxe && inv.swing_count != 0 && inv.swing_count % 2 == 0 &&
                           characters::custom_pickaxe_offhand(*p.pickaxe).has_value();
      return uint8_t((offhand ? 64 : 16) + frame);
    }
  }
  switch (p.phase) {
    case MovePhase::bus: return 0;
    case MovePhase::skydive: return 2;
    case MovePhase::glide: return 3;
    default: break;
  }
  if (p.grounded || p.cheat_fly) {
    if (p.landing == LandingState::none || p.cheat_fly || p.crouched || !p.grounded) {
      if (p.crouched) return 4;
      const float v = horizontal_speed(p);
      // 550 lies between the walking speed of 450 and the sprinting speed of 650, so it has to
      // move with them.
      if (v > 550) return 6;
      if (v > 60) return 1;
      return 0;
    }
    // After 0.3 s of a 0.6 s landing the frame is 4, so the code is 60 standing or 80 moving.
    const uint8_t frame = pose_frame(p.landing_time / landing_duration(held_kind(p)) * 8, 7);
    return uint8_t((p.landing == LandingState::standing ? 56 : 76) + frame);
  }
  const float vz = p.velocity[2];
  // Only a real jump has this phase, not a step off an edge. The speeds from 160 down to -160
  // cover eight frames; at 0 the code is 88.
  if (p.jumping && std::abs(vz) <= 160) return uint8_t(84 + pose_frame((160 - vz) / 320 * 8, 7));
  // Speed lost divided by gravity is the time since take-off, spread over 0.4 s: at 320 that is
  // 0.2 s, frame 4, code 44.
  if (vz > 0) return uint8_t(40 + pose_frame((720 - vz) / 2000 / 0.4f * 8, 7));
  // The same scale counted from the peak: a speed of -400 means 0.2 s of falling and code 52.
  // Longer falls hold the last frame.
  return uint8_t(48 + pose_frame(vz / -2000 / 0.4f * 8, 7));
}

protocol::Actor player_to_actor(const PlayerState& p, protocol::ActorKind kind) {
  protocol::Actor actor;
  actor.id = p.id;
  actor.team = p.id;  // every body is its own team in an offline match
  actor.kind = kind;
  actor.name = p.name;
  // The state keeps the feet, while the actor's position lies 90 above them.
  actor.pos = {p.pos[0], p.pos[1], p.pos[2] + 90};
  actor.yaw = p.yaw;
  actor.health = p.health;
  actor.shield = p.shield;
  actor.alive = p.alive != 0;
  actor.pose = pose_code(p);
  actor.emote_started_at = p.emote_started_at;
  actor.outfit = p.outfit;
  actor.pickaxe = p.pickaxe;
  actor.glider = p.glider;
  // With no slot selected the pickaxe is in hand, so its own id is sent, or the default one if
  // none is set.
  if (p.inventory.selected != 0) {
    actor.held = active_weapon(p.inventory).asset_id;
  } else {
    actor.held = p.pickaxe.value_or("AthenaPickaxe:DefaultPickaxe");
  }
  return actor;
}

}  // namespace tavorin::player
