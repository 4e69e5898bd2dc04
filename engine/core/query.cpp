/*
 * Answers text queries about the calling thread's engine by reading its state and changing
 * nothing. engine_query borrows the engine slot and the renderer for the length of the answer and
 * picks a helper by key. The "stats" answer is JSON put together by hand, with the streamer's
 * figures nested inside it, while "loading" gives a plain sentence. The match answers come from
 * the online or solo modules, and "null" stands for a match that is not there.
 */
#include "core/query.hpp"

#include <optional>

#include "common/json.hpp"
#include "core/engine.hpp"
#include "match/hud.hpp"
#include "match/nearby.hpp"
#include "online/online_hud.hpp"
#include "stream/budget.hpp"
#include "stream/stream.hpp"

namespace tavorin::core {

namespace {

// The result brings its own quotes, so callers place it straight after a colon or comma.
std::string json_string(const std::string& text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// A figure with a fixed number of decimals; null when it was never measured or is not
// a finite number, so the document stays JSON.
std::string figure(const std::optional<double>& value, int decimals) {
  // Callers may pass a plain double, which converts to a filled optional; only a missing value
  // ends here.
  if (!value) return "null";
  std::string out;
  json::append_fixed(out, *value, decimals);
  return out;
}

std::string optional_ms(const std::optional<double>& ms) { return figure(ms, 0); }

// Adds up the world, actor and translucent lists. The shadow world list is not part of the sum, so
// "draws" stays below the full number of batches when shadows are listed.
size_t drawn_batches(const render::Renderer& r) {
  return r.scene.world.batches.size() + r.scene.actors.batches.size() +
         r.scene.translucent.batches.size();
}

// Walks every mesh, texture and map level on each call, so the cost of a query grows with the size
// of the world. The caller must keep the streamer borrowed until this returns.
std::string world_answer(const render::Renderer& r, const stream::WorldStreamer& streamer) {
  const auto& state = streamer.state;
  size_t meshes_ready = 0;
  uint64_t placements = 0;
  for (const auto& slot : state.meshes) {
    if (slot.state == stream::asset_resident) ++meshes_ready;
    // Placements are counted for every known mesh, resident or not, so this figure can be large
    // while meshes_ready is still 0.
    placements += slot.placements.size();
  }
  size_t textures_ready = 0;
  for (const auto& slot : state.textures) {
    if (slot.state == stream::asset_resident) ++textures_ready;
  }
  size_t levels_loaded = 0;
  for (const auto& level : state.map_levels) {
    if (level.state == stream::asset_resident) ++levels_loaded;
  }
  auto memory = stream::stream_memory_use(state);
  // Starts true and falls at the first of the three meshes that is unknown or not resident, so
  // "bus" means that all of them are ready.
  bool bus = true;
  for (const char* mesh : {"/game/athena/aircraft/meshes/vehicle_athena_bus",
                           "/game/athena/aircraft/meshes/vehicle_athena_bus_apparatus",
                           "/game/athena/aircraft/meshes/vehicle_athena_bus_balloon_full"}) {
    auto it = state.mesh_index.find(std::string_view(mesh));
    // The end test has to come first, because the iterator may only be followed when the mesh was
    // found.
    if (it == state.mesh_index.end() || state.meshes[it->second].state != stream::asset_resident) {
      bus = false;
      break;
    }
  }
  std::string errors;
  for (const auto& error : streamer.errors) {
    // The comma depends on what is already written. Even an empty error text adds its two quotes,
    // so the next entry is still separated: an empty text and then "a" give "","a".
    if (!errors.empty()) errors += ',';
    errors += json_string(error);
  }
  // These stay 0 without a loader, so the document keeps the same keys either way.
  uint64_t requests = 0, fetched = 0, memory_hits = 0, stored_hits = 0;
  if (streamer.loader) {
    auto loader = streamer.loader.borrow();
    // "requests" is the count of replies taken, so requests still waiting for an answer show up
    // under "in_flight" instead.
    requests = loader->replies_taken;
    fetched = loader->fetched_bytes;
    memory_hits = loader->memory_hits;
    stored_hits = loader->stored_hits;
  }
  auto n = [](uint64_t v) { return std::to_string(v); };
  // "used_bytes" is the sum of the mesh, texture, placement and extra bytes that follow it.
  // "gpu_bytes" is the scene's mesh_bytes alone, so the two do not measure the same thing. A new
  // key needs its own leading comma and quotes here.
  return "{\"requests\":" + n(requests) + ",\"fetched_bytes\":" + n(fetched) +
         ",\"memory_hits\":" + n(memory_hits) + ",\"stored_hits\":" + n(stored_hits) +
         ",\"budget_bytes\":" + n(state.budget_bytes) + ",\"used_bytes\":" +
         n(memory.mesh_bytes + memory.texture_bytes + memory.placement_bytes + memory.extra_bytes) +
         ",\"mesh_bytes\":" + n(memory.mesh_bytes) + ",\"texture_bytes\":" +
         n(memory.texture_bytes) + ",\"placement_bytes\":" + n(memory.placement_bytes) +
         ",\"extra_bytes\":" + n(memory.extra_bytes) + ",\"gpu_bytes\":" + n(r.scene.mesh_bytes) +
         ",\"meshes_ready\":" + n(meshes_ready) + ",\"meshes_known\":" + n(state.meshes.size()) +
         ",\"textures_ready\":" + n(textures_ready) +
         ",\"textures_known\":" + n(state.textures.size()) + ",\"placements\":" + n(placements) +
         ",\"map_levels\":" + n(levels_loaded) + ",\"gpu_meshes\":" + n(r.scene.meshes.size()) +
         ",\"gpu_textures\":" + n(r.scene.material_bytes.size()) + ",\"draws\":" + n(drawn_batches(r)) +
         ",\"triangles\":" + n(r.triangles) + ",\"in_flight\":" + n(streamer.in_flight) +
         ",\"queued_jobs\":" + n(streamer.jobs.size()) + ",\"evictions\":" + n(state.evictions) +
         ",\"stream_started_ms\":" + figure(streamer.started_ms, 0) +
         ",\"first_mesh_ms\":" + optional_ms(streamer.first_mesh_ms) +
         ",\"settled_ms\":" + optional_ms(streamer.settled_ms) +
         ",\"characters\":" + (stream::lobby_characters_ready(state) ? "true" : "false") +
         ",\"bus\":" + (bus ? "true" : "false") + ",\"errors\":[" + errors + "]}";
}

}  // namespace

std::string stats_answer(const render::Renderer& r) {
  std::string world = "null";
  // The borrow is a temporary that lasts to the end of this statement, which covers the whole
  // call. The text returned holds copies, so nothing points into the streamer afterwards.
  if (r.streamer) world = world_answer(r, *r.streamer->borrow());
  const auto& c = r.camera;
  std::optional<double> fps;
  if (r.fps) fps = *r.fps;
  // "not_drawing" tells a host why its panel stays black: the native back end was
  // wanted and could not be used.
  std::string not_drawing = r.not_drawing.empty() ? "null" : json_string(r.not_drawing);
  // The camera array is x, y, z, yaw, pitch. A value that is not finite becomes null in its place,
  // so the array keeps five entries. The world text is already JSON and goes in without quotes.
  return "{\"backend\":\"" + r.backend_name + "\",\"adapter\":" + json_string(r.adapter_label) +
         ",\"not_drawing\":" + not_drawing +
         ",\"step_cpu_ms\":" + figure(r.step_ms, 2) +
         ",\"submit_cpu_ms\":" + figure(r.submit_ms, 2) +
         ",\"first_frame_ms\":" + optional_ms(r.first_frame_ms) +
         ",\"fps\":" + figure(fps, 1) + ",\"frames\":" + std::to_string(r.frames) +
         ",\"render_visible\":" + (r.render_visible ? "true" : "false") +
         ",\"presented_frames\":" + std::to_string(r.presented_frames) + ",\"camera\":[" +
         figure(c.x, 0) + "," + figure(c.y, 0) + "," + figure(c.z, 0) + "," + figure(c.yaw, 1) +
         "," + figure(c.pitch, 1) + "],\"terrain_bytes\":" + std::to_string(r.terrain_bytes) + ",\"world\":" + world + "}";
}

namespace {

std::string loading_answer(const render::Renderer& r) {
  if (r.streamer) {
    auto streamer = r.streamer->borrow();
    if (!streamer->errors.empty()) {
      // Only the first error is shown; the full list is in the "stats" answer.
      return "Loading the lobby (a file could not be read: " + streamer->errors.front() + ")";
    }
  }
  return "Loading the lobby";
}

// An online match answers first: it is the one the player sees while both run.
std::string hud_answer(const render::Renderer& r) {
  if (r.online) return online::match_hud_json(*r.online);
  if (r.solo) return match::hud_state_json(*r.solo);
  return "null";
}

std::string nearest_answer(const render::Renderer& r) {
  // Same order of preference as hud_answer, so both keys describe the same match.
  if (r.online) return online::nearest_query_json(*r.online);
  if (r.solo) return match::nearby_world_json(*r.solo);
  return "null";
}

std::string online_answer(const render::Renderer& r) {
  // Needs the session as well as the match; with only one of them the answer is "null".
  if (!r.online || !r.session) return "null";
  return online::online_join_json(*r.session, *r.online);
}

}  // namespace

std::string engine_query(const std::string& key) {
  auto slot = engine_slot().borrow();
  // Empty text means there is no engine, whereas "null" means the engine runs but has no such
  // match.
  if (!*slot) return {};
  // Declared after the slot's borrow and so released before it, which keeps the slot borrowed for
  // as long as the renderer is in use.
  auto renderer = (*slot)->renderer.borrow();
  if (key == "hud") return hud_answer(*renderer);
  if (key == "nearest") return nearest_answer(*renderer);
  if (key == "online") return online_answer(*renderer);
  if (key == "stats") return stats_answer(*renderer);
  if (key == "loading") return loading_answer(*renderer);
  // An unknown key gets the same empty text as a missing engine, so a caller cannot tell the two
  // apart.
  return {};
}

}  // namespace tavorin::core
