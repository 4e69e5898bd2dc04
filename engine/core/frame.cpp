#include "core/frame.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/clock.hpp"
#include "common/vec3.hpp"
#include "core/engine.hpp"
#include "core/frame_assets.hpp"
#include "core/frame_input.hpp"
#include "core/frame_stream.hpp"
#include "characters/character_assembly.hpp"
#include "characters/pose_table.hpp"
#include "player/weapons.hpp"
#include "render/actor_instances.hpp"
#include "render/frame_passes.hpp"
#include "render/targets.hpp"
#include "stream/draw_lists.hpp"
#include "stream/lobby_sequence.hpp"
#include "stream/stream.hpp"

namespace tavorin::core {

namespace {

constexpr float aiming_fov_factor = 0.6f;
constexpr double camera_report_seconds = 0.1;
constexpr float storm_wall_depth = 5000;  // the wall starts this far below the water level

// The lobby camera's place in the lobby level, looking along -y.
constexpr float lobby_camera_x = -10;
constexpr float lobby_camera_y = 425992.5f;
constexpr float lobby_camera_z = 90.45f;
constexpr float lobby_camera_fov = 32.642063f;
constexpr float lobby_framing_min = 169.68858f;  // the whole screen's framing; never less
constexpr float lobby_near_distance = 2;

double now_seconds() { return engine_clock_ms() / 1000.0; }

// Aiming narrows the field of view, but only with a weapon in hand.
float match_fov(const render::Renderer& r, bool aim, FrameServices& services) {
  if (!aim) return r.base_fov;
  LocalPlayer local = r.solo ? services.solo_local_player(*r.solo)
                             : services.online_local_player(*r.online);
  return local.weapon_kind != 255 ? r.base_fov * aiming_fov_factor : r.base_fov;
}

// The match input, or nothing for the match while paused or while input is held back.
player::MatchInput match_input(const render::Renderer& r, GatheredInput& gathered,
                              const InputState& input) {
  if (r.paused || input.input_held) return {};
  return build_match_input(gathered, input);
}

// The storm shows from the jump off the bus on.
std::optional<StormCircle> phase_storm(const LocalPlayer& local,
                                       const std::optional<protocol::StormView>& storm) {
  return local.phase >= 2 ? storm_circle(storm) : std::nullopt;
}

void upload_match_lists(render::Renderer& r, MatchDrawLists lists,
                        const std::optional<StormCircle>& storm) {
  upload_scene_instances(r, std::move(lists.actors), storm);
  upload_translucent_instances(r, lists.translucent, storm);
}

void online_part(render::Renderer& r, GatheredInput& gathered, InputState& input, float dt,
                 const InstanceLookups& lookups, FrameServices& services) {
  online::OnlineMatch& m = *r.online;
  const float fov = match_fov(r, aiming(gathered, input), services);
  const player::MatchInput for_match = match_input(r, gathered, input);
  m.look_sensitivity = r.look_sensitivity;
  m.invert_look = r.invert_y;
  // Runs while paused too, with an empty input: the server's match goes on.
  services.online_frame_input(m, for_match, dt, fov, now_seconds());
  r.camera = services.online_camera(m, fov);
  MatchDrawLists lists = services.online_world_instances(m, lookups);
  upload_match_lists(r, std::move(lists), phase_storm(services.online_local_player(m), m.view.storm));
}

void solo_part(render::Renderer& r, GatheredInput& gathered, InputState& input, float dt,
               const InstanceLookups& lookups, FrameServices& services) {
  match::SoloMatch& m = *r.solo;
  const float fov = match_fov(r, aiming(gathered, input), services);
  m.look_sensitivity = r.look_sensitivity;
  m.invert_look = r.invert_y;
  // A paused offline match does not advance at all; its camera and lists still follow.
  if (!r.paused) services.tick_local_player(m, match_input(r, gathered, input), dt, fov);
  r.camera = services.follow_camera(m, services.spectated_bot(m), fov);
  MatchDrawLists lists = services.solo_world_instances(m, lookups);
  upload_match_lists(r, std::move(lists),
                     phase_storm(services.solo_local_player(m), services.solo_view(m).storm));
}

void lobby_part(render::Renderer& r, float dt, const InstanceLookups& lookups,
                FrameServices& services) {
  r.lobby_clock += dt;
  r.lobby_helpers = 1 + static_cast<uint32_t>(std::min<size_t>(r.lobby_others.size(), 3));
  r.lobby_variant = r.backdrop_only;
  if (r.lobby_emote.playing &&
      r.lobby_clock - r.lobby_emote.start >= characters::emote_seconds(r.lobby_emote.pose)) {
    r.lobby_emote.playing = false;
  }
  r.camera = lobby_camera(r.lobby_view_range);

  LobbyScene scene{r.lobby_clock, &r.loadout, &r.lobby_emote, &r.lobby_others,
                   r.selected_pad >= 0 ? std::optional<int32_t>(r.selected_pad) : std::nullopt};
  DrawList lobby = services.build_lobby_instances(lookups, scene);
  if (r.streamer) {
    // The sequence counts its instances from where the lobby's end.
    DrawList sequence;
    {
      auto streamer = r.streamer->borrow_mut();
      sequence = stream::step_lobby_sequence(streamer->state, r.lobby_clock, lobby.instance_count());
    }
    lobby.instances.insert(lobby.instances.end(), sequence.instances.begin(), sequence.instances.end());
    lobby.batches.insert(lobby.batches.end(), sequence.batches.begin(), sequence.batches.end());
  }
  upload_scene_instances(r, std::move(lobby), std::nullopt);
}

// What the server's messages lost to numbers that are not finite goes to the
// connection's error text, where the launcher reads it.
void report_dropped_numbers(online::OnlineSession& session, protocol::MatchView& view) {
  if (auto text = std::exchange(view.dropped_numbers, std::nullopt)) {
    online::report_connection_problem(session, std::move(*text));
  }
}

void session_part(render::Renderer& r, const InstanceLookups& lookups, FrameServices& services) {
  const double now = now_seconds();
  std::vector<protocol::ServerMessage> inbox = online::take_inbox(*r.session);
  if (r.online) {
    for (protocol::ServerMessage& message : inbox) services.apply_online_message(*r.online, std::move(message), now);
    report_dropped_numbers(*r.session, r.online->view);
    for (const protocol::ClientMessage& message : std::exchange(r.online->outgoing, {})) {
      services.send_client_message(*r.session, message);
    }
    return;
  }
  // A session without an online match: follow the server's view and report the
  // camera as the player's position ten times a second.
  for (protocol::ServerMessage& message : inbox) services.apply_server_message(r.match_view, std::move(message), now);
  report_dropped_numbers(*r.session, r.match_view);
  if (r.match_view.you && now - r.last_camera_report >= camera_report_seconds) {
    r.last_camera_report = now;
    protocol::ClientMessage::Move move;
    move.seq = static_cast<uint32_t>(r.frames);
    move.pos = {r.camera.x, r.camera.y, r.camera.z};
    move.yaw = r.camera.yaw;
    move.pitch = r.camera.pitch;
    services.send_client_message(*r.session, protocol::ClientMessage{move});
  }
  std::vector<protocol::Actor> actors = services.interpolate_actors(r.match_view, now);
  DrawList list = render::build_world_instances(actors, r.match_view.items, r.match_view.you, 0,
                                                lookups, static_cast<float>(now));
  std::optional<StormCircle> storm = storm_circle(r.match_view.storm);
  if (storm && !(storm->radius > 0)) storm.reset();
  upload_scene_instances(r, std::move(list), storm);
}

}  // namespace

void upload_slot(render::Renderer& r, render::InstanceSlot& slot, const std::string& label, DrawList list) {
  if (auto uploaded = render::upload_instances(slot, r.device, r.queue, label, std::move(list)); !uploaded) {
    throw Fault(uploaded.error());
  }
}

double clamp_frame_step(double dt) {
  if (!std::isfinite(dt)) return 0;
  return std::clamp(dt, 0.0, 0.25);
}

int32_t engine_frame(double dt, std::vector<float> axes, std::vector<float> buttons,
                     FrameServices& services) {
  auto slot = engine_slot().borrow_mut();
  if (!*slot) return -1;
  Engine& engine = **slot;
  set_frame_input(*engine.input.borrow_mut(), std::move(axes), std::move(buttons));
  render_frame(engine.renderer, engine.input, static_cast<float>(dt), engine.width, engine.height,
               services);
  engine.elapsed += dt;
  if (!engine.ready) {
    bool first_mesh = false;
    {
      auto r = engine.renderer.borrow();
      if (r->streamer) first_mesh = r->streamer->borrow()->first_mesh_ms.has_value();
    }
    engine.ready = first_mesh || engine.elapsed > 25.0;
  }
  if (!engine.ready) return 0;
  return engine.in_match ? 2 : 1;
}

void render_frame(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                  float dt, uint32_t width, uint32_t height, FrameServices& services) {
  auto r = renderer.borrow_mut();
  auto in = input.borrow_mut();
  const double t0 = engine_clock_ms();
  step_frame(*r, *in, dt, services);
  if (r->lobby_shown && !r->solo && !r->online && r->lobby_camera_override) {
    r->camera = *r->lobby_camera_override;
  }
  const double t1 = engine_clock_ms();
  // The targets follow the drawable size. A renderer without a surface (one made by
  // tests of the frame step) only keeps the size.
  Status drawn;
  if (r->surface) {
    drawn = render::resize_render_targets(*r, width, height);
  } else {
    r->surface_config.width = std::max<uint32_t>(width, 1);
    r->surface_config.height = std::max<uint32_t>(height, 1);
  }
  if (drawn) drawn = render::draw_frame(*r, dt);
  r->step_ms = std::max(t1 - t0, 0.0);
  r->submit_ms = std::max(engine_clock_ms() - t1, 0.0);
  // The graphics layer failing to record, submit or make the targets is a fault of
  // the frame; nothing of it was submitted.
  if (!drawn) throw Fault(drawn.error());
}

void step_frame(render::Renderer& r, InputState& input, float dt, FrameServices& services) {
  GatheredInput gathered = gather_frame_input(input, r.look_sensitivity, r.invert_y, dt);
  if (r.lobby_shown && lobby_activity(gathered, input)) r.lobby_emote.playing = false;
  const InstanceLookups lookups = frame_lookups(r);

  if (r.online) {
    online_part(r, gathered, input, dt, lookups, services);
  } else if (r.solo) {
    solo_part(r, gathered, input, dt, lookups, services);
  } else if (!r.lobby_shown) {
    fly_free_camera(r.camera, r.base_fov, r.look_sensitivity, r.invert_y, gathered, input, dt);
  }
  // Also after a match part: an online match leaves the lobby shown until the lobby is
  // hidden, and the lobby then places the camera and the actors.
  if (r.lobby_shown) lobby_part(r, dt, lookups, services);

  // A step so short that its reciprocal overflows tells nothing about the rate.
  if (dt > 0 && std::isfinite(1.0f / dt)) r.fps = 0.9f * r.fps.value_or(0) + 0.1f * (1.0f / dt);
  r.frames += 1;

  if (r.session) session_part(r, lookups, services);

  CharacterWants wants = character_wants(r, services);
  if (!r.streamer) return;
  hand_over_character_wants(r.streamer->borrow_mut()->state, wants);
  stream_world(r, services);
}

InstanceLookups frame_lookups(const render::Renderer& r) {
  InstanceLookups lookups;
  const auto streamer = r.streamer;  // another reference to the same cell
  if (streamer) lookups.pose_durations = streamer->borrow()->state.character_assets.pose_lengths;
  lookups.mesh_draws = [streamer](std::string_view path, uint32_t first,
                                  uint32_t count) -> std::optional<std::vector<DrawBatch>> {
    if (!streamer) return std::nullopt;
    return stream::material_mesh_draws(streamer->borrow()->state, path, first, count);
  };
  lookups.posed_mesh = [streamer](const PosedMeshQuery& query) -> std::optional<int32_t> {
    if (!streamer) return std::nullopt;
    return characters::posed_part_mesh(streamer->borrow()->posed_meshes, query.outfit, query.pose,
                                       query.frame, query.part);
  };
  // Held meshes are baked in the default body's hands; an outfit with a body of its own
  // moves them to its hands.
  lookups.hand_socket = [streamer](std::optional<std::string_view> outfit, uint8_t pose, uint32_t frame,
                                   bool offhand) -> std::optional<HandSocket> {
    if (!streamer) return std::nullopt;
    const auto retarget =
        characters::outfit_hand_retarget(streamer->borrow()->state.character_assets, outfit, pose, frame,
                                         offhand ? characters::HandSide::left : characters::HandSide::right);
    if (!retarget) return std::nullopt;
    return HandSocket{retarget->rotation, retarget->translation};
  };
  lookups.weapon_kind = [](std::string_view id) -> uint8_t { return player::weapon_kind(id); };
  return lookups;
}

std::optional<StormCircle> storm_circle(const std::optional<protocol::StormView>& storm) {
  if (!storm) return std::nullopt;
  return StormCircle{storm->center[0], storm->center[1], storm->radius};
}

void upload_scene_instances(render::Renderer& r, DrawList actors,
                            const std::optional<StormCircle>& storm) {
  upload_slot(r, r.scene.actors, "actor instances", std::move(actors));
  upload_slot(r, r.scene.translucent, "translucent instances", storm_wall_instance(storm, r.sea_level - storm_wall_depth));
  if (storm) {
    // fmax also turns a radius that is not a number into 1.
    r.storm = {storm->center_x, storm->center_y, std::fmax(storm->radius, 1.0f), 1.0f};
  } else {
    r.storm = {0, 0, 0, 0};
  }
}

void upload_translucent_instances(render::Renderer& r, const DrawList& translucent,
                                  const std::optional<StormCircle>& storm) {
  DrawList slot = storm_wall_instance(storm, r.sea_level - storm_wall_depth);
  slot.append(translucent);
  upload_slot(r, r.scene.translucent, "translucent instances", std::move(slot));
}

ViewCamera lobby_camera(const std::array<float, 2>& view_range) {
  ViewCamera camera;
  camera.x = lobby_camera_x;
  camera.y = lobby_camera_y;
  camera.z = lobby_camera_z;
  camera.yaw = -90;
  camera.pitch = 0;
  camera.fov = lobby_camera_fov;
  camera.near_distance = lobby_near_distance;
  const float left = view_range[0];
  const float right = view_range[1];
  // Written so that NaN fails every comparison.
  if (!(std::isfinite(left) && std::isfinite(right) && 0 <= left && left < 0.5f && 0.5f < right &&
        right <= 1)) {
    return camera;
  }
  // The framing distance f grows as the visible part narrows; the camera height stays
  // within the band that framing can show, and the field of view opens to match it.
  const float f = std::max(180.0f / (2.0f * (right - left)), lobby_framing_min);
  const float low = 183.0f - (1.0f - 2.0f * left) * f;
  const float high = (2.0f * right - 1.0f) * f + 3.0f;
  camera.z = std::clamp(lobby_camera_z, low, std::max(high, low));
  if (f > lobby_framing_min) camera.fov = 2.0f * std::atan(f / 579.5f) * degrees_per_radian;
  return camera;
}

}  // namespace tavorin::core
