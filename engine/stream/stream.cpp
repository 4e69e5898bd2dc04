#include "stream/stream.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace tavorin::stream {

StreamState new_world_streamer(uint64_t budget_bytes, float radius) {
  StreamState state;
  state.budget_bytes = budget_bytes;
  state.radius = radius;
  // Character paths are looked up by the hundred every frame: short bucket chains.
  state.character_parts.max_load_factor(0.5f);
  state.wanted_character_meshes.max_load_factor(0.5f);
  state.character_skins.max_load_factor(0.5f);
  state.collision = Shared<world::CollisionWorld>::make(world::new_collision_world());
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
  StreamMemory use;
  // Meshes and textures are not loaded yet; the import caches hold the extra bytes.
  use.extra_bytes = import::asset_cache_bytes(state.asset_cache);
  // One MeshInstance record (68 bytes) per placement, and the collision world's own.
  for (const auto& [path, slot] : state.meshes) use.placement_bytes += 68 * uint64_t(slot.placement_count);
  if (state.collision) use.placement_bytes += world::collision_memory_bytes(*state.collision.borrow());
  return use;
}

bool lobby_characters_ready(const StreamState& state) {
  (void)state;
  return false;
}

void set_pose_codes(StreamState& state, PoseSet codes) {
  codes.set(0);
  bool same = state.wanted_pose_codes.size() == codes.count();
  for (uint8_t code : state.wanted_pose_codes) same = same && codes.test(code);
  if (same) return;
  state.wanted_pose_codes.clear();
  for (size_t code = 0; code < codes.size(); ++code) {
    if (codes.test(code)) state.wanted_pose_codes.insert(static_cast<uint8_t>(code));
  }
}

void note_character_part(StreamState& state, std::string_view part_path) {
  if (!state.character_parts.contains(part_path)) state.character_parts.emplace(part_path);
}

void set_wanted_character_meshes(StreamState& state, std::span<const std::string_view> meshes) {
  const uint64_t stamp = ++state.hand_over_stamp;
  size_t matched = 0;
  bool same = true;
  for (std::string_view mesh : meshes) {
    auto found = state.wanted_character_meshes.find(mesh);
    if (found == state.wanted_character_meshes.end()) {
      same = false;
      break;
    }
    if (found->second.stamp != stamp) {
      found->second.stamp = stamp;
      ++matched;
    }
  }
  if (same && matched == state.wanted_character_meshes.size()) return;
  state.wanted_character_meshes.clear();
  for (std::string_view mesh : meshes) state.wanted_character_meshes.emplace(mesh, StreamState::WantedMesh{stamp});
}

void update_character_skins(StreamState& state, std::span<const PartPoses> parts) {
  const uint64_t stamp = ++state.hand_over_stamp;
  auto& skins = state.character_skins;
  size_t matched = 0;
  bool same = true;
  for (const PartPoses& part : parts) {
    auto found = skins.find(part.path);
    if (found == skins.end()) {
      same = false;
      break;
    }
    auto& skin = found->second;
    if (skin.stamp != stamp) {
      skin.stamp = stamp;
      skin.given.reset();
      ++matched;
    }
    skin.given |= part.poses;
  }
  if (same && matched == skins.size()) {
    for (const auto& [path, skin] : skins) same = same && skin.given == skin.poses;
    if (same) return;
  }
  skins.clear();
  for (const PartPoses& part : parts) {
    auto& skin = skins.try_emplace(std::string(part.path)).first->second;
    skin.poses |= part.poses;
  }
}

std::optional<std::vector<DrawBatch>> material_mesh_draws(const StreamState&, std::string_view,
                                                          uint32_t, uint32_t) {
  return std::nullopt;
}

DrawList step_lobby_sequence(StreamState&, float, uint32_t) { return {}; }

}  // namespace tavorin::stream
