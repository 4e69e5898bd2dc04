#include "match/hitscan.hpp"

#include <algorithm>
#include <cmath>

#include "common/vec3.hpp"
#include "match/loot.hpp"
#include "match/solo.hpp"
#include "match/solo_tick.hpp"
#include "player/aim_assist.hpp"
#include "player/camera.hpp"
#include "world/collide.hpp"
#include "world/props.hpp"

namespace tavorin::match {
namespace {

Vec3 shooter_eye(const player::PlayerState& p) {
  return {p.pos[0], p.pos[1], p.pos[2] + (p.crouched ? 110.0f : 160.0f)};
}

bool targetable(const BotState& bot) {
  return bot.player.alive && bot.player.phase != player::MovePhase::bus && sane_target_point(bot.player.pos);
}

}  // namespace

player::WeaponKind held_weapon_kind(const player::InventoryState& inv) {
  if (inv.selected == 0 || inv.selected > player::slot_count) return player::kind_pickaxe;
  return inv.slots[inv.selected - 1].kind;
}

bool holds_pickaxe(const player::InventoryState& inv) {
  const player::WeaponKind kind = held_weapon_kind(inv);
  return kind == player::kind_pickaxe || kind == player::no_weapon;
}

bool sane_target_point(Vec3 p) {
  for (float c : p) {
    if (!std::isfinite(c) || std::fabs(c) > farthest_target_coordinate) return false;
  }
  return true;
}

CapsuleHit ray_hits_capsule(Vec3 o, Vec3 d, float L, Vec3 b, float H, float R) {
  const Vec3 A{b[0], b[1], b[2] + R};
  const float t = std::max(H - 2 * R, 0.0f);
  const float u = t * t;
  const float v = dot(d, d);
  const float w = t * d[2];
  const float den = u * v - w * w;
  const float C = t * (A[2] - o[2]);
  const float D = dot(sub(A, o), d);
  const float s = std::fabs(den) > 1e-6f ? (D * u - C * w) / den : D / v;
  const float e = u > 0 ? std::clamp((w * std::clamp(s, 0.0f, L) - C) / u, 0.0f, 1.0f) : 0.0f;
  const Vec3 Q{A[0], A[1], A[2] + t * e};
  const float s2 = std::min(L, std::max(0.0f, dot(sub(Q, o), d) / v));
  const Vec3 X = add(o, scale(d, s2));
  Vec3 Q2 = Q;
  if (u > 0) {
    const float e2 = std::clamp(((X[2] - A[2]) * t) / u, 0.0f, 1.0f);
    Q2 = {A[0], A[1], A[2] + t * e2};
  }
  const Vec3 gap = sub(X, Q2);
  const float m = dot(gap, gap);
  if (m <= R * R) return {true, std::max(s2 - std::sqrt(std::max(R * R - m, 0.0f)), 0.0f)};
  return {false, s2};
}

std::vector<Vec3> visible_bot_aim_points(std::span<const BotState> bots, const MatchWorld& world,
                                          Vec3 from) {
  std::vector<Vec3> points;
  for (const BotState& bot : bots) {
    if (!targetable(bot)) continue;
    const Vec3 aim{bot.player.pos[0], bot.player.pos[1], bot.player.pos[2] + bot_aim_height};
    const auto& collision = world.terrain.collision;
    if (collision && world::segment_cast(*collision.borrow(), from, aim).kind !=
                         world::hit_nothing) {
      continue;
    }
    points.push_back(aim);
  }
  return points;
}

ShotResult player_shot_at_bots(MatchWorld& world, player::PlayerState& shooter, const player::WeaponProfile& weapon,
                               Vec3 origin, Vec3 direction) {
  if (world.bot_states.empty()) return {};
  const Vec3 eye = shooter_eye(shooter);
  const float max_length = length(sub(origin, eye)) + weapon.max_range;
  if (!(max_length >= 0)) return {};
  direction = scale(direction, 1 / std::max(length(direction), 1e-6f));

  std::optional<size_t> best;
  float best_distance = 0;
  for (size_t i = 0; i < world.bot_states.size(); ++i) {
    const BotState& bot = world.bot_states[i];
    if (!targetable(bot)) continue;
    const CapsuleHit h = ray_hits_capsule(origin, direction, max_length, bot.player.pos,
                                          bot_capsule_height, bot_capsule_radius);
    if (h.hit && (!best || h.distance < best_distance)) {
      best = i;
      best_distance = h.distance;
    }
  }
  if (!best) return {};

  const Vec3 P = add(origin, scale(direction, best_distance));
  const float d = length(sub(P, eye));
  if (d > weapon.max_range || !player::terrain_line_clear(world.terrain, origin, P) ||
      player::segment_blocked(world.terrain, origin, P)) {
    return {};
  }
  const float damage = falloff_damage(weapon, d);
  BotState& bot = world.bot_states[*best];
  player::PlayerState& body = bot.player;
  if (!bot.aim_started) bot.aim_started = world.match_time;

  ShotResult result{1, body.id, damage, 0};
  if (apply_damage(body, damage, DamageTo::shield_first, world.match_time)) {
    shooter.kills += 1;
    drop_held_item(world, *best);
    world.pending.push_back({protocol::ServerMessage::Eliminated{
        body.id, shooter.id, protocol::EliminationCause::player}});
    result.eliminated = 1;
  }
  return result;
}

void damage_placed_piece(SoloMatch& match, uint32_t piece_id, float amount) {
  if (!world::damage_piece(match.piece_map, piece_id, amount)) return;
  const auto it = match.piece_instances.find(piece_id);
  if (it == match.piece_instances.end()) return;
  const uint64_t slot = it->second;
  match.piece_instances.erase(it);
  const auto& collision = match.match_world.terrain.collision;
  if (collision) world::remove_instance(*collision.borrow_mut(), static_cast<uint32_t>(slot));
}

void resolve_local_shot(SoloMatch& match, const ViewCamera& camera, const player::WeaponProfile& weapon) {
  player::PlayerState& player = match.local_player;
  MatchWorld& world = match.match_world;
  Vec3 direction = player::shot_direction(player, camera, world.terrain);
  const Vec3 origin = player::shot_origin(player, camera);
  const bool pickaxe = holds_pickaxe(player.inventory);

  if (player.cheat_aimbot && !pickaxe) {
    const std::vector<Vec3> points = visible_bot_aim_points(world.bot_states, world, origin);
    direction = player::assisted_direction(origin, direction, points, weapon.max_range);
  }

  if (player_shot_at_bots(world, player, weapon, origin, direction).hit) {
    match.hit_marker_time = world.match_time;
    return;
  }

  const auto& collision = world.terrain.collision;
  if (!collision) return;
  const Vec3 end = add(origin, scale(direction, weapon.max_range));
  const world::SegmentHit h = world::segment_cast(*collision.borrow(), origin, end);
  if (h.kind == world::hit_nothing) return;
  const float damage = pickaxe ? pickaxe_hit_damage : falloff_damage(weapon, h.t * weapon.max_range);

  if (h.owner != 0) {
    damage_placed_piece(match, h.owner, damage);
    match.hit_marker_time = world.match_time;
    return;
  }
  const std::optional<bool> accepted = world::damage_prop(*collision.borrow_mut(), h, damage);
  if (!accepted) return;
  if (pickaxe && h.resource_known && h.resource_kind <= world::resource_metal) {
    static constexpr uint32_t gains[3] = {10, 8, 6};
    uint32_t& stock = player.materials[h.resource_kind];
    stock = std::min<uint32_t>(stock + gains[h.resource_kind], 999);
  }
  match.hit_marker_time = world.match_time;
}

}  // namespace tavorin::match
