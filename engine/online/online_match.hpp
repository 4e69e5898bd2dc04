#pragma once
// The online match: the local player of a match that a server runs.
//
// Its movement, input and render data arrive with the online client; until then no
// online match is ever made, and the operations answer as for a match in which nothing
// happens.

#include <vector>

#include "common/camera.hpp"
#include "common/draw_list.hpp"
#include "match/gamepad.hpp"
#include "protocol/match_view.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::online {

struct OnlineMatch {
  double clock = 0;  // engine clock seconds at its latest frame
  // Copied from the renderer every frame.
  float look_sensitivity = 1.0f;
  bool invert_look = false;
  protocol::MatchView view;
  std::vector<protocol::ClientMessage> outgoing;  // taken whole every frame
};

// Advances the local player and queues its messages; runs also while paused.
void online_frame_input(OnlineMatch& match, const match::MatchInput& input, float dt, float fov,
                        double now);

ViewCamera online_camera(const OnlineMatch& match, float fov);

// The actor and translucent instance lists of the match.
MatchDrawLists online_world_instances(const OnlineMatch& match, const InstanceLookups& lookups);

// Applies one received message at engine clock time `now` (seconds).
void apply_online_message(OnlineMatch& match, protocol::ServerMessage message, double now);

}  // namespace tavorin::online
