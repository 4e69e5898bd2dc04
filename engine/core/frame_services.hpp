#pragma once
// The frame step's door to the match, online and lobby code: one table of the
// operations it calls on them. The engine runs with `engine_services()`; tests put
// recording fakes in its place.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "characters/characters.hpp"
#include "common/camera.hpp"
#include "common/draw_list.hpp"
#include "lobby/lobby.hpp"
#include "player/gamepad.hpp"
#include "match/solo.hpp"
#include "protocol/match_view.hpp"
#include "online/online_match.hpp"
#include "protocol/protocol.hpp"
#include "online/connection.hpp"

namespace tavorin::core {

// What the step needs of a match's local player.
struct LocalPlayer {
  uint8_t phase = 0;  // 0 warm-up, 1 bus, 2 skydive, 3 glide, 4 ground
  protocol::Actor actor;  // as the match reports it (the player seen as an actor)
  uint8_t weapon_kind = 255;  // of the selected slot; 255 none
};

// Everything the lobby shows of the player this frame.
struct LobbyScene {
  float clock = 0;
  const characters::Loadout* loadout = nullptr;
  const lobby::LobbyEmote* emote = nullptr;
  const std::vector<protocol::Actor>* others = nullptr;
  std::optional<int32_t> selected_pad;
};

class FrameServices {
 public:
  virtual ~FrameServices() = default;

  // Match simulation.
  virtual uint8_t weapon_kind(std::string_view item_id) = 0;
  virtual LocalPlayer solo_local_player(const match::SoloMatch& match) = 0;
  virtual const protocol::MatchView& solo_view(const match::SoloMatch& match) = 0;
  virtual void tick_local_player(match::SoloMatch& match, const player::MatchInput& input, float dt,
                                 float fov) = 0;
  virtual std::optional<uint32_t> spectated_bot(const match::SoloMatch& match) = 0;
  virtual ViewCamera follow_camera(const match::SoloMatch& match, std::optional<uint32_t> bot,
                                   float fov) = 0;
  virtual MatchDrawLists solo_world_instances(const match::SoloMatch& match,
                                              const InstanceLookups& lookups) = 0;
  // The bus's route over the island (from, to); none while the match has no bus.
  virtual std::optional<std::array<protocol::Vec3, 2>> solo_bus_route(const match::SoloMatch& match) = 0;

  // Online match client.
  virtual LocalPlayer online_local_player(const online::OnlineMatch& match) = 0;
  virtual void online_frame_input(online::OnlineMatch& match, const player::MatchInput& input,
                                  float dt, float fov, double now) = 0;
  virtual ViewCamera online_camera(const online::OnlineMatch& match, float fov) = 0;
  virtual MatchDrawLists online_world_instances(const online::OnlineMatch& match,
                                                const InstanceLookups& lookups) = 0;
  virtual void apply_online_message(online::OnlineMatch& match, protocol::ServerMessage message,
                                    double now) = 0;
  virtual void send_client_message(online::OnlineSession& session,
                                   const protocol::ClientMessage& message) = 0;
  virtual void apply_server_message(protocol::MatchView& view, protocol::ServerMessage message,
                                    double now) = 0;
  virtual std::vector<protocol::Actor> interpolate_actors(const protocol::MatchView& view,
                                                        double now) = 0;

  // Lobby scene.
  virtual DrawList build_lobby_instances(const InstanceLookups& lookups, const LobbyScene& scene) = 0;
};

// The engine's own table: each entry calls its subsystem.
class EngineServices : public FrameServices {
 public:
  uint8_t weapon_kind(std::string_view item_id) override;
  LocalPlayer solo_local_player(const match::SoloMatch& match) override;
  const protocol::MatchView& solo_view(const match::SoloMatch& match) override;
  void tick_local_player(match::SoloMatch& match, const player::MatchInput& input, float dt,
                         float fov) override;
  std::optional<uint32_t> spectated_bot(const match::SoloMatch& match) override;
  ViewCamera follow_camera(const match::SoloMatch& match, std::optional<uint32_t> bot,
                           float fov) override;
  MatchDrawLists solo_world_instances(const match::SoloMatch& match,
                                      const InstanceLookups& lookups) override;
  std::optional<std::array<protocol::Vec3, 2>> solo_bus_route(const match::SoloMatch& match) override;
  LocalPlayer online_local_player(const online::OnlineMatch& match) override;
  void online_frame_input(online::OnlineMatch& match, const player::MatchInput& input, float dt,
                          float fov, double now) override;
  ViewCamera online_camera(const online::OnlineMatch& match, float fov) override;
  MatchDrawLists online_world_instances(const online::OnlineMatch& match,
                                        const InstanceLookups& lookups) override;
  void apply_online_message(online::OnlineMatch& match, protocol::ServerMessage message,
                            double now) override;
  void send_client_message(online::OnlineSession& session,
                           const protocol::ClientMessage& message) override;
  void apply_server_message(protocol::MatchView& view, protocol::ServerMessage message,
                            double now) override;
  std::vector<protocol::Actor> interpolate_actors(const protocol::MatchView& view,
                                                double now) override;
  DrawList build_lobby_instances(const InstanceLookups& lookups, const LobbyScene& scene) override;

 private:
  const protocol::MatchView empty_view_{};
};

// The table the engine runs with.
FrameServices& engine_services();

}  // namespace tavorin::core
