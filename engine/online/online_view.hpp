#pragma once
// What an online match shows: the actors, bus and time that the world's instances are
// drawn from, the building pieces with the build preview and the piece under edit, the
// camera, and whom the camera follows once the local player is out.

#include <optional>
#include <vector>

#include "common/camera.hpp"
#include "common/draw_list.hpp"
#include "online/online_match.hpp"
#include "player/player.hpp"
#include "protocol/actor_drawing.hpp"
#include "protocol/visible_targets.hpp"
#include "world/building.hpp"

namespace tavorin::online {

// The input of the world's instance builder for this frame: the smoothed remote actors
// (the server's copy of the local player left out) with the local player where this
// client predicts it once it is off the bus, the bus while it runs, and the animation
// time (server time when known, else the match clock).
struct OnlineSceneInputs {
  std::vector<protocol::Actor> actors;
  std::optional<BusPose> bus;
  float time = 0;
};
OnlineSceneInputs online_scene_inputs(const OnlineMatch& match);

// The piece a placement would put down now: only while building, on the ground and alive.
std::optional<world::PlacedPiece> build_preview(const OnlineMatch& match);

// The actor and translucent instance lists of the match: the actors, loot and bus that
// `actor_instances` (the renderer's assembly, handed in by the frame step) makes from
// `online_scene_inputs`, followed by the building pieces with the placement preview;
// the translucent pair holds the preview and the piece under edit.
MatchDrawLists online_world_instances(const OnlineMatch& match, const InstanceLookups& lookups,
                                      const protocol::ActorInstancesFn& actor_instances);

// A sight test through the match's collision world; every line is clear without one.
protocol::LineOfSight online_line_of_sight(const player::MatchTerrain& world);

}  // namespace tavorin::online
