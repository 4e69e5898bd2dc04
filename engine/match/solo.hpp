#pragma once
// The offline match against bots.
//
// The simulation (bus, storm, bots, weapons, the local player's tick) arrives with the
// match subsystem. Until then the "solo" command fails, so no SoloMatch is ever made;
// the record holds what the frame step writes into it, and the operations answer as
// for a match in which nothing happens.

#include <cstdint>
#include <optional>

#include "common/camera.hpp"
#include "common/draw_list.hpp"
#include "match/gamepad.hpp"

namespace tavorin::match {

struct SoloMatch {
  // Copied from the renderer before every tick.
  float look_sensitivity = 1.0f;
  bool invert_look = false;
};

// Advances the local player, then the whole match and its bots, by dt.
void tick_local_player(SoloMatch& match, const MatchInput& input, float dt, float fov);

// The bot to follow once the local player is out (its actor id), or none.
std::optional<uint32_t> spectated_bot(const SoloMatch& match);

// The camera behind the local player, or behind `bot` when one is given.
ViewCamera follow_camera(const SoloMatch& match, std::optional<uint32_t> bot, float fov);

// The actor and translucent instance lists of the match.
MatchDrawLists solo_world_instances(const SoloMatch& match, const InstanceLookups& lookups);

}  // namespace tavorin::match
