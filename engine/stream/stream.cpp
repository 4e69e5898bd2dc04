#include "stream/stream.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace tavorin::stream {

StreamState new_world_streamer(uint64_t budget_bytes, float radius) {
  StreamState state;
  state.budget_bytes = budget_bytes;
  state.radius = radius;
  return state;
}

void add_map_level(StreamState& state, const std::string& package_path,
                   const Placement& placement) {
  std::string key = lowercase_ascii(package_path);
  for (const auto& level : state.map_levels) {
    if (level.path == key) return;
  }
  state.map_levels.push_back(MapLevel{key, placement, asset_not_loaded});
}

void want_mesh(StreamState& state, const std::string& mesh_path) {
  state.meshes[lowercase_ascii(mesh_path)].wanted = true;
}

void set_lobby_streaming(StreamState& state, bool on) {
  state.lobby = on;
  if (on) {
    state.wanted_pose_codes = {0, 5, 11};
  } else {
    state.wanted_pose_codes.clear();
  }
}

void set_max_texture_size(StreamState& state, uint32_t size) {
  state.max_texture_size = std::clamp<uint32_t>(size, 1, 4096);
}

StreamMemory stream_memory_use(const StreamState& state) {
  (void)state;
  return {};  // nothing is loaded yet
}

bool lobby_characters_ready(const StreamState& state) {
  (void)state;
  return false;
}

void set_pose_codes(StreamState& state, std::set<uint8_t> codes) {
  codes.insert(0);
  state.wanted_pose_codes = std::move(codes);
}

void note_character_part(StreamState& state, const std::string& part_path) {
  state.character_parts.insert(part_path);
}

void set_wanted_character_meshes(StreamState& state, std::set<std::string> meshes) {
  state.wanted_character_meshes = std::move(meshes);
}

void update_character_skins(StreamState& state, std::map<std::string, std::set<uint8_t>> parts) {
  state.character_skins = std::move(parts);
}

std::optional<std::vector<DrawBatch>> material_mesh_draws(const StreamState&, std::string_view,
                                                          uint32_t, uint32_t) {
  return std::nullopt;
}

DrawList step_lobby_sequence(StreamState&, float, uint32_t) { return {}; }

}  // namespace tavorin::stream
