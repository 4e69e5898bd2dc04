#include "stream/stream.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace tavorin::stream {

StreamState new_world_streamer(uint64_t budget_bytes, float radius) {
  StreamState state;
  state.budget_bytes = budget_bytes;
  state.radius = radius;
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
  StreamMemory memory;
  // One MeshInstance record (68 bytes) per placement, and the collision world's own.
  for (const auto& [path, slot] : state.meshes) memory.placement_bytes += 68 * uint64_t(slot.placement_count);
  if (state.collision) memory.placement_bytes += world::collision_memory_bytes(*state.collision.borrow());
  return memory;
}

bool lobby_characters_ready(const StreamState& state) {
  (void)state;
  return false;
}

}  // namespace tavorin::stream
