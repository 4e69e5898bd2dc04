/*
 * Connects the frame step to the match, online, lobby and player code, mostly by passing each call
 * straight on. Two things are added here: either kind of match's player state is reduced to the
 * same small record, and the renderer's instance builder is handed to the match and lobby code as
 * a callback, so that they choose what to draw and the renderer makes the instances. Those
 * callbacks hold the lookups by reference, so the lookups must outlive the drawing.
 */
#include "core/frame_services.hpp"

#include "match/hitscan.hpp"
#include "match/local_player.hpp"
#include "match/solo.hpp"
#include "match/solo_render.hpp"
#include "online/online_view.hpp"
#include "player/weapons.hpp"
#include "render/actor_instances.hpp"

namespace tavorin::core {

// The namespace is needed: a bare weapon_kind would find this method first and call itself without
// end.
uint8_t EngineServices::weapon_kind(std::string_view item_id) { return player::weapon_kind(item_id); }

namespace {

// What the step needs of either kind of match's local player.
LocalPlayer local_player(const player::PlayerState& p) {
  // With slot 0 selected the weapon kind is 255, none, and the inventory is not asked for a held
  // weapon.
  return LocalPlayer{static_cast<uint8_t>(p.phase), player::player_to_actor(p, protocol::ActorKind::player),
                     p.inventory.selected == 0 ? uint8_t(255) : match::held_weapon_kind(p.inventory)};
}

}  // namespace

LocalPlayer EngineServices::solo_local_player(const match::SoloMatch& m) { return local_player(m.local_player); }
// Returns a reference into the match, so it is valid only as long as the match itself.
const protocol::MatchView& EngineServices::solo_view(const match::SoloMatch& m) { return m.view; }
LocalPlayer EngineServices::online_local_player(const online::OnlineMatch& m) { return local_player(m.player); }
std::optional<std::array<protocol::Vec3, 2>> EngineServices::solo_bus_route(const match::SoloMatch& m) {
  const match::MatchWorld& w = m.match_world;
  // At a progress of 1 or more there is no route to report. Before that the whole route is given,
  // not the part still ahead: at 0.4 it still starts at `bus_from`.
  if (w.bus_progress >= 1) return std::nullopt;
  return std::array<protocol::Vec3, 2>{w.bus_from, w.bus_to};
}

void EngineServices::tick_local_player(match::SoloMatch& m, const player::MatchInput& input, float dt,
                                       float fov) {
  match::tick_local_player(m, input, dt, fov);
}

std::optional<uint32_t> EngineServices::spectated_bot(const match::SoloMatch& m) {
  return match::spectated_bot(m);
}

ViewCamera EngineServices::follow_camera(const match::SoloMatch& m, std::optional<uint32_t> bot,
                                         float fov) {
  return match::follow_camera(m, bot, fov);
}

MatchDrawLists EngineServices::solo_world_instances(const match::SoloMatch& m,
                                                    const InstanceLookups& lookups) {
  // The match code calls this back with the actors, items, bus pose and time it has settled on;
  // the lookups reach the builder through the capture.
  return match::solo_world_instances(
      m, lookups,
      [&lookups](const std::vector<protocol::Actor>& actors, const std::vector<protocol::Item>& items,
                 const std::optional<BusPose>& bus, float time) {
        return render::build_world_instances(actors, items, std::nullopt, 0, bus, lookups, time);
      });
}

void EngineServices::online_frame_input(online::OnlineMatch& m, const player::MatchInput& input,
                                        float dt, float fov, double now) {
  online::online_frame_input(m, input, dt, fov, now);
}

ViewCamera EngineServices::online_camera(const online::OnlineMatch& m, float fov) {
  return online::online_camera(m, fov);
}

// Follows the same pattern as solo_world_instances, with the same builder arguments, so both kinds
// of match are drawn by the same rules.
MatchDrawLists EngineServices::online_world_instances(const online::OnlineMatch& m,
                                                      const InstanceLookups& lookups) {
  return online::online_world_instances(
      m, lookups,
      [&lookups](const std::vector<protocol::Actor>& actors, const std::vector<protocol::Item>& items,
                 const std::optional<BusPose>& bus, float time) {
        return render::build_world_instances(actors, items, std::nullopt, 0, bus, lookups, time);
      });
}

void EngineServices::apply_online_message(online::OnlineMatch& m, protocol::ServerMessage message,
                                          double now) {
  // The message was received by value, so it can be moved on without another copy of its contents.
  online::apply_online_message(m, std::move(message), now);
}

void EngineServices::send_client_message(online::OnlineSession& session,
                                         const protocol::ClientMessage& message) {
  online::send_client_message(session, message);
}

// Works on a bare match view, where apply_online_message takes the whole online match.
void EngineServices::apply_server_message(protocol::MatchView& view, protocol::ServerMessage message,
                                          double now) {
  protocol::apply_server_message(view, std::move(message), now);
}

std::vector<protocol::Actor> EngineServices::interpolate_actors(const protocol::MatchView& view,
                                                              double now) {
  return protocol::interpolate_actors(view.bridge, now);
}

namespace {

// How the lobby draws its characters: the renderer's actor instances, each in the
// animation frame the lobby chooses, and the lobby's idle pose of an outfit. The
// drawing borrows `lookups` for as long as it is used.
lobby::CharacterDrawing lobby_character_drawing(const InstanceLookups& lookups) {
  lobby::CharacterDrawing drawing;
  drawing.draw = [&lookups](std::span<const protocol::Actor> actors, float clock) {
    render::WorldInstanceInputs inputs;
    inputs.actors = actors;
    inputs.draws = lookups.mesh_draws;
    inputs.time = clock;
    // The capture refers to the caller's lookups, not to anything local, so this stays usable
    // after the function returns. It lets the lobby pick each actor's frame from its pose, elapsed
    // time, id and the pose durations.
    inputs.pose_frame = [&lookups](uint8_t pose, float elapsed, uint32_t actor_id) {
      return lobby::pose_frame_index(pose, elapsed, actor_id, lookups.pose_durations);
    };
    return render::build_world_instances(inputs);
  };
  drawing.lobby_pose = render::lobby_pose_code;
  return drawing;
}

}  // namespace

// The scene's loadout, emote and others pointers start as null and are dereferenced here, so the
// caller must set all three; the selected pad may stay empty. The drawing is a temporary that
// lasts until the call ends.
DrawList EngineServices::build_lobby_instances(const InstanceLookups& lookups,
                                               const LobbyScene& scene) {
  return lobby::build_lobby_instances(lookups, lobby_character_drawing(lookups), scene.clock,
                                      scene.loadout->outfit, scene.loadout->pickaxe, scene.loadout->glider,
                                      *scene.emote, *scene.others, scene.selected_pad);
}

// The table is built on the first call, and every call returns the same one.
FrameServices& engine_services() {
  // Read-only: the table holds nothing but an empty view.
  static EngineServices services;
  return services;
}

}  // namespace tavorin::core
