/*
 * Works out what one frame shows from a match it only reads. online_world_instances joins two
 * sources into one solid list: the actors, loot and bus drawn from online_scene_inputs, and the
 * building pieces with the preview from build_preview. online_camera follows the local player, or
 * the actor that spectate_target picks once the player is out. The bus and the animation time rest
 * on the server clock, so before an offset is known there is no bus and the match clock gives the
 * time.
 */
#include "online/online_view.hpp"

#include <algorithm>
#include <cmath>

#include "common/vec3.hpp"
#include "player/camera.hpp"
#include "world/building_instances.hpp"
#include "world/collide.hpp"

namespace tavorin::online {

namespace {

std::optional<BusPose> bus_pose(const OnlineMatch& m) {
  const auto now = online_server_time(m);
  if (!now || !m.view.bus) return std::nullopt;
  const protocol::BusView& bus = *m.view.bus;
  // With departure at 100 and a duration of 40 the bus is gone from 140 on. Before 100 it is shown
  // at the start of its route, as the progress is held at 0.
  if (!(*now < bus.depart_at + bus.duration)) return std::nullopt;
  player::PlayerState at;
  put_on_bus_route(at, bus, *now);
  // The heading follows from the route's direction in x and y, in degrees: a route straight along
  // +y gives 90.
  return BusPose{at.pos, std::atan2(bus.to[1] - bus.from[1], bus.to[0] - bus.from[0]) * degrees_per_radian};
}

player::MovePhase actor_move_phase(uint8_t pose) {
  if (pose == 2) return player::MovePhase::skydive;
  if (pose == 3 || pose == 15) return player::MovePhase::glide;
  return player::MovePhase::ground;
}

}  // namespace

const protocol::Actor* spectate_target(const OnlineMatch& m) {
  if (m.player.alive || m.view.end || m.view.error) return nullptr;
  const protocol::Actor* best = nullptr;
  const auto rank = [&](const protocol::Actor& a) {
    // Pairs compare the flag first, and false sorts before true, so a matching name beats a lower
    // id. With no eliminator recorded, all flags are true and the lowest id wins.
    return std::pair{!m.eliminated_by || a.name != *m.eliminated_by, a.id};
  };
  for (const protocol::Actor& a : protocol::newest_actors(m.view.bridge)) {
    if (!a.alive || a.id == m.player.id) continue;
    if (!best || rank(a) < rank(*best)) best = &a;
  }
  return best;
}

OnlineSceneInputs online_scene_inputs(const OnlineMatch& m) {
  OnlineSceneInputs out;
  out.actors = protocol::interpolate_actors(m.view.bridge, m.clock);
  if (m.view.you) {
    const uint32_t you = *m.view.you;
    // The server's copy goes even while the player is on the bus, so during the ride the player is
    // not among the actors at all.
    std::erase_if(out.actors, [you](const protocol::Actor& a) { return a.id == you; });
    if (m.player.phase != player::MovePhase::bus) {
      out.actors.push_back(player::player_to_actor(m.player, protocol::ActorKind::player));
    }
  }
  out.bus = bus_pose(m);
  out.time = float(online_server_time(m).value_or(m.clock));
  return out;
}

std::optional<world::PlacedPiece> build_preview(const OnlineMatch& m) {
  const player::PlayerState& p = m.player;
  if (m.build_material == not_building || p.phase != player::MovePhase::ground || !p.alive) return std::nullopt;
  const float support = player::support_height(m.world, p.pos[0], p.pos[1], p.pos[2]);
  // The remainder keeps the cast within the known kinds, as it does for the material below.
  const auto kind = world::PieceKind(m.build_piece % world::piece_kind_count);
  const auto target = world::build_target(p.pos, p.yaw, p.pitch, kind, support, m.pieces, m.build_turn);
  if (!target) return std::nullopt;
  world::PlacedPiece piece;
  piece.key = target->key;
  piece.id = 0;
  piece.material = world::BuildMaterial(m.build_material % world::build_material_count);
  piece.health = world::starting_health(piece.material);
  piece.elevation = target->elevation;
  piece.turn = target->turn;
  return piece;
}

protocol::LineOfSight online_line_of_sight(const player::MatchTerrain& world) {
  if (!world.collision) return {};
  // The function holds its own handle and borrows the world anew for each test, so no borrow stays
  // open between calls.
  return [collision = world.collision](const protocol::Vec3& eye, const protocol::Vec3& point) {
    const auto w = collision.borrow();
    return world::segment_cast(*w, eye, point).kind == world::hit_nothing;
  };
}

ViewCamera online_camera(const OnlineMatch& m, float fov) {
  const protocol::Actor* target = spectate_target(m);
  if (!target) return player::follow_camera(m.player, m.world, fov);
  // The smoothed actor avoids jumps between snapshots; when there is none, the snapshot's own
  // actor serves.
  const protocol::Actor actor =
      protocol::interpolated_actor(m.view.bridge, target->id, m.clock).value_or(*target);
  // follow_camera wants a PlayerState, so one is filled from the actor with its feet 90 units
  // below the sent position. The pitch is fixed at -10 rather than taken from the actor.
  player::PlayerState body = player::new_player(actor.name, actor.id);
  body.pos = {actor.pos[0], actor.pos[1], actor.pos[2] - body_centre_offset};
  body.yaw = actor.yaw;
  body.pitch = -10;
  body.health = 100;
  body.alive = 1;
  body.crouched = actor.pose == 4 ? 1 : 0;
  body.phase = actor_move_phase(actor.pose);
  return player::follow_camera(body, m.world, fov);
}

MatchDrawLists online_world_instances(const OnlineMatch& m, const InstanceLookups& lookups,
                                      const protocol::ActorInstancesFn& actor_instances) {
  DrawList solid;
  if (actor_instances) {
    const OnlineSceneInputs scene = online_scene_inputs(m);
    solid = actor_instances(scene.actors, m.view.items, scene.bus, scene.time);
  }
  std::optional<world::EditHighlight> highlight;
  if (m.editing && m.edit_target) highlight = world::EditHighlight{*m.edit_target, m.edit_mask};
  world::PieceDrawLists pieces = world::build_piece_instances(m.pieces, build_preview(m), highlight, lookups.mesh_draws);
  // Must be read before the pieces are appended. Piece batches count from the start of their own
  // list, so behind 120 actor instances a batch starting at 3 has to start at 123.
  const uint32_t base = solid.instance_count();
  solid.instances.insert(solid.instances.end(), pieces.solid.instances.begin(), pieces.solid.instances.end());
  append_shifted_batches(solid.batches, std::move(pieces.solid.batches), base);
  return MatchDrawLists{std::move(solid), std::move(pieces.translucent)};
}

}  // namespace tavorin::online
