/*
 * Moves the renderer between the lobby, an offline match and an online match, and builds the
 * streamer that feeds all three. These operations only change state on the shared renderer and
 * input; the frame step reads that state later to choose what to advance and draw. The solo and
 * online matches, the session and the lobby flag are separate, so each transition must clear what
 * it replaces. A match leaves the shared collision world before it is freed. Functions that call
 * set_lobby_visible first end their own write borrow, because it takes one itself.
 */
#include "core/facade.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "characters/character_assets.hpp"
#include "common/clock.hpp"
#include "core/start.hpp"
#include "match/admin.hpp"
#include "match/local_player.hpp"
#include "match/solo.hpp"
#include "online/connection.hpp"
#include "online/online_match.hpp"
#include "render/builtin_meshes.hpp"
#include "stream/edge_limit.hpp"
#include "stream/stream.hpp"
#include "world/building_meshes.hpp"
#include "world/props.hpp"

namespace tavorin::core {

namespace {

// Takes the offline match's pieces out of the shared collision world, then frees it.
void drop_solo_match(render::Renderer& r) {
  if (!r.solo) return;
  // The release needs the live match to know what to take out, so it comes before the reset.
  match::release_match_collision(*r.solo);
  r.solo.reset();
}

// Takes the online match out (its colliders leave the shared collision world) and
// frees it; true when there was one.
bool drop_online_match(render::Renderer& r) {
  if (!r.online) return false;
  online::release_collision_world(*r.online);
  r.online.reset();
  return true;
}

// Tells the server the player left and closes the connection: freeing the session posts
// the close request, after the leave.
void close_session(render::Renderer& r) {
  if (!r.session) return;
  online::send_client_message(*r.session, protocol::ClientMessage{protocol::ClientMessage::Leave{}});
  r.session.reset();
}

// A match ended: nothing of it stays drawn and the storm goes.
void clear_match_drawing(render::Renderer& r) {
  r.paused = false;
  render::clear_instances(r.scene.actors);
  render::clear_instances(r.scene.translucent);
  // The same zeros the frame step writes when there is no storm; a storm in force has 1 in the
  // fourth place.
  r.storm = {0, 0, 0, 0};
}

// The match is exact and anything unknown falls back to solo, so "Squad" with a capital also gives
// solo.
protocol::TeamMode team_mode(const std::string& mode) {
  if (mode == "squad") return protocol::TeamMode::squad;
  if (mode == "duo") return protocol::TeamMode::duo;
  return protocol::TeamMode::solo;
}

// The meshes every match draws: the default character, loot containers, the bus, the
// weapons and consumables, in this order.
constexpr std::string_view match_meshes[] = {
    "/game/athena/heroes/meshes/bodies/sk_m_med_soldier_04_ath",
    "/game/athena/heroes/meshes/heads/sk_m_med_head_01_ath",
    "/game/environments/props/boxes/meshes/treasurechestloottier1",
    "/game/environments/props/boxes/meshes/treasurechestloottier1_searched",
    "/game/environments/props/boxes/meshes/ammocrate_closed",
    "/game/environments/props/boxes/meshes/ammocrate_searched",
    "/game/athena/aircraft/meshes/vehicle_athena_bus",
    "/game/athena/aircraft/meshes/vehicle_athena_bus_apparatus",
    "/game/athena/aircraft/meshes/vehicle_athena_bus_balloon_full",
    "/game/weapons/fort_melee/meshes/sk_pick",
    "/game/weapons/fort_rifles/mesh/sk_machinegun_01",
    "/game/weapons/fort_shotguns/mesh/sk_crusader",
    "/game/weapons/fort_pistols/mesh/sk_vigilante",
    "/game/weapons/fort_pistols/mesh/sk_pistol_auto",
    "/game/weapons/fort_pistols/mesh/sk_sixshooter",
    "/game/weapons/fort_shotguns/mesh/sk_longarm_enforcer_athena",
    "/game/weapons/fort_rifles/mesh/sk_scar",
    "/game/items/art_nolod/meshes/medbandage",
    "/game/items/art_nolod/meshes/medkit",
    "/game/items/art_nolod/meshes/items_mineralpowder_06",
};

// The seed's magnitude, saturated to 0..2^64-1.
uint64_t seed_value(double seed) {
  // The sign and the fraction are dropped: -42.7 gives 42. NaN would pass the comparison below and
  // reach the cast, so callers must rule it out first, as start_solo does.
  const double magnitude = std::fabs(seed);
  // As a double this literal rounds to 2^64, the first value the cast could not hold.
  if (magnitude >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(magnitude);
}

}  // namespace

// Fills a local streamer and hands it to the renderer as the last step, so a rejected argument
// leaves the renderer as it was. A second successful call replaces the streamer.
Status set_up_world(const Shared<render::Renderer>& renderer,
                    const Shared<archive::PackageLoader>& loader, double budget_mb, float radius) {
  // Written as negated comparisons so that NaN is rejected too.
  if (!(budget_mb >= 64) || !(radius >= 1000)) {
    return fail("the budget must be at least 64 MB and the radius at least 1000 units");
  }
  double bytes = budget_mb * 1048576.0;
  // Converting a double beyond the integer's range is undefined, so a huge or infinite budget
  // saturates. The smallest budget, 64 MB, gives 67108864 bytes.
  uint64_t budget_bytes = bytes >= 18446744073709551615.0
                              ? std::numeric_limits<uint64_t>::max()
                              : static_cast<uint64_t>(bytes);
  double start_ms = engine_clock_ms();

  stream::WorldStreamer streamer;
  streamer.state = stream::new_world_streamer(budget_bytes, radius);
  stream::set_lobby_streaming(streamer.state, true);
  {
    // This read borrow ends with the block, well before the write borrow that installs the
    // streamer.
    auto r = renderer.borrow();
    stream::set_max_texture_size(streamer.state, r->device.limits().max_texture_dimension_2d);
    streamer.state.bc_textures =
        r->device.features().has(gpu::FeatureName::TextureCompressionBC);
  }
  streamer.loader = loader;
  streamer.started_ms = start_ms;
  // An archive that did not mount is damage the player hears of, like a file that does
  // not load: its text leads the list, and so the loading line.
  for (const std::string& warning : loader.borrow()->mount_warnings) stream::note_load_error(streamer, warning);
  stream::add_map_level(streamer.state, lobby_map_path,
                        make_transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, characters::lobby_offset_y, 0}));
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
  // -1 means no pad: the lobby step passes a selection on only when it is 0 or more.
  r->selected_pad = -1;
  r->lobby_camera_override.reset();
  r->lobby_emote.playing = false;
  if (on) {
    // The clock restarts only when the lobby goes from hidden to shown. Showing it again at 12
    // seconds leaves the lobby sequence running from 12.
    if (!r->lobby_shown) r->lobby_clock = 0;
    r->lobby_shown = true;
    // A match keeps its own streaming; the lobby's comes back once no match is left.
    if (r->streamer && !r->solo && !r->online) stream::set_lobby_streaming(r->streamer->borrow_mut()->state, true);
  } else {
    r->preview_mode = false;
    r->backdrop_only = false;
    r->lobby_shown = false;
    // With no match running, the free camera uploads no actor list, so the lobby's characters
    // would otherwise stay drawn.
    render::clear_instances(r->scene.actors);
  }
}

void set_match_paused(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                      bool on) {
  renderer.borrow_mut()->paused = on;
  // Cleared on pausing and on resuming alike, so input from one side of the switch does not act on
  // the other.
  clear_input(*input.borrow_mut());
}

void leave_match(const Shared<render::Renderer>& renderer, const Shared<InputState>& input) {
  {
    auto r = renderer.borrow_mut();
    // The session closes only along with an online match; one that merely follows the server's
    // view stays open.
    if (drop_online_match(*r)) {
      close_session(*r);
      clear_match_drawing(*r);
    }
    drop_solo_match(*r);
    clear_match_drawing(*r);
  }
  leave_reset(*input.borrow_mut());
  // Both matches must be gone by now, or the lobby's streaming would not be switched back on.
  set_lobby_visible(renderer, true);
}

void prepare_match_streaming(render::Renderer& r) {
  if (!r.streamer) return;
  auto streamer = r.streamer->borrow_mut();
  stream::StreamState& state = streamer->state;
  stream::set_lobby_streaming(state, false);
  for (std::string_view mesh : match_meshes) stream::want_mesh(state, mesh);
  for (world::BuildMaterial material :
       {world::BuildMaterial::wood, world::BuildMaterial::stone, world::BuildMaterial::metal}) {
    // A material may have no such window mesh, and then none is requested.
    if (auto window = world::window_piece_mesh_path(world::PieceKind::wall, material, 16)) {
      stream::want_mesh(state, *window);
    }
    for (world::PieceKind kind :
         {world::PieceKind::wall, world::PieceKind::floor, world::PieceKind::stairs, world::PieceKind::roof}) {
      stream::want_mesh(state, world::build_piece_mesh_path(kind, material));
    }
  }
}

Status start_solo(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                  double seed, uint32_t bots, float storm_speed, const std::string& player_name) {
  // Checked before anything changes; it also keeps NaN away from the seed's cast and the clamp.
  if (!std::isfinite(seed) || !std::isfinite(storm_speed)) {
    return fail("the seed and storm speed must be numbers");
  }
  // Out-of-range settings are adjusted, not refused: 0 bots become 1, 150 become 99, and a storm
  // speed of 50 becomes 20.
  const match::SoloSettings settings{seed_value(seed), std::clamp<uint32_t>(bots, 1, 99),
                                     std::clamp(storm_speed, 0.1f, 20.0f)};
  {
    auto r = renderer.borrow_mut();
    // A running online match stays; the answers and the frame keep to it.
    prepare_match_streaming(*r);
    match::SoloMatch m = match::new_solo_match(r->height_map, std::nullopt, settings, clean_player_name(player_name));
    m.local_player.outfit = r->loadout.outfit;
    m.local_player.pickaxe = r->loadout.pickaxe;
    m.local_player.glider = r->loadout.glider;
    if (r->streamer) {
      Shared<world::CollisionWorld> collision = r->streamer->borrow()->state.collision;
      if (collision) {
        m.match_world.terrain.collision = collision;
        auto world = collision.borrow_mut();
        // The collision world belongs to the streamer and outlives a match, so damage from an
        // earlier one has to be undone here.
        world::reset_prop_damage(*world);
        world::mark_match_loot(*world);
      }
    }
    TAVORIN_CHECK(render::upload_builtin_meshes(*r));
    // The previous offline match goes only once its replacement is fully built.
    drop_solo_match(*r);
    r->solo = Owned<match::SoloMatch>::make(std::move(m));
    r->paused = false;
  }
  set_lobby_visible(renderer, false);
  clear_input(*input.borrow_mut());
  return {};
}

// Unlike start_solo, this does not hide the lobby. Until set_lobby_visible does, the lobby step
// still runs after the match step and overrides its camera and actors.
Status start_online(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                    const std::string& url, const std::string& token,
                    const std::string& player_name, const std::string& mode, bool fill) {
  // A bad address or a thread that cannot start fails before anything changes.
  Result<online::OnlineSession> session =
      online::start_match_connection(url, token, player_name, team_mode(mode), fill);
  if (!session) return fail(session.error());
  {
    auto r = renderer.borrow_mut();
    prepare_match_streaming(*r);
    // The previous connection hears that the player left before it closes.
    close_session(*r);
    // Both kinds of match leave the collision world before the new one is attached to it.
    drop_solo_match(*r);
    drop_online_match(*r);
    TAVORIN_CHECK(render::upload_builtin_meshes(*r));
    online::OnlineMatch m = online::new_online_match(r->height_map, clean_player_name(player_name));
    m.player.outfit = r->loadout.outfit;
    m.player.pickaxe = r->loadout.pickaxe;
    m.player.glider = r->loadout.glider;
    Shared<world::CollisionWorld> collision;
    if (r->streamer) collision = r->streamer->borrow()->state.collision;
    online::attach_collision_world(m, std::move(collision));
    r->online = Owned<online::OnlineMatch>::make(std::move(m));
    // Match and session are installed under one borrow. A session without its match would have its
    // messages applied to the renderer's own match view instead.
    r->session = Owned<online::OnlineSession>::make(std::move(*session));
    r->paused = false;
  }
  clear_input(*input.borrow_mut());
  return {};
}

AdminReply send_admin_command(const Shared<render::Renderer>& renderer,
                              const std::string& command) {
  auto r = renderer.borrow_mut();
  // An online match takes precedence when an offline one exists too, as in the frame step. Success
  // here means queued, not carried out.
  if (r->online) {
    // The match sends it only when the server granted admin commands; the reply is the
    // same either way.
    online::queue_admin_command(*r->online, command);
    return AdminReply{true, "Sent to the match server"};
  }
  if (!r->solo) return AdminReply{false, "not in a match"};
  // Offline the command runs at once, and its own text or error becomes the reply.
  Result<std::string> reply = match::run_admin_command(*r->solo, command);
  if (!reply) return AdminReply{false, reply.error()};
  return AdminReply{true, *reply};
}

}  // namespace tavorin::core
