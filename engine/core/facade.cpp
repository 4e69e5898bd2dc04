#include "core/facade.hpp"

#include <cmath>
#include <limits>

#include "characters/character_assets.hpp"
#include "common/clock.hpp"
#include "stream/stream.hpp"

namespace tavorin::core {

Status set_up_world(const Shared<render::Renderer>& renderer,
                    const Shared<archive::PackageLoader>& loader, double budget_mb, float radius) {
  if (!(budget_mb >= 64) || !(radius >= 1000)) {
    return fail("the budget must be at least 64 MB and the radius at least 1000 units");
  }
  double bytes = budget_mb * 1048576.0;
  uint64_t budget_bytes = bytes >= 18446744073709551615.0
                              ? std::numeric_limits<uint64_t>::max()
                              : static_cast<uint64_t>(bytes);
  double start_ms = engine_clock_ms();

  stream::WorldStreamer streamer;
  streamer.state = stream::new_world_streamer(budget_bytes, radius);
  stream::set_lobby_streaming(streamer.state, true);
  {
    auto r = renderer.borrow();
    stream::set_max_texture_size(streamer.state, r->device.limits().max_texture_dimension_2d);
    streamer.state.bc_textures =
        r->device.features().has(gpu::FeatureName::TextureCompressionBC);
  }
  streamer.loader = loader;
  streamer.started_ms = start_ms;
  stream::add_map_level(streamer.state, lobby_map_path,
                        make_transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 300000, 0}));
  for (std::string_view mesh : {characters::default_body_mesh_path, characters::default_head_mesh_path,
                                std::string_view("/game/ui/foundation/lobby/meshes/sm_lobby_character_pad"),
                                std::string_view("/game/ui/foundation/lobby/meshes/sm_lobby_character_pad_light_ring")}) {
    stream::want_mesh(streamer.state, mesh);
  }
  renderer.borrow_mut()->streamer = Shared<stream::WorldStreamer>::make(std::move(streamer));
  return {};
}

void set_lobby_visible(const Shared<render::Renderer>& renderer, bool on) {
  auto r = renderer.borrow_mut();
  r->selected_pad = -1;
  r->lobby_camera_override.reset();
  r->lobby_emote.playing = false;
  if (on) {
    if (!r->lobby_shown) r->lobby_clock = 0;
    r->lobby_shown = true;
    // No match can exist yet, so lobby streaming always comes back on.
    if (r->streamer) stream::set_lobby_streaming(r->streamer->borrow_mut()->state, true);
  } else {
    r->preview_mode = false;
    r->backdrop_only = false;
    r->lobby_shown = false;
    render::clear_instances(r->scene.actors);
  }
}

void set_match_paused(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                      bool on) {
  renderer.borrow_mut()->paused = on;
  clear_input(*input.borrow_mut());
}

void leave_match(const Shared<render::Renderer>& renderer, const Shared<InputState>& input) {
  {
    // Matches arrive with the match subsystems; until then leaving has none to end, and
    // only the match's draw lists and storm values go.
    auto r = renderer.borrow_mut();
    r->paused = false;
    render::clear_instances(r->scene.actors);
    render::clear_instances(r->scene.translucent);
    r->storm = {0, 0, 0, 0};
  }
  leave_reset(*input.borrow_mut());
  set_lobby_visible(renderer, true);
}

Status start_solo(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                  double seed, uint32_t bots, float storm_speed, const std::string& player_name) {
  (void)renderer;
  (void)input;
  (void)bots;
  (void)player_name;
  if (!std::isfinite(seed) || !std::isfinite(storm_speed)) {
    return fail("the seed and storm speed must be numbers");
  }
  return fail("solo matches are not part of this engine yet");
}

Status start_online(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                    const std::string& url, const std::string& token,
                    const std::string& player_name, const std::string& mode, bool fill) {
  (void)renderer;
  (void)input;
  (void)url;
  (void)token;
  (void)player_name;
  (void)mode;
  (void)fill;
  return fail("online matches are not part of this engine yet");
}

AdminReply send_admin_command(const Shared<render::Renderer>& renderer,
                              const std::string& command) {
  (void)renderer.borrow();
  (void)command;
  return AdminReply{false, "not in a match"};
}

}  // namespace tavorin::core
