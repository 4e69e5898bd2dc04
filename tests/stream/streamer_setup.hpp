#pragma once
// Small streamer set-ups shared by the distance, budget and planning tests.

#include <optional>
#include <string>
#include <vector>

#include "common/transform.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream::testing {

// A placement at `at` whose basis vectors all have length `scale`.
inline LevelPlacement placed_at(float x, float y, float z, float scale = 1) {
  return make_transform({scale, 0, 0}, {0, scale, 0}, {0, 0, scale}, {x, y, z});
}

// A registered mesh with one section per material; returns its mesh id.
inline uint64_t add_mesh(StreamState& state, const std::string& path, std::vector<LevelPlacement> placements,
                         uint8_t mesh_state = asset_resident, std::vector<std::string> materials = {},
                         float radius = 0, uint64_t bytes = 0) {
  MeshSlot slot;
  slot.path = path;
  slot.placements = std::move(placements);
  slot.state = mesh_state;
  slot.radius = radius;
  slot.bytes = bytes;
  for (size_t i = 0; i < materials.size(); ++i) {
    MeshSection section;
    section.material_path = materials[i];
    section.material_slot = i;
    slot.sections.push_back(section);
  }
  const uint64_t id = state.meshes.size();
  state.mesh_index.emplace(path, id);
  state.meshes.push_back(std::move(slot));
  return id;
}

// A material slot holding `bytes` (of `wanted` when given) at `distance`.
inline uint64_t add_texture(StreamState& state, const std::string& key, uint64_t bytes, float distance,
                            uint8_t slot_state = asset_resident, uint64_t wanted = 0) {
  const uint64_t id = intern_asset(state, key);
  TextureSlot& slot = state.textures[id];
  slot.bytes = bytes;
  slot.bytes_wanted = wanted ? wanted : bytes;
  slot.distance = distance;
  slot.state = slot_state;
  return id;
}

// One RGBA8 level of the given size, filled with grey.
inline MipLevel grey_level(uint32_t width, uint32_t height) {
  return MipLevel{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 128)};
}

// A streamer without world levels, so that a test sees only what it adds.
inline StreamState bare_streamer(uint64_t budget_bytes, float radius) {
  StreamState state = new_world_streamer(budget_bytes, radius);
  state.map_levels.clear();
  return state;
}

// A resolved material drawing base texture `base`.
inline ResolvedMaterial textured(const std::string& base) {
  ResolvedMaterial material;
  material.base_texture = base;
  return material;
}

}  // namespace tavorin::stream::testing
