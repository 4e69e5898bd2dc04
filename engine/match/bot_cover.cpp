/*
 * Puts up walls that shield bots from enemies they can see. Each pass finds a bot's nearest
 * visible enemy, derives the wall slot facing it, tests that slot against bodies, ground and
 * obstacles, then adds a piece and its collision instance. The state kept between passes is
 * bot_cover_ready, a time per bot id: no entry means no chance is recorded, and a later time means
 * the bot is passed over. The first success only records the time, so building takes a second
 * success in a later pass.
 */
#include "match/bot_cover.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "common/vec3.hpp"
#include "match/bots.hpp"
#include "match/solo.hpp"
#include "match/storm.hpp"
#include "player/camera.hpp"
#include "world/building.hpp"
#include "world/building_geometry.hpp"
#include "world/collide.hpp"

namespace tavorin::match {

namespace {

constexpr float cover_cost = 10;
constexpr float nearest_enemy = 512;
// Reaches 40 units past the 256 between a wall's middle and its end, so a body just beside the end
// still counts as in the way.
constexpr float wall_half_length = 296;
constexpr float wall_half_depth = 56;
constexpr float wall_height = 384;
constexpr float body_height = 180;
// Ground probes and obstacle traces stop 10 units short of the wall's ends.
constexpr float ground_offset = 246;
constexpr float ground_probe_height = 192;

// A wall slot in two forms: the key and quadrant that the piece map takes, and the world position
// used by the tests. (cx, cy) is the middle of the wall's line, (ux, uy) the unit direction along
// it, and base the height of its foot.
struct CoverPlace {
  world::PieceKey key;
  uint8_t quadrant = 0;
  float elevation = 0;
  float base = 0;
  float cx = 0;
  float cy = 0;
  float ux = 0;
  float uy = 0;
};

// Whether a body with feet at p stands where the wall would go.
bool body_in_the_way(const CoverPlace& c, Vec3 p) {
  // The offset from the wall's middle is split into parts along and across its line. Heights must
  // overlap strictly: with base 0, feet at 384 are on top of the wall and do not count.
  const float dx = p[0] - c.cx;
  const float dy = p[1] - c.cy;
  const float along = c.ux * dx + c.uy * dy;
  const float across = c.ux * dy - c.uy * dx;
  return std::fabs(along) < wall_half_length && std::fabs(across) < wall_half_depth &&
         p[2] < c.base + wall_height && p[2] + body_height > c.base;
}

// The enemy nearest to the bot in the horizontal, among those it may build against.
std::optional<Vec3> nearest_enemy_seen(const SoloMatch& match, const BotState& bot,
                                        float engage_range) {
  const MatchWorld& w = match.match_world;
  const player::PlayerState& self = bot.player;
  std::optional<Vec3> best;
  float best_distance = 0;
  auto consider = [&](const player::PlayerState& other) {
    if (other.id == self.id || !other.alive || other.phase != player::MovePhase::ground) return;
    const float d = std::hypot(other.pos[0] - self.pos[0], other.pos[1] - self.pos[1]);
    // Written as a negated range so that a NaN distance is refused too.
    if (!(d > nearest_enemy && d <= engage_range)) return;
    if (best && !(d < best_distance)) return;
    // Sight is tested last, and a hidden candidate leaves best untouched, so a nearer enemy behind
    // an obstacle does not mask a farther visible one.
    if (!bot_can_see(w, bot, other)) return;
    best = other.pos;
    best_distance = d;
  };
  consider(match.local_player);
  for (const BotState& other : w.bot_states) consider(other.player);
  return best;
}

// Where the wall facing the enemy would stand; none when its key is taken.
std::optional<CoverPlace> cover_place(const SoloMatch& match, const player::PlayerState& p, Vec3 enemy) {
  const player::MatchTerrain& terrain = match.match_world.terrain;
  const float yaw = std::atan2(enemy[1] - p.pos[1], enemy[0] - p.pos[0]) * degrees_per_radian;
  const float ground = player::support_height(terrain, p.pos[0], p.pos[1], p.pos[2]);
  CoverPlace c;
  c.elevation = world::snap_elevation(p.pos, ground, match.piece_map);
  // The elevation is taken off the height before the cell lookup and added back in base, so the
  // level is counted from the shifted grid.
  const auto ahead = world::cell_ahead({p.pos[0], p.pos[1], p.pos[2] - c.elevation}, yaw, 0,
                                       world::PieceKind::wall);
  if (!ahead || world::find_piece(match.piece_map, ahead->key)) return std::nullopt;
  c.key = ahead->key;
  c.quadrant = ahead->quadrant;
  c.base = world::level_units * float(c.key.level) + c.elevation;
  const float i = float(c.key.cell_x);
  const float j = float(c.key.cell_y);
  // Edge 0 is the cell's high-x side, with the wall running along y; otherwise it is the high-y
  // side, running along x. Cell (2, 3) with edge 0 has its middle at x = 3 cells, y = 3 cells +
  // 256.
  if (c.key.edge == 0) {
    c.cx = world::cell_units * (i + 1);
    c.cy = world::cell_units * j + 256;
    c.ux = 0;
    c.uy = 1;
  } else {
    c.cx = world::cell_units * i + 256;
    c.cy = world::cell_units * (j + 1);
    c.ux = 1;
    c.uy = 0;
  }
  return c;
}

// The ground under both ends and the middle, and nothing across the wall's line.
bool wall_fits(const SoloMatch& match, const CoverPlace& c) {
  const player::MatchTerrain& terrain = match.match_world.terrain;
  for (const float s : {-ground_offset, 0.0f, ground_offset}) {
    const float x = c.cx + s * c.ux;
    const float y = c.cy + s * c.uy;
    // Ground height relative to the wall's foot, searched from 192 above it. With base 1000,
    // ground at 900 gives -100 and passes, while 870 gives -130 and fails.
    const float below = player::support_height(terrain, x, y, c.base + ground_probe_height) - c.base;
    if (!std::isfinite(below) || below < -120 || below > ground_probe_height) return false;
    if (!world::sample_height(terrain.height_map, x, y, terrain.terrain_low)) return false;
  }
  // Traces run the length of the wall low, midway and 10 units under its 384 top.
  for (const float h : {70.0f, 180.0f, 374.0f}) {
    const Vec3 a{c.cx - ground_offset * c.ux, c.cy - ground_offset * c.uy, c.base + h};
    const Vec3 b{c.cx + ground_offset * c.ux, c.cy + ground_offset * c.uy, c.base + h};
    if (player::segment_blocked(terrain, a, b)) return false;
  }
  return true;
}

// The pass for one bot that is not waiting; false when a test failed, which forgets
// its recorded chance.
bool cover_for_bot(SoloMatch& match, size_t index, const protocol::StormView& storm, float t) {
  MatchWorld& w = match.match_world;
  BotState& bot = w.bot_states[index];
  player::PlayerState& p = bot.player;
  if (!p.alive || p.phase != player::MovePhase::ground || !p.grounded) return false;
  // The negated comparison also turns away a bot whose distance to the centre is NaN.
  if (!(std::hypot(p.pos[0] - storm.center[0], p.pos[1] - storm.center[1]) <= storm.radius)) {
    return false;
  }
  if (match.piece_map.pieces.size() > bot_cover_piece_limit) return false;
  // The first material in index order with enough for a wall is used, and its index doubles as the
  // BuildMaterial value.
  std::optional<size_t> material;
  for (size_t m = 0; m < p.materials.size() && !material; ++m) {
    if (p.materials[m] >= cover_cost) material = m;
  }
  if (!material) return false;
  const BotSkill skill = bot_skill(w, p.id);
  const auto enemy = nearest_enemy_seen(match, bot, skill.engage_range);
  if (!enemy) return false;
  const auto place = cover_place(match, p, *enemy);
  if (!place) return false;
  if (match.local_player.alive && body_in_the_way(*place, match.local_player.pos)) return false;
  // The bot itself is not skipped here, so it cannot wall itself into its own body.
  for (const BotState& other : w.bot_states) {
    if (other.player.alive && body_in_the_way(*place, other.player.pos)) return false;
  }
  if (!wall_fits(match, *place)) return false;

  // Recording the chance ends this pass for the bot. With a reaction of 0.3 at t = 10.0 the entry
  // is 10.3: the pass at 10.2 skips the bot, and the one at 10.4 repeats every test before
  // building.
  const auto ready = match.bot_cover_ready.find(p.id);
  if (ready == match.bot_cover_ready.end()) {
    match.bot_cover_ready[p.id] = t + skill.reaction;
    return true;
  }
  const world::PiecePlacement placed = world::place_piece(
      match.piece_map, place->key, static_cast<world::BuildMaterial>(*material), place->quadrant);
  // Nothing has been paid yet, and the expired entry stays, so the next pass may try again without
  // a new reaction wait.
  if (!placed.placed) return true;
  world::PlacedPiece& piece = *world::find_piece(match.piece_map, place->key);
  // Set before piece_transform is given the piece below.
  piece.elevation = place->elevation;
  if (!w.terrain.collision) {
    w.terrain.collision = Shared<world::CollisionWorld>::make(world::new_collision_world());
  }
  std::optional<uint32_t> instance;
  {
    // The inner block ends the mutable borrow as soon as the instance is in.
    auto collision = w.terrain.collision.borrow_mut();
    world::register_piece_shapes(*collision);
    instance = world::insert_instance(*collision, world::unedited_piece_shape_id(world::PieceKind::wall),
                                      world::piece_transform(piece), placed.id);
  }
  // Without an instance the piece is dealt the largest float as damage and no material is taken.
  // The erase invalidates the iterator ready, so the function must return before its use below.
  if (!instance) {
    world::damage_piece(match.piece_map, placed.id, std::numeric_limits<float>::max());
    match.bot_cover_ready.erase(p.id);
    return true;
  }
  match.piece_instances[placed.id] = *instance;
  // Paid only once piece and instance both exist. The earlier test for at least 10 keeps this
  // unsigned subtraction from wrapping.
  p.materials[*material] -= uint32_t(cover_cost);
  // A reaction of 0.3 gives a wait of 1.2 s; 0.2 would give 0.8, which is raised to 1.
  ready->second = t + std::max(4 * skill.reaction, 1.0f);
  return true;
}

}  // namespace

void place_bot_cover(SoloMatch& match) {
  MatchWorld& w = match.match_world;
  const float t = w.match_time;
  const protocol::StormView storm = storm_state_at(w.storm_schedule);
  for (size_t i = 0; i < w.bot_states.size(); ++i) {
    const uint32_t id = w.bot_states[i].player.id;
    const auto ready = match.bot_cover_ready.find(id);
    // While a bot waits none of its tests run, so losing sight of the enemy in that time does not
    // clear the entry.
    if (ready != match.bot_cover_ready.end() && ready->second > t) continue;
    if (!cover_for_bot(match, i, storm, t)) match.bot_cover_ready.erase(id);
  }
}

}  // namespace tavorin::match
