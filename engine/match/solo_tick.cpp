/*
 * Advances an offline match by one step and reports it as messages. The bus moves first, then the
 * storm clock and the bots' brains; after that come fall damage, storm damage and, when due, a
 * duel pass. Damage dealt here goes through apply_damage, whose true result marks the hit that
 * took the body out, and the dealing code then queues a message or records the player's
 * elimination. What gathered in the world's pending list goes out ahead of the item list, the
 * state and the end message.
 */
#include "match/solo_tick.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "characters/character_catalog.hpp"
#include "common/vec3.hpp"
#include "match/bots.hpp"
#include "match/loot.hpp"
#include "match/random.hpp"
#include "match/solo.hpp"
#include "match/storm.hpp"
#include "player/camera.hpp"

namespace tavorin::match {

namespace {

using protocol::EliminationCause;
using protocol::ServerMessage;

float distance3(Vec3 a, Vec3 b) {
  const float dx = a[0] - b[0];
  const float dy = a[1] - b[1];
  const float dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Takes the fall damage a body gathered; true when it eliminated the body.
bool apply_fall_damage(player::PlayerState& p, float match_time) {
  // Emptying the tally as it is read charges a fall once. A body that is already out loses its
  // tally too, and apply_damage then returns false.
  const float damage = std::exchange(p.fall_damage, 0.0f);
  return apply_damage(p, damage, DamageTo::health, match_time);
}

// Storm damage of one tick on a body outside the circle; true when it eliminated the body.
bool apply_storm_damage(player::PlayerState& p, const protocol::StormView& storm, float damage,
                        float match_time) {
  if (p.phase == player::MovePhase::warmup || p.phase == player::MovePhase::bus) return false;
  // Height plays no part, a body exactly on the edge counts as inside, and a distance that is not
  // a number deals no damage.
  const float outside = std::hypot(p.pos[0] - storm.center[0], p.pos[1] - storm.center[1]);
  if (!(outside > storm.radius)) return false;
  return apply_damage(p, damage, DamageTo::health, match_time);
}

}  // namespace

bool apply_damage(player::PlayerState& body, float damage, DamageTo to, float match_time) {
  if (!(damage > 0) || !body.alive || body.cheat_god) return false;
  // A hit of 50 on shield 30 and health 100 leaves 0 and 80; sent straight to health it leaves 30
  // and 50.
  const float absorbed = to == DamageTo::shield_first ? std::min(damage, body.shield) : 0.0f;
  body.shield -= absorbed;
  body.health = std::max(body.health - (damage - absorbed), 0.0f);
  body.inventory.using_item.reset();
  body.emote_started_at.reset();
  body.last_hit_time = match_time;
  if (body.health > 0) return false;
  // Cleared here and checked on entry, so later hits on this body return false and the callers can
  // queue their message on a true result without a check of their own.
  body.alive = 0;
  body.shield = 0;
  return true;
}

float falloff_damage(const player::WeaponProfile& weapon, float distance) {
  // Written so that a distance that is no number falls out with the ones past the range.
  if (!(distance <= weapon.max_range)) return 0;
  if (distance <= weapon.falloff_start) return weapon.damage;
  // With damage 40, falloff start 5000, range 10000 and factor 0.5, a distance of 7500 gives 40 x
  // (1 - 0.5 x 2500 / 5000) = 30. The floor of 1 matters only when start and range lie less than 1
  // apart.
  const float span = std::max(weapon.max_range - weapon.falloff_start, 1.0f);
  return weapon.damage * (1 - (1 - weapon.min_damage_factor) * (distance - weapon.falloff_start) / span);
}

void duel_pass(MatchWorld& world) {
  // Counted from now, not from the last due time, so a long tick brings one pass and the missed
  // ones are not made up.
  world.next_duel_time = world.match_time + duel_interval_seconds;
  const std::vector<size_t> candidates = duel_candidates(world);
  if (candidates.size() < 2) return;
  auto& bots = world.bot_states;
  for (const size_t s : candidates) {
    BotState& shooter = bots[s];
    const BotSkill skill = bot_skill(world, shooter.player.id);
    // The candidate list is taken once, so a bot shot earlier in this pass is still in it; this
    // check and the one on targets leave it out.
    if (!shooter.player.alive || shooter.next_shot_time > world.match_time) continue;
    const float range = std::min(skill.engage_range, player::active_weapon(shooter.player.inventory).max_range);
    const Vec3 eye = player::body_eye(shooter.player);

    std::optional<size_t> target;
    float target_distance = 0;
    for (const size_t t : candidates) {
      if (t == s || !bots[t].player.alive) continue;
      const Vec3 other = player::body_eye(bots[t].player);
      const float d = distance3(eye, other);
      // Only a strictly nearer bot replaces the target, so at equal distance the earlier one in
      // the list stays. Testing distance first spares the sight-line queries for bots that could
      // not become the target.
      if (!(d < range) || (target && !(d < target_distance))) continue;
      if (!player::terrain_line_clear(world.terrain, eye, other) ||
          player::segment_blocked(world.terrain, eye, other)) {
        continue;
      }
      target = t;
      target_distance = d;
    }
    if (!target) continue;

    // The first sight of a target starts the reaction time instead of a shot.
    if (shooter.next_shot_time == 0) {
      // A shot time of 0 means none has been set yet. With a reaction of 1.2, a target first seen
      // at time 80 is shot at from 81.2 on.
      shooter.next_shot_time = world.match_time + skill.reaction;
      continue;
    }
    // Comes before the draws: a bot whose weapon does not fire takes nothing from the generator,
    // and its unchanged shot time lets it try again in the next pass.
    const auto weapon = player::try_fire(shooter.player.inventory);
    if (!weapon) continue;
    // A fire rate of 2 gives 0.5 s, raised to 0.8, so the next shot comes 0.64 to 1.12 s later.
    // This draw precedes the hit roll; swapping the two would change how a seed plays out.
    shooter.next_shot_time = world.match_time + std::max(1 / weapon->fire_rate, 0.8f) *
                                                    draw_between(world.rng, 0.8f, 1.4f);
    player::PlayerState& victim = bots[*target].player;
    shooter.player.yaw = std::atan2(victim.pos[1] - shooter.player.pos[1],
                                    victim.pos[0] - shooter.player.pos[0]) *
                         degrees_per_radian;
    const float chance = bot_hit_chance(skill.accuracy, skill.engage_range, target_distance);
    if (!(chance > draw_unit(world.rng))) continue;
    const float damage = falloff_damage(*weapon, target_distance);
    if (!apply_damage(victim, damage, DamageTo::shield_first, world.match_time)) continue;
    shooter.player.kills += 1;
    drop_held_item(world, *target);
    world.pending.push_back({ServerMessage::Eliminated{victim.id, shooter.player.id,
                                                       EliminationCause::bot}});
  }
}

std::vector<size_t> duel_candidates(const MatchWorld& world) {
  // Holds indices into bot_states, not ids, in list order, which is also the order in which
  // duel_pass lets the bots shoot.
  std::vector<size_t> candidates;
  for (size_t i = 0; i < world.bot_states.size(); ++i) {
    const BotState& bot = world.bot_states[i];
    if (bot.player.alive && bot.player.phase == player::MovePhase::ground && !bot.aim_started) {
      candidates.push_back(i);
    }
  }
  return candidates;
}

std::vector<protocol::Actor> state_actors(const MatchWorld& world,
                                          std::span<const player::PlayerState> players) {
  std::vector<protocol::Actor> actors;
  actors.reserve(world.bot_states.size() + players.size());
  for (const BotState& bot : world.bot_states) {
    const player::PlayerState& p = bot.player;
    // Riders get no actor. A body that is out is not filtered, so it stays in the list.
    if (p.phase == player::MovePhase::bus) continue;
    protocol::Actor actor = player::player_to_actor(p, protocol::ActorKind::bot);
    actor.outfit = std::string(characters::default_character(p.id));
    if (p.phase == player::MovePhase::warmup) actor.pose = 0;
    actors.push_back(std::move(actor));
  }
  for (const player::PlayerState& p : players) {
    if (p.phase == player::MovePhase::bus) continue;
    actors.push_back(player::player_to_actor(p, protocol::ActorKind::player));
  }
  return actors;
}

std::vector<ServerMessage> tick_solo_match(MatchWorld& world, float dt,
                                           std::span<player::PlayerState> players) {
  if (!world.result.running) return std::exchange(world.pending, {});

  dt = dt > 0 ? std::min(dt, longest_tick_seconds) : 0.0f;  // NaN counts as no time
  world.match_time += dt;
  world.tick_count += 1;

  // The bus moves before the storm clock, so the tick on which it arrives already counts as storm
  // time.
  fly_bus(world, dt, players);
  advance_storm_clock(world, dt);
  // Taken once, so the brains, the storm damage and the state message of this tick share one
  // circle.
  const protocol::StormView storm = storm_state_at(world.storm_schedule);
  tick_bots(world, dt, storm, players);

  for (player::PlayerState& p : players) {
    // Counted anew before each player's damage, so the count includes the player falling out now
    // but not one who fell out just before.
    const uint32_t alive_before = players_alive(world, players);
    if (apply_fall_damage(p, world.match_time)) {
      record_player_elimination(world, p, std::nullopt, EliminationCause::fall, alive_before);
    }
  }
  for (size_t i = 0; i < world.bot_states.size(); ++i) {
    player::PlayerState& p = world.bot_states[i].player;
    if (!apply_fall_damage(p, world.match_time)) continue;
    world.pending.push_back({ServerMessage::Eliminated{p.id, std::nullopt, EliminationCause::fall}});
    drop_held_item(world, i);
  }

  const float storm_damage = storm.damage * dt;
  for (BotState& bot : world.bot_states) {
    player::PlayerState& p = bot.player;
    if (!apply_storm_damage(p, storm, storm_damage, world.match_time)) continue;
    world.pending.push_back({ServerMessage::Eliminated{p.id, std::nullopt, EliminationCause::storm}});
  }
  // Taken after the bots' storm losses and before the players', so players lost to the storm on
  // one tick share a count that still includes them.
  const uint32_t alive_after_bots = players_alive(world, players);
  for (player::PlayerState& p : players) {
    if (apply_storm_damage(p, storm, storm_damage, world.match_time)) {
      record_player_elimination(world, p, std::nullopt, EliminationCause::storm, alive_after_bots);
    }
  }

  if (world.match_time >= world.next_duel_time) duel_pass(world);

  std::vector<ServerMessage> out = std::exchange(world.pending, {});
  if (world.loot_dirty) {
    world.loot_dirty = false;
    out.push_back({ServerMessage::Items{world.loot}});
  }
  // Counted again because the duel pass may have eliminated bots since the last count.
  const uint32_t alive = players_alive(world, players);
  ServerMessage::State state;
  state.tick = world.tick_count;
  state.time = world.match_time;
  state.actors = state_actors(world, players);
  state.storm = storm;
  state.players_left = alive;
  out.push_back({std::move(state)});

  // Without bots a lone player would win at departure, so such a match runs on. Alive can be 0
  // when the last bodies go out on the same tick; the match then ends with no winner.
  if (world.settings.bot_count != 0 && alive <= 1 && world.match_time >= bus_departure_time) {
    std::optional<uint32_t> winner;
    for (const BotState& bot : world.bot_states) {
      if (bot.player.alive) {
        winner = bot.player.id;
        break;
      }
    }
    for (player::PlayerState& p : players) {
      if (!p.alive) continue;
      if (!winner) winner = p.id;
      p.place = 1;
    }
    world.result = {false, winner};
    out.push_back({ServerMessage::End{winner, winner}});
  }
  return out;
}

}  // namespace tavorin::match
