#pragma once
// The online match: the local player of a match that a server runs, as this client
// predicts it, the view of what the server reports, the ground it moves on, the
// building pieces the server placed, the messages waiting to be sent and the small
// bits of input, building and editing state kept between frames.
//
// Positions the server sends are body centres, 90 units above the feet; the local
// player's position is its feet.

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/camera.hpp"
#include "common/cell.hpp"
#include "common/draw_list.hpp"
#include "player/gamepad.hpp"
#include "player/player.hpp"
#include "protocol/hud_fragments.hpp"
#include "protocol/match_view.hpp"
#include "protocol/protocol.hpp"
#include "world/building.hpp"
#include "world/collide.hpp"
#include "world/terrain.hpp"

namespace tavorin::online {

// How far above the feet the server's positions are.
inline constexpr float body_centre_offset = 90.0f;
inline constexpr std::size_t toast_capacity = 4;
inline constexpr double toast_seconds = 3.0;
// How long after an admin teleport command a server teleport may take the player off the bus.
inline constexpr double admin_teleport_window = 10.0;
// A build material byte meaning "not building".
inline constexpr std::uint8_t not_building = 255;

struct OnlineMatch {
  static constexpr double never = -std::numeric_limits<double>::infinity();

  player::PlayerState player;
  protocol::MatchView view;
  std::optional<std::uint64_t> last_select;  // the slot of the last "select" sent
  player::MatchTerrain world;
  std::vector<protocol::ClientMessage> outgoing;  // taken whole every frame
  std::deque<protocol::Toast> toasts;              // oldest first, time = clock when added
  std::optional<std::string> eliminated_by;
  std::optional<std::uint32_t> place;
  std::optional<std::uint32_t> edit_target;  // the piece being edited
  world::PieceMap pieces;                    // as the server last reported them
  std::unordered_set<std::uint32_t> build_colliders;  // collision instances of `pieces`
  // Placements sent and not confirmed yet, with the clock when sent.
  std::unordered_map<world::PieceKey, double, world::PieceKeyHash> pending_builds;
  double last_hit_at = never;
  double last_hurt_at = never;
  double last_move_at = never;
  double clock = 0;  // the largest local time seen, seconds
  double admin_teleport_until = never;
  double last_build_at = never;
  // Copied from the renderer every frame.
  float look_sensitivity = 1.0f;
  std::uint32_t seq = 0;
  std::uint32_t kills = 0;
  std::uint32_t edit_events = 0;
  std::uint32_t team = 0;
  std::uint8_t build_piece = 0;                  // piece kind while building
  std::uint8_t build_material = not_building;
  std::uint16_t edit_mask = 0;
  std::uint16_t edit_touched = 0;
  bool invert_look = false;
  protocol::CheatsView cheats;
  bool fire_latch = false;
  bool editing = false;
  bool edit_confirm = false;
  bool fire_blocked = false;
  bool aim_was_down = false;
  std::uint8_t selected_material = 0;
  std::uint8_t last_piece = 0;
  std::uint8_t build_turn = 0;
};

// A match for the player `name` on a copy of the terrain; the player rides the bus
// until the welcome says otherwise.
OnlineMatch new_online_match(world::HeightMap terrain, std::string name);

// Gives the match the shared collision world (none: keep moving on the terrain alone).
// Damage recorded on props is forgotten so that the server's own reports hold.
void attach_collision_world(OnlineMatch& match, Shared<world::CollisionWorld> collision);

// Gives the shared collision world back when the match ends: it outlives the match, so
// the building pieces' colliders come out of it and the prop damage the server reported
// is forgotten. The match keeps no handle afterwards.
void release_collision_world(OnlineMatch& match);

// Queues an admin command for the server; ignored unless the server granted admin.
// Teleporting commands open a short window in which the server may move the player
// off the bus.
void queue_admin_command(OnlineMatch& match, std::string command);

void add_toast(OnlineMatch& match, std::string text);

// The actor of the newest snapshot that the camera follows once the local player is
// out: the one named like the eliminator first, then the lowest id. None while the
// player is alive, after the end or an error, or when nobody else is alive.
const protocol::Actor* spectate_target(const OnlineMatch& match);

// Server time: the match clock plus the clock offset, once a welcome or state told it.
std::optional<double> online_server_time(const OnlineMatch& match);

// Puts the player on the bus route where the bus is at that server time, at the route's
// height, standing still.
void put_on_bus_route(player::PlayerState& player, const protocol::BusView& bus, double server_time);

// Applies one received message at engine clock time `now` (seconds): first what
// concerns the local player and the world, then the common view update. A state is the
// exception: the view judges it first, and only a state it keeps updates the player
// (health, shield, status and place); one left out changes nothing.
void apply_online_message(OnlineMatch& match, protocol::ServerMessage message, double now);

// Advances the local player and queues its messages; runs also while paused.
void online_frame_input(OnlineMatch& match, const player::MatchInput& input, float dt, float fov,
                        double now);

ViewCamera online_camera(const OnlineMatch& match, float fov);

}  // namespace tavorin::online
