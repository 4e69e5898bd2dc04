/*
 * Turns the match state into draw lists without changing it. Actors and items come from the view,
 * as the server messages left them, while the bus and the building pieces are read straight from
 * the match's own state. The caller's actor function fills the solid list first, and the pieces
 * are merged in behind it.
 */
#include "match/solo_render.hpp"

#include <cmath>

#include "common/vec3.hpp"
#include "world/building_instances.hpp"

namespace tavorin::match {

// The heading is that of the whole straight route: from (0, 0) to (3000, 3000) it is 45 degrees at
// every progress.
std::optional<BusPose> solo_bus_pose(const MatchWorld& w) {
  if (w.bus_progress >= 1) return std::nullopt;
  const float f = w.bus_progress > 0 ? w.bus_progress : 0.0f;  // not a number: the start
  const float dx = w.bus_to[0] - w.bus_from[0];
  const float dy = w.bus_to[1] - w.bus_from[1];
  return BusPose{{w.bus_from[0] + f * dx, w.bus_from[1] + f * dy, w.bus_from[2]},
                 std::atan2(dy, dx) * degrees_per_radian};
}

MatchDrawLists solo_world_instances(const SoloMatch& m, const InstanceLookups& lookups,
                                    const protocol::ActorInstancesFn& actor_instances) {
  const MatchWorld& w = m.match_world;
  const std::span<const protocol::Actor> newest = protocol::newest_actors(m.view.bridge);
  const std::vector<protocol::Actor> actors(newest.begin(), newest.end());
  DrawList solid;
  if (actor_instances) solid = actor_instances(actors, m.view.items, solo_bus_pose(w), w.match_time);

  const player::PlayerState& p = m.local_player;
  std::optional<world::PlacedPiece> preview;
  if (m.build_mode && p.alive && p.phase == player::MovePhase::ground) {
    const float ground = player::support_height(w.terrain, p.pos[0], p.pos[1], p.pos[2]);
    if (const auto target =
            world::build_target(p.pos, p.yaw, p.pitch, m.build_mode->piece, ground, m.piece_map, m.build_turn)) {
      // A local copy for drawing only; it never enters piece_map.
      world::PlacedPiece piece;
      piece.key = target->key;
      piece.health = world::starting_health(m.build_mode->material);
      piece.elevation = target->elevation;
      piece.turn = target->turn;
      piece.material = m.build_mode->material;
      preview = piece;
    }
  }
  std::optional<world::EditHighlight> highlight;
  if (m.edit_target && m.editing) highlight = world::EditHighlight{*m.edit_target, m.edit_mask};

  world::PieceDrawLists pieces = world::build_piece_instances(m.piece_map, preview, highlight, lookups.mesh_draws);
  // Read before the insert: with 40 actor instances the first piece instance lands at index 40, so
  // the piece batches must move up by 40 to keep pointing at their own instances.
  const uint32_t base = solid.instance_count();
  solid.instances.insert(solid.instances.end(), pieces.solid.instances.begin(), pieces.solid.instances.end());
  append_shifted_batches(solid.batches, std::move(pieces.solid.batches), base);
  return MatchDrawLists{std::move(solid), std::move(pieces.translucent)};
}

}  // namespace tavorin::match
