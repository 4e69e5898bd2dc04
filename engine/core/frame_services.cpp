#include "core/frame_services.hpp"

#include "match/weapons.hpp"

namespace tavorin::core {

namespace {

class EngineServices final : public FrameServices {
 public:
  uint8_t weapon_kind(std::string_view item_id) override { return match::weapon_kind(item_id); }

  // The local player and the match view of an offline match come with the match
  // simulation; no offline match is made before then, so these are never reached and
  // answer as for a player standing in warm-up with nothing in hand.
  LocalPlayer solo_local_player(const match::SoloMatch&) override { return {}; }
  const online::MatchView& solo_view(const match::SoloMatch&) override { return empty_view_; }

  void tick_local_player(match::SoloMatch& m, const match::MatchInput& input, float dt,
                         float fov) override {
    match::tick_local_player(m, input, dt, fov);
  }
  std::optional<uint32_t> spectated_bot(const match::SoloMatch& m) override {
    return match::spectated_bot(m);
  }
  ViewCamera follow_camera(const match::SoloMatch& m, std::optional<uint32_t> bot,
                           float fov) override {
    return match::follow_camera(m, bot, fov);
  }
  MatchDrawLists solo_world_instances(const match::SoloMatch& m,
                                      const InstanceLookups& lookups) override {
    return match::solo_world_instances(m, lookups);
  }

  // As above, for the online client's local player.
  LocalPlayer online_local_player(const online::OnlineMatch&) override { return {}; }
  void online_frame_input(online::OnlineMatch& m, const match::MatchInput& input, float dt,
                          float fov, double now) override {
    online::online_frame_input(m, input, dt, fov, now);
  }
  ViewCamera online_camera(const online::OnlineMatch& m, float fov) override {
    return online::online_camera(m, fov);
  }
  MatchDrawLists online_world_instances(const online::OnlineMatch& m,
                                        const InstanceLookups& lookups) override {
    return online::online_world_instances(m, lookups);
  }
  void apply_online_message(online::OnlineMatch& m, online::ServerMessage message,
                            double now) override {
    online::apply_online_message(m, std::move(message), now);
  }
  void send_client_message(online::OnlineSession& session,
                           const online::ClientMessage& message) override {
    online::send_client_message(session, message);
  }
  void apply_server_message(online::MatchView& view, online::ServerMessage message,
                            double now) override {
    online::apply_server_message(view, std::move(message), now);
  }
  std::vector<online::Actor> interpolate_actors(const online::MatchView& view,
                                                double now) override {
    return online::interpolate_actors(view, now);
  }

  DrawList build_lobby_instances(const InstanceLookups& lookups, const LobbyScene& scene) override {
    return lobby::build_lobby_instances(lookups, scene.clock, scene.loadout->outfit,
                                        scene.loadout->pickaxe, scene.loadout->glider,
                                        *scene.emote, *scene.others, scene.selected_pad);
  }

 private:
  const online::MatchView empty_view_;
};

}  // namespace

FrameServices& engine_services() {
  static EngineServices services;
  return services;
}

}  // namespace tavorin::core
