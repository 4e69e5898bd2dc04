/*
 * Once per tick, tick_bots shrinks the storm circle by a tenth into a StormFrame and passes the
 * living bots that have left the bus, one after another, to tick_one_bot. That fills a Decision
 * through a ladder of helpers that report whether they settled it, and carry_out_decision then
 * turns it into a steered move, a swing, a pick-up or a shot. What must outlast a tick (goal,
 * detour, harvest point, loot tracking, aim start) lives in BotState, so a helper that abandons an
 * errand has to reset its field or later ticks resume it. Random draws come from the world's
 * generator, so the order of bots and of draws within a bot affects the outcome of a match.
 */
#include "match/bots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/vec3.hpp"
#include "match/bot_policy.hpp"
#include "match/loot.hpp"
#include "match/random.hpp"
#include "match/solo.hpp"
#include "match/solo_tick.hpp"
#include "player/camera.hpp"
#include "world/collide.hpp"
#include "world/props.hpp"

namespace tavorin::match {

namespace {

using protocol::ItemKind;
using protocol::StormView;

// Stands in for the target's distance when there is no target, so choose_weapon then ranks the
// guns by what they would do at 1000 units.
constexpr float no_target_distance = 1000;
constexpr float harvest_reach = 260;
constexpr float harvest_damage = 50;
// Measured flat, and larger than the 240 at which walk_to stops, so a bot that has halted at its
// loot is already close enough to pick it up.
constexpr float pick_up_reach = 300;
constexpr size_t skipped_loot_limit = 8;

float flat_distance(Vec3 a, Vec2 b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }
float flat_distance(Vec3 a, Vec3 b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

float eye_distance(Vec3 a, Vec3 b) {
  const float dx = a[0] - b[0];
  const float dy = a[1] - b[1];
  const float dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float yaw_toward(Vec3 from, float x, float y) {
  return std::atan2(y - from[1], x - from[0]) * degrees_per_radian;
}


bool is_gun(const player::InventorySlot& slot) {
  return slot.kind != player::no_weapon && player::weapon_stats_for(slot.kind, slot.rarity).ammo_type != player::no_ammo;
}

bool is_armed(const player::InventoryState& inv) {
  return std::any_of(inv.slots.begin(), inv.slots.end(), is_gun);
}


// Beyond this distance from the origin single precision has lost the unit, and no
// island reaches it: a point out there (or not finite) is seen by no one.
constexpr float farthest_sight_coordinate = 1e7f;

// Written as "at most the limit" so that a NaN coordinate fails the comparison and is refused
// along with infinite and far-off ones. line_clear asks this of both ends before any cast runs.
bool sight_point(Vec3 p) {
  return std::all_of(p.begin(), p.end(),
                     [](float c) { return std::fabs(c) <= farthest_sight_coordinate; });
}

// Terrain first, then (with a collision world) a cast that must meet nothing.
bool line_clear(const player::MatchTerrain& terrain, Vec3 a, Vec3 b) {
  if (!sight_point(a) || !sight_point(b)) return false;
  if (!player::terrain_line_clear(terrain, a, b)) return false;
  if (!terrain.collision) return true;
  auto world = terrain.collision.borrow();
  return world::segment_cast(*world, a, b).kind == world::hit_nothing;
}

// A bot choosing a slot itself: as a cycle would, with the use, the reload and the swing
// stopped and the fire cooldown at least 0.2 s.
void choose_slot(player::InventoryState& inv, uint64_t slot) { player::switch_to_slot(inv, slot); }

// Feeds a figure to the outside policy through engaged_features and nothing else: the built-in
// movement in engage_target switches at a fixed 1200 whatever the gun.
float preferred_distance(player::WeaponKind kind) {
  switch (kind) {
    case player::kind_pump_shotgun:
    case player::kind_tactical_shotgun: return 500;
    case player::kind_submachine_gun: return 1000;
    default: return 2000;
  }
}

// The materials a bot holds in all.
uint64_t material_total(const player::PlayerState& p) {
  // The first count is widened so that the whole sum is done in 64 bits and cannot wrap.
  return uint64_t(p.materials[0]) + p.materials[1] + p.materials[2];
}

// A type outside the array, as a slot without an ammo type may give, reads as an empty pool
// instead of indexing past the end.
uint32_t ammo_pool(const player::InventoryState& inv, player::AmmoType type) {
  return type < inv.ammo.size() ? inv.ammo[type] : 0;
}

struct Decision {
  player::MoveInput input;
  bool engaging = false;
};

struct StormFrame {
  Vec2 center;
  // Nine tenths of the current storm radius: with a storm of 10000 a bot starts to flee at 9000,
  // before it touches the edge. Loot is still accepted out to the full radius, because
  // choose_loot_target reads the StormView instead.
  float safe_radius;
  Vec2 next_center;
  float next_radius;
};

// Looks for another living bot on the ground that has this one in view and within its own engage
// range, so the range comes from the other bot's skill and not from this one's. Players are not
// looped over here: tick_one_bot calls try_heal after its scan has found no player to target.
bool threatened(const MatchWorld& world, size_t self) {
  const Vec3 eye = player::body_eye(world.bot_states[self].player);
  for (size_t i = 0; i < world.bot_states.size(); ++i) {
    const player::PlayerState& other = world.bot_states[i].player;
    if (i == self || !other.alive || other.phase != player::MovePhase::ground) continue;
    const Vec3 their_eye = player::body_eye(other);
    if (!(eye_distance(eye, their_eye) < bot_skill(world, other.id).engage_range)) continue;
    if (line_clear(world.terrain, eye, their_eye)) return true;
  }
  return false;
}

// Keeping still while a consumable is used.
Decision keep_still(BotState& bot) {
  // Standing still makes no progress toward loot, so a tracking record left in place could run out
  // its 4 s during a heal and get the item skipped. Clearing the aim start makes the reaction
  // delay begin anew after the heal.
  bot.loot_tracking.reset();
  bot.harvest_point.reset();
  bot.aim_started.reset();
  return {};
}

// Healing when nobody shoots at the bot; true when it settled the decision.
bool try_heal(MatchWorld& world, size_t index, Decision& decision) {
  BotState& bot = world.bot_states[index];
  player::PlayerState& p = bot.player;
  player::InventoryState& inv = p.inventory;
  // A hit within the last 3 s, or being off the ground, cancels a use already under way as well as
  // refusing a new one.
  if (p.phase != player::MovePhase::ground || !(world.match_time - p.last_hit_time >= 3)) {
    inv.using_item.reset();
    return false;
  }
  std::optional<uint64_t> best;
  float best_score = 0;
  for (uint64_t n = 1; n <= player::slot_count; ++n) {
    const player::InventorySlot& slot = inv.slots[n - 1];
    if (!player::is_consumable(slot.kind) || slot.loaded <= 0) continue;
    const player::ConsumableEffect e = player::consumable_effect(slot.kind);
    // Counts what the item would really restore, with health worth double. An item that heals 15
    // up to a cap of 75 is worth 2 * 15 = 30 at 50 health, 2 * 5 = 10 at 70 health, and nothing
    // from 75 on, when the next line passes it over. The value is then divided by the use time, so
    // a quick small heal can beat a slow large one.
    const float value = 2 * std::min(std::max(e.health_cap - p.health, 0.0f), e.health_gain) +
                        std::min(e.shield_gain, 100 - p.shield);
    if (!(value > 0)) continue;
    const float score = value / e.use_time;
    // On equal scores the later slot wins.
    if (!best || score >= best_score) {
      best = n;
      best_score = score;
    }
  }
  if (!best) return false;
  // Tested after an item has been found, so a bot with nothing to use casts no sight lines at the
  // others.
  if (threatened(world, index)) {
    inv.using_item.reset();
    return false;
  }
  // A use in progress is left to run even if another slot now scores better; switching slots here
  // would stop it. consume_tick in carry_out_decision moves it on.
  if (inv.using_item) {
    decision = keep_still(bot);
    return true;
  }
  if (inv.selected != *best) choose_slot(inv, *best);
  if (!player::start_consume(inv, p.health, p.shield)) return false;
  decision = keep_still(bot);
  return true;
}

// Walking to a loot point: forward until within `reach`.
Decision walk_to(player::PlayerState& p, Vec2 goal) {
  Decision d;
  p.yaw = yaw_toward(p.pos, goal[0], goal[1]);
  d.input.forward = flat_distance(p.pos, goal) > 240 ? 1.0f : 0.0f;
  return d;
}

// The 16-ray search for a harvestable prop within the safe circle.
std::optional<Vec3> harvest_search(const MatchWorld& world, const player::PlayerState& p,
                                    const StormFrame& storm) {
  if (!world.terrain.collision) return std::nullopt;
  const Vec3 eye = player::body_eye(p);
  std::optional<Vec3> best;
  float best_distance = 0;
  auto collision = world.terrain.collision.borrow();
  for (int i = 0; i < 16; ++i) {
    // Sixteen even steps round the circle: 0.0625 is 1/16, so ray 4 points 90 degrees from ray 0.
    // The angles are in world space and do not depend on the bot's yaw.
    const float angle = float(i) * 2 * 3.14159265f * 0.0625f;
    const Vec3 end{eye[0] + std::cos(angle) * 1500, eye[1] + std::sin(angle) * 1500, eye[2]};
    const world::SegmentHit hit = world::segment_cast(*collision, eye, end);
    if (hit.kind == world::hit_nothing || hit.owner != 0 || !hit.resource_known) continue;
    // The hit is a fraction of the 1500 unit ray, so t = 0.4 puts the point 600 units out. The
    // point stays at eye height, which lets harvest_swing aim straight at it.
    const Vec3 at{eye[0] + (end[0] - eye[0]) * hit.t, eye[1] + (end[1] - eye[1]) * hit.t, eye[2]};
    if (!(flat_distance(at, storm.center) <= storm.safe_radius)) continue;
    const float d = flat_distance(eye, at);
    if (!best || d < best_distance) {
      best = at;
      best_distance = d;
    }
  }
  return best;
}

// The best usable gun selected and reloaded when empty.
void choose_weapon(player::InventoryState& inv, float distance) {
  std::optional<uint64_t> best;
  float best_score = 0;
  for (uint64_t n = 1; n <= player::slot_count; ++n) {
    const player::InventorySlot& slot = inv.slots[n - 1];
    if (!is_gun(slot)) continue;
    const player::WeaponProfile w = player::weapon_stats_for(slot.kind, slot.rarity);
    if (slot.loaded <= 0 && ammo_pool(inv, w.ammo_type) == 0) continue;
    // Damage per second at this distance. A gun that must be reloaded first keeps a tenth of it,
    // so an empty gun worth 100 scores 10 and loses to a loaded one worth 15, yet still wins when
    // nothing else is usable. Beyond the range of all the guns the scores are 0 and the last
    // usable slot is taken.
    float score = w.fire_rate * bot_falloff_damage(w, distance);
    if (slot.loaded <= 0) score *= 0.1f;
    if (!best || score >= best_score) {
      best = n;
      best_score = score;
    }
  }
  // Without a usable gun the selection stays as it was; has_rounds then fails on what is held and
  // the bot roams even with a target in sight.
  if (!best) return;
  if (inv.selected != *best) choose_slot(inv, *best);
  if (inv.selected >= 1 && inv.selected <= player::slot_count) {
    const player::InventorySlot& held = inv.slots[inv.selected - 1];
    if (held.kind != player::no_weapon && held.loaded <= 0) player::start_reload(inv);
  }
}

BotFeatures engaged_features(const MatchWorld& world, const BotState& bot, float distance,
                             const BotSkill& skill) {
  const player::PlayerState& p = bot.player;
  const player::WeaponProfile w = player::active_weapon(p.inventory);
  player::WeaponKind held = player::kind_pickaxe;
  float fill = 0;
  if (p.inventory.selected >= 1 && p.inventory.selected <= player::slot_count) {
    const player::InventorySlot& slot = p.inventory.slots[p.inventory.selected - 1];
    held = slot.kind;
    fill = float(slot.loaded) / float(std::max(w.magazine, 1));
  }
  float aim = 0;
  if (bot.aim_started) {
    // The share of the reaction delay already served: 0.2 s of a 0.5 s reaction gives 0.4. shoot
    // starts the clock after this has run, so the first tick of a fight reports 0. The floor of
    // 0.01 keeps a zero reaction from dividing by zero.
    aim = std::clamp((world.match_time - *bot.aim_started) / std::max(skill.reaction, 0.01f), 0.0f,
                     1.0f);
  }
  // bot_features scales each figure into the bridge's range itself.
  const float since_hit = std::min(std::max(world.match_time - p.last_hit_time, 0.0f), 5.0f);
  return bot_features(distance, preferred_distance(held), w.max_range, p.health + p.shield, fill,
                      aim, since_hit);
}

// The world direction of an input (forward, right) at the yaw, shortened to length 1.
Vec2 input_direction(float yaw, float f, float r) {
  const float a = yaw / degrees_per_radian;
  const float c = std::cos(a);
  const float s = std::sin(a);
  // The floor of 1 means long inputs are shortened but short ones are not stretched: (1, 1)
  // becomes length 1, while (0.5, 0) stays at 0.5.
  const float scale = std::max(std::hypot(f, r), 1.0f);
  return {(f * c - r * s) / scale, (f * s + r * c) / scale};
}

// Tests one step of 160 units with the body lifted by `rise`. The spot must be on the height map,
// its support must lie no more than 384 below the feet and 60 above the lifted height, and the way
// there must be free. From a height of 1000, a rise of 0 accepts supports from 616 to 1060, and a
// rise of 100 accepts 616 to 1160.
bool probe(const MatchWorld& world, const player::PlayerState& p, float f, float r, float rise) {
  const Vec2 dir = input_direction(p.yaw, f, r);
  const float x = p.pos[0] + dir[0] * 160;
  const float y = p.pos[1] + dir[1] * 160;
  const float h = p.pos[2];
  const float z = h + rise;
  if (!world::sample_height(world.terrain.height_map, x, y, world.terrain.terrain_low)) return false;
  const float s = player::support_height(world.terrain, x, y, z);
  if (!(s >= h - 384 && s <= z + 60)) return false;
  return !player::body_path_blocked(world.terrain, {p.pos[0], p.pos[1], z}, x, y);
}

// Bends the input around what blocks it.
void steer_around(const MatchWorld& world, BotState& bot, player::MoveInput& input) {
  player::PlayerState& p = bot.player;
  const float f = input.forward;
  const float r = input.right;
  // A detour chosen on an earlier tick is kept until the wanted direction passes the probe and is
  // also free for 512 units. With the 160 unit probe alone, the bot would turn back as soon as it
  // had edged past a corner and meet the same wall again.
  if (bot.detour) {
    bool keep_detour = true;
    if (probe(world, p, f, r, 0)) {
      const Vec2 dir = input_direction(p.yaw, f, r);
      if (!player::body_path_blocked(world.terrain, p.pos, p.pos[0] + dir[0] * 512,
                             p.pos[1] + dir[1] * 512)) {
        keep_detour = false;
      }
    }
    if (keep_detour) {
      const float a = p.yaw / degrees_per_radian;
      const float c = std::cos(a);
      const float s = std::sin(a);
      const Vec2 d = *bot.detour;
      // The detour is stored as a world direction because the yaw is set again toward the goal as
      // the bot moves. These two lines undo input_direction for the current yaw: at 90 degrees a
      // detour of (1, 0) becomes forward 0, right -1, which leads along (1, 0) again.
      const float df = d[0] * c + d[1] * s;
      const float dr = d[1] * c - d[0] * s;
      if (probe(world, p, df, dr, 0)) {
        input.forward = df;
        input.right = dr;
        return;
      }
    }
    bot.detour.reset();
  }
  // Even ids try one side first and odd ids the other, so bots stuck at the same wall can split
  // up, while a single bot keeps its preference from tick to tick.
  const float side = p.id % 2 == 0 ? 1.0f : -1.0f;
  if (probe(world, p, f, r, 0)) return;
  // The same way with the body lifted by 100: if that is free, a jump should carry the bot over
  // and the input keeps its direction.
  if (probe(world, p, f, r, 100)) {
    input.jump_pressed = 1;
    return;
  }
  const std::array<std::array<float, 2>, 2> turns{{{-r * side, f * side}, {r * side, -f * side}}};
  for (const auto& t : turns) {
    if (!probe(world, p, t[0], t[1], 0)) continue;
    input.forward = t[0];
    input.right = t[1];
    bot.detour = input_direction(p.yaw, t[0], t[1]);
    return;
  }
  // Backing off is not stored as a detour, so the next tick tries the wanted way and both sides
  // afresh. If this fails too, the bot stands still.
  if (probe(world, p, -f, -r, 0)) {
    input.forward = -f;
    input.right = -r;
    return;
  }
  input.forward = 0;
  input.right = 0;
}

uint64_t harvest_yield(uint8_t resource) {
  switch (resource) {
    case world::resource_wood: return 10;
    case world::resource_stone: return 8;
    default: return 6;
  }
}

void harvest_swing(MatchWorld& world, BotState& bot) {
  player::PlayerState& p = bot.player;
  if (!bot.harvest_point || !p.alive || p.phase != player::MovePhase::ground) return;
  const player::InventoryState& inv = p.inventory;
  // Selection 0, a selection past the slots and an empty slot count as holding the pickaxe, as
  // does a slot that contains one.
  const bool pickaxe_in_hand = inv.selected == 0 || inv.selected > player::slot_count ||
                               inv.slots[inv.selected - 1].kind == player::kind_pickaxe ||
                               inv.slots[inv.selected - 1].kind == player::no_weapon;
  if (!pickaxe_in_hand) return;
  const Vec3 eye = player::body_eye(p);
  const Vec3 target = *bot.harvest_point;
  const float d = eye_distance(eye, target);
  // The lower bound keeps the division by d below from blowing up. Out of reach, the point is
  // kept, since the bot may still be walking to it.
  if (!(d >= 1 && d <= harvest_reach)) return;
  if (!world.terrain.collision) {
    bot.harvest_point.reset();
    return;
  }
  // Stretches the ray through the point to the full reach, because the stored point lies on the
  // prop's surface and a ray ending there could stop just short. With the point 130 away the scale
  // is 2 and the ray runs 260.
  const float scale = harvest_reach / d;
  const Vec3 end{eye[0] + (target[0] - eye[0]) * scale, eye[1] + (target[1] - eye[1]) * scale,
                  eye[2] + (target[2] - eye[2]) * scale};
  world::SegmentHit hit;
  {
    auto collision = world.terrain.collision.borrow();
    hit = world::segment_cast(*collision, eye, end);
  }
  // Whatever now stands in the way, or a prop that is gone, drops the point; the next harvest scan
  // may find another. The check on the kind also bounds the index into the materials below.
  if (hit.kind == world::hit_nothing || hit.owner != 0 || !hit.resource_known ||
      hit.resource_kind > world::resource_metal) {
    bot.harvest_point.reset();
    return;
  }
  if (!player::try_fire(p.inventory)) return;
  std::optional<bool> damaged;
  {
    auto collision = world.terrain.collision.borrow_mut();
    damaged = world::damage_prop(*collision, hit, harvest_damage);
  }
  if (!damaged) return;
  uint32_t& held = p.materials[hit.resource_kind];
  // The sum is made in 64 bits and capped at 999: 995 with 10 more wood stays at 999.
  held = uint32_t(std::min<uint64_t>(held + harvest_yield(hit.resource_kind), 999));
}

void pick_up(MatchWorld& world, size_t index, const StormView& storm) {
  BotState& bot = world.bot_states[index];
  if (bot.player.phase != player::MovePhase::ground || bot.player.inventory.using_item) return;
  const auto item = choose_loot_target(world, bot, storm);
  if (!item || !(flat_distance(bot.player.pos, world.loot[*item].pos) <= pick_up_reach)) return;
  // open_chest gets the whole world and a player beside it, while this body lives inside that
  // world. It therefore works on a copy, and what the bot gains takes effect when the copy is
  // moved back.
  player::PlayerState copy = bot.player;
  open_chest(world, copy);
  world.bot_states[index].player = std::move(copy);
}

void shoot(MatchWorld& world, size_t index, std::span<player::PlayerState> players, size_t target,
           const BotSkill& skill) {
  BotState& bot = world.bot_states[index];
  player::PlayerState& p = bot.player;
  // Counted before the damage, while the victim is still alive, so the placement passed on with an
  // elimination does not depend on the kill itself.
  const uint32_t placement = players_alive(world, players);
  if (!bot.aim_started) bot.aim_started = world.match_time;
  if (world.match_time - *bot.aim_started < skill.reaction) return;
  if (bot.next_shot_time > world.match_time) return;
  const player::WeaponProfile held = player::active_weapon(p.inventory);
  player::PlayerState& victim = players[target];
  const Vec3 eye = player::body_eye(p);
  const Vec3 their_eye = player::body_eye(victim);
  const float distance = eye_distance(eye, their_eye);
  if (distance > held.max_range) return;
  // The scan saw the victim before this bot moved, so the line is tested again from the new
  // position. This and the range check come before try_fire, so a shot that cannot arrive costs no
  // round.
  if (!player::terrain_line_clear(world.terrain, eye, their_eye) ||
      player::segment_blocked(world.terrain, eye, their_eye)) {
    return;
  }
  const auto weapon = player::try_fire(p.inventory);
  if (!weapon) return;
  const float u1 = draw_unit(world.rng);
  // The pause is at least 0.8 s before scaling, however fast the gun, then stretched by 0.8 to
  // 1.4. A gun firing 5 a second waits 0.64 to 1.12 s, and one firing once in 2 s waits 1.6 to 2.8
  // s. A fired shot draws twice, for the pause and then for the hit, and a refused one draws
  // nothing.
  bot.next_shot_time = world.match_time + std::max(1 / weapon->fire_rate, 0.8f) *
                                              (0.8f + u1 * (1.4f - 0.8f));
  const float u2 = draw_unit(world.rng);
  const float chance = bot_hit_chance(skill.accuracy, skill.engage_range, distance);
  if (!(u2 < chance) || distance > weapon->max_range) return;
  const float damage = bot_falloff_damage(*weapon, distance);
  if (!apply_damage(victim, damage, DamageTo::shield_first, world.match_time)) return;
  record_player_elimination(world, victim, p.id, protocol::EliminationCause::bot, placement);
}

// The enemy a bot engages: its index among the players and the eye-to-eye distance.
struct BotTarget {
  size_t index = 0;
  float distance = 0;
};

// On the ground outside the safe zone: drop every errand and run for the next circle.
bool flee_storm(MatchWorld& world, BotState& bot, const StormFrame& frame, float safe_distance,
                Decision& decision) {
  player::PlayerState& p = bot.player;
  if (!(safe_distance > frame.safe_radius)) return false;
  bot.loot_tracking.reset();
  // harvest_swing acts on the stored point whatever the decision was, so a point left here could
  // still be swung at during the flight.
  bot.harvest_point.reset();
  bot.aim_started.reset();
  p.inventory.using_item.reset();
  // A goal already inside the safe circle is kept, so the bot does not pick a new place on each
  // tick of its run.
  if (flat_distance(Vec3{bot.goal[0], bot.goal[1], 0}, frame.center) > frame.safe_radius) {
    bot.goal = random_land_point(world, frame.next_center, 0.5f * frame.next_radius);
  }
  p.yaw = yaw_toward(p.pos, bot.goal[0], bot.goal[1]);
  decision.input.forward = 1;
  decision.input.sprint = 1;
  return true;
}

// The nearest living enemy on the ground within the engage range that the bot can see;
// of two at the same distance, the first.
std::optional<BotTarget> scan_for_target(const MatchWorld& world, const BotState& bot,
                                         std::span<const player::PlayerState> players, const BotSkill& skill) {
  std::optional<BotTarget> target;
  const Vec3 eye = player::body_eye(bot.player);
  for (size_t i = 0; i < players.size(); ++i) {
    const player::PlayerState& other = players[i];
    if (!other.alive || other.phase != player::MovePhase::ground) continue;
    const float d = eye_distance(eye, player::body_eye(other));
    // Range and nearness are settled before the sight test, so rays are cast just for players that
    // would replace the current best.
    if (!(d < skill.engage_range) || (target && !(d < target->distance))) continue;
    if (!bot_can_see(world, bot, other)) continue;
    target = BotTarget{i, d};
  }
  return target;
}

// Low on materials, out of a fight and inside the safe zone: walk to the nearest thing
// to harvest (searched once a second), else to loot. Otherwise the harvest point is
// dropped.
bool harvest_or_loot(MatchWorld& world, size_t index, const StormView& storm, const StormFrame& frame,
                     bool may_harvest, Decision& decision) {
  BotState& bot = world.bot_states[index];
  player::PlayerState& p = bot.player;
  if (!may_harvest) {
    bot.harvest_point.reset();
    return false;
  }
  // Between scans the last result stands. If harvest_swing drops the point, the bot turns to loot
  // until the next scan is due.
  if (world.match_time >= bot.next_harvest_scan) {
    bot.harvest_point = harvest_search(world, p, frame);
    bot.next_harvest_scan = world.match_time + 1;
  }
  if (bot.harvest_point) {
    const Vec3 h = *bot.harvest_point;
    p.yaw = yaw_toward(p.pos, h[0], h[1]);
    if (p.inventory.selected != 0) choose_slot(p.inventory, 0);
    decision = Decision{};
    // The bot stops at 208, four fifths of harvest_reach, which leaves room for a height
    // difference: 208 across and 156 up still make exactly 260.
    decision.input.forward = flat_distance(p.pos, h) > 208 ? 1.0f : 0.0f;
    return true;
  }
  if (const auto goal = loot_goal(world, index, storm)) {
    decision = walk_to(p, *goal);
    return true;
  }
  return false;
}

// Whether the held weapon has a round to fire, loaded or in the pool.
bool has_rounds(const player::InventoryState& inv, const player::WeaponProfile& held) {
  // A pickaxe has no ammo type and fails here. An empty gun with rounds in the pool passes, so the
  // bot keeps up the fight while it reloads.
  if (held.ammo_type == player::no_ammo) return false;
  const int32_t loaded = inv.selected >= 1 && inv.selected <= player::slot_count ? inv.slots[inv.selected - 1].loaded : 0;
  return loaded > 0 || ammo_pool(inv, held.ammo_type) > 0;
}

// Faces the target, closes in from afar or strafes near it; an outside policy, when one
// answers, overrides both axes.
void engage_target(MatchWorld& world, BotState& bot, const player::PlayerState& victim, float target_distance,
                   const BotSkill& skill, uint64_t decision_tick, Decision& decision) {
  player::PlayerState& p = bot.player;
  bot.loot_tracking.reset();
  p.yaw = yaw_toward(p.pos, victim.pos[0], victim.pos[1]);
  if (target_distance > 1200) {
    decision.input.forward = 1;
  } else {
    // Drawn once per tick at close range, so a turn comes about every 50 ticks and its pace in
    // seconds depends on the tick length.
    if (draw_unit(world.rng) < 0.02f) bot.strafe_sign = -bot.strafe_sign;
    decision.input.right = bot.strafe_sign;
  }
  const BotFeatures features = engaged_features(world, bot, target_distance, skill);
  // With no answer, or one that yields no axes, the built-in movement set above stands. The policy
  // changes neither the facing nor the choice to shoot.
  if (const auto action = external_bot_action(world.action_bridge, p.id, features, decision_tick)) {
    if (const auto axes = policy_action_axes(*action, bot.strafe_sign)) {
      decision.input.forward = (*axes)[0];
      decision.input.right = (*axes)[1];
    }
  }
  decision.engaging = true;
}

// No fight: on the ground, pick a goal towards the next circle, a fresh one once the old
// is reached, or loot when inside the next circle; then walk there, sprinting outside
// the safe zone.
void roam(MatchWorld& world, size_t index, const StormView& storm, const StormFrame& frame, bool on_ground,
          bool inside_safe, Decision& decision) {
  BotState& bot = world.bot_states[index];
  player::PlayerState& p = bot.player;
  bot.aim_started.reset();
  if (on_ground) {
    // A new goal is asked for within half of the next radius, well inside this limit of 0.8. For a
    // radius of 5000 that is 2500 against 4000, so the goal passes the test on later ticks and is
    // not drawn again.
    const float next_limit = 0.8f * frame.next_radius;
    const Vec3 goal3{bot.goal[0], bot.goal[1], 0};
    if (flat_distance(p.pos, frame.next_center) > next_limit &&
        flat_distance(goal3, frame.next_center) > next_limit) {
      bot.goal = random_land_point(world, frame.next_center, 0.5f * frame.next_radius);
    } else {
      // The 150 is wider than the 100 at which the walk below stops, so a goal is replaced before
      // the bot comes to a halt on it.
      if (flat_distance(p.pos, bot.goal) < 150) {
        bot.goal = random_land_point(world, {p.pos[0], p.pos[1]}, 5000);
      }
      if (flat_distance(p.pos, frame.next_center) <= next_limit) {
        if (const auto goal = loot_goal(world, index, storm)) bot.goal = *goal;
      }
    }
  }
  if (flat_distance(p.pos, bot.goal) > 100) {
    p.yaw = yaw_toward(p.pos, bot.goal[0], bot.goal[1]);
    decision.input.forward = 1;
  }
  decision.input.sprint = inside_safe ? 0 : 1;
}

// Carries the decision out: steering round obstacles, one body move, then the harvest
// swing and either a pick-up or a shot at the target.
void carry_out_decision(MatchWorld& world, size_t index, float dt, const StormView& storm,
                        std::span<player::PlayerState> players, std::optional<size_t> target, const BotSkill& skill,
                        bool on_ground, Decision& decision) {
  BotState& bot = world.bot_states[index];
  player::PlayerState& p = bot.player;
  player::MoveInput& input = decision.input;
  // The probes measure from standing feet, so a bot in the air or without input is not steered,
  // and its detour is forgotten.
  if (on_ground && p.grounded && std::fabs(input.forward) + std::fabs(input.right) >= 0.01f) {
    steer_around(world, bot, input);
  } else {
    bot.detour.reset();
  }
  // Cooldowns and reloads advance before the swing and the shot ask try_fire, and the body moves
  // before both, so reach and sight are judged from where the bot ends the tick.
  player::weapon_tick(p.inventory, dt);
  // One move per tick, as the local player moves: a tick longer than the body's longest
  // step loses the excess.
  player::move_body(p, input, dt, world.terrain);
  player::consume_tick(p.inventory, p.health, p.shield, dt);

  harvest_swing(world, bot);
  if (!decision.engaging) {
    pick_up(world, index, storm);
  } else if (target) {
    shoot(world, index, players, *target, skill);
  }
}

// One bot's tick: the first step that settles the decision wins (flee the storm, heal,
// walk to loot while unarmed, harvest, then fight or roam); then it is carried out.
void tick_one_bot(MatchWorld& world, size_t index, float dt, const StormView& storm,
                  const StormFrame& frame, std::span<player::PlayerState> players, uint64_t decision_tick) {
  BotState& bot = world.bot_states[index];
  player::PlayerState& p = bot.player;
  const BotSkill skill = bot_skill(world, p.id);
  const bool on_ground = p.phase == player::MovePhase::ground;
  const float safe_distance = flat_distance(p.pos, frame.center);
  const bool inside_safe = safe_distance <= frame.safe_radius;

  Decision decision;
  bool settled = on_ground && flee_storm(world, bot, frame, safe_distance, decision);

  std::optional<BotTarget> found;
  if (!settled && on_ground) found = scan_for_target(world, bot, players, skill);
  const std::optional<size_t> target = found ? std::optional<size_t>(found->index) : std::nullopt;
  const float target_distance = found ? found->distance : no_target_distance;

  if (!settled) {
    if (target) {
      p.inventory.using_item.reset();
    } else {
      settled = try_heal(world, index, decision);
    }
  }

  // This comes before the fight, so an unarmed bot walks to loot even with a player in view.
  if (!settled && on_ground && !is_armed(p.inventory) && inside_safe) {
    if (const auto goal = loot_goal(world, index, storm)) {
      decision = walk_to(p, *goal);
      settled = true;
    }
  }

  if (!settled) {
    const bool may_harvest = on_ground && !target && material_total(p) < 30 &&
                             world.match_time - p.last_hit_time > 2 && inside_safe;
    // Called even when harvesting is ruled out, because that call is what drops a harvest point
    // left from earlier ticks.
    settled = harvest_or_loot(world, index, storm, frame, may_harvest, decision);
  }

  if (!settled) {
    // Must come before the test below, which looks at the weapon in hand after the choice.
    choose_weapon(p.inventory, target_distance);
    if (target && has_rounds(p.inventory, player::active_weapon(p.inventory))) {
      engage_target(world, bot, players[*target], target_distance, skill, decision_tick, decision);
    } else {
      roam(world, index, storm, frame, on_ground, inside_safe, decision);
    }
  }

  carry_out_decision(world, index, dt, storm, players, target, skill, on_ground, decision);
}

}  // namespace

uint64_t bot_decision_tick(float match_time) {
  // 12.37 s gives tick 123. std::max lets a NaN through, and the negated comparison on the next
  // line turns it into 0.
  const double tenths = std::floor(double(std::max(match_time, 0.0f)) * 10.0);
  if (!(tenths > 0)) return 0;
  // The literal rounds to 2^64 as a double. The test has to precede the cast, which is undefined
  // for values that do not fit, infinity included.
  if (tenths >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(tenths);
}

float bot_falloff_damage(const player::WeaponProfile& weapon, float distance) {
  if (!(distance > weapon.falloff_start)) return weapon.damage;
  if (distance > weapon.max_range) return 0;
  // The floor of 1 avoids dividing by zero when the falloff starts at the range itself. With
  // damage 30, falloff from 2000 to 6000 and a factor of 0.5, a hit at 4000 loses half of the
  // half: 30 * (1 - 0.5 * 0.5) = 22.5.
  const float span = std::max(weapon.max_range - weapon.falloff_start, 1.0f);
  return weapon.damage * (1 - (distance - weapon.falloff_start) / span * (1 - weapon.min_damage_factor));
}

float bot_hit_chance(float accuracy, float engage_range, float distance) {
  // With accuracy 0.5 and an engage range of 2000, a target at 1000 gives 0.5 * (1 - 0.3) = 0.35.
  return accuracy * (1 - 0.6f * distance / engage_range);
}

bool bot_can_see(const MatchWorld& world, const BotState& bot, const player::PlayerState& player) {
  return line_clear(world.terrain, player::body_eye(bot.player), player::body_eye(player));
}

BotNeeds bot_needs(const player::PlayerState& player) {
  BotNeeds needs;
  const player::InventoryState& inv = player.inventory;
  for (size_t i = 0; i < player::slot_count; ++i) {
    const player::InventorySlot& slot = inv.slots[i];
    if (slot.kind == player::no_weapon) continue;
    // A kind and rarity the table lacks still counts as a gun for the gun kinds.
    const bool gun = is_gun(slot) || (slot.kind >= player::kind_assault_rifle &&
                                      slot.kind <= player::kind_tactical_shotgun);
    if (gun) {
      needs.first_gun = i;
      break;
    }
  }
  if (!needs.first_gun) {
    // An unarmed bot counts as short of ammo, and wants_loot relies on this flag to let it take a
    // weapon.
    needs.ammo = true;
  } else {
    const player::InventorySlot& gun = inv.slots[*needs.first_gun];
    const player::AmmoType type = player::weapon_stats_for(gun.kind, gun.rarity).ammo_type;
    // Rounds loaded in the gun are not counted, just the pool: 9 shells in reserve are too few, 10
    // are enough.
    needs.ammo = ammo_pool(inv, type) < (type == player::ammo_shells ? 10u : 30u);
  }
  needs.materials = material_total(player) < 30;
  needs.health = player.health;
  needs.shield = player.shield;
  return needs;
}

bool wants_loot(const BotNeeds& needs, const BotState& bot, const protocol::Item& item) {
  switch (item.kind) {
    case ItemKind::chest: return needs.ammo || needs.materials;
    case ItemKind::ammo_box: return needs.first_gun && needs.ammo;
    default: break;
  }
  const player::WeaponKind kind = player::weapon_kind(item.asset);
  if (kind == player::no_weapon || item.count == 0) return false;
  if (player::is_consumable(kind)) {
    const bool useful = kind == player::kind_bandage  ? needs.health < 75
                        : kind == player::kind_med_kit ? needs.health < 100
                                               : needs.shield < 100;
    if (!useful) return false;
    for (const player::InventorySlot& slot : bot.player.inventory.slots) {
      // A free slot, or an unfilled stack of the same kind, is needed to hold the item; otherwise
      // the bot would walk to something it has no room for.
      if (slot.kind == player::no_weapon) return true;
      if (slot.kind == kind && slot.loaded < player::default_count(kind)) return true;
    }
    return false;
  }
  // Weapons are wanted while the bot is unarmed or low on rounds, so a well supplied bot leaves
  // better guns lying.
  return needs.ammo && kind != player::kind_pickaxe;
}

std::optional<size_t> choose_loot_target(const MatchWorld& world, const BotState& bot,
                                         const StormView& storm) {
  const player::PlayerState& p = bot.player;
  const BotNeeds needs = bot_needs(p);
  if (!(needs.health < 100 || needs.materials || needs.shield < 100 || needs.ammo)) {
    return std::nullopt;
  }
  // Without a gun the bot looks three times as far.
  const float reach = needs.first_gun ? 2000.0f : 6000.0f;
  const Vec3 eye = player::body_eye(p);
  std::optional<size_t> best;
  float best_distance = 0;
  for (size_t i = 0; i < world.loot.size(); ++i) {
    const protocol::Item& item = world.loot[i];
    if (item.opened) continue;
    const bool skipped = std::any_of(
        bot.skipped_loot.begin(), bot.skipped_loot.end(), [&](const SkippedLoot& s) {
          return s.item_id == item.id && s.until > world.match_time;
        });
    if (skipped) continue;
    const float d = eye_distance(p.pos, item.pos);
    if (!(d <= reach) || (best && !(d < best_distance))) continue;
    if (!(flat_distance(item.pos, storm.center) <= storm.radius)) continue;
    if (!wants_loot(needs, bot, item)) continue;
    // Aims 90 above the item, so that the ground it lies on does not hide it.
    if (!line_clear(world.terrain, eye, {item.pos[0], item.pos[1], item.pos[2] + 90})) continue;
    best = i;
    best_distance = d;
  }
  return best;
}

std::optional<Vec2> loot_goal(MatchWorld& world, size_t bot_index, const StormView& storm) {
  BotState& bot = world.bot_states[bot_index];
  const float now = world.match_time;
  std::erase_if(bot.skipped_loot, [&](const SkippedLoot& s) { return !(s.until > now); });
  auto track = [&](size_t i) -> Vec2 {
    const protocol::Item& item = world.loot[i];
    bot.loot_tracking = LootTracking{item.id, eye_distance(bot.player.pos, item.pos), now};
    return {item.pos[0], item.pos[1]};
  };
  auto item = choose_loot_target(world, bot, storm);
  if (!item) {
    bot.loot_tracking.reset();
    return std::nullopt;
  }
  const protocol::Item& chosen = world.loot[*item];
  const float d = eye_distance(bot.player.pos, chosen.pos);
  // Progress means coming 50 closer than the last mark. Marked at 1000, the bot must reach 950 to
  // restart the 4 s clock; smaller gains leave the old mark and time standing. A switch to another
  // item starts a fresh record.
  if (!bot.loot_tracking || bot.loot_tracking->item_id != chosen.id ||
      d <= bot.loot_tracking->best_distance - 50) {
    return track(*item);
  }
  if (now - bot.loot_tracking->progress_time < 4) return Vec2{chosen.pos[0], chosen.pos[1]};
  // With 8 skips held the oldest goes first, so that item may be chosen again before its 20 s are
  // over.
  if (bot.skipped_loot.size() >= skipped_loot_limit) bot.skipped_loot.erase(bot.skipped_loot.begin());
  bot.skipped_loot.push_back({chosen.id, now + 20});
  bot.loot_tracking.reset();
  // The item just skipped is now filtered out, so this finds the next best one, and the bot does
  // not lose a tick.
  item = choose_loot_target(world, bot, storm);
  if (!item) return std::nullopt;
  return track(*item);
}

void tick_bots(MatchWorld& world, float dt, const StormView& storm,
               std::span<player::PlayerState> players) {
  const uint64_t decision_tick = bot_decision_tick(world.match_time);
  // Opens the tick on the bridge before any bot asks it for an action under the same tick number.
  begin_bot_tick(world.action_bridge, decision_tick);
  const StormFrame frame{storm.center, 0.9f * storm.radius, storm.next_center, storm.next_radius};
  for (size_t i = 0; i < world.bot_states.size(); ++i) {
    const player::PlayerState& p = world.bot_states[i].player;
    // Bots that are falling still get a tick, but off the ground they do no more than head for
    // their goal: looting, harvesting and fighting wait for the landing.
    if (!p.alive || p.phase == player::MovePhase::warmup || p.phase == player::MovePhase::bus) continue;
    tick_one_bot(world, i, dt, storm, frame, players, decision_tick);
  }
}

}  // namespace tavorin::match
