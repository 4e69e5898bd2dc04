#include "stream/character_skins.hpp"

#include "characters/character_assembly.hpp"
#include "characters/pose_table.hpp"
#include "stream/meshes.hpp"
#include "world/collide.hpp"

namespace tavorin::stream {

namespace {

// Every frame mesh of a skin baked in a pose goes: its shape leaves the collision
// world, its buffers are dropped and the slot is no longer wanted.
void drop_skin_frames(StreamState& state, const std::string& skin_path, uint8_t pose) {
  const uint32_t frames = characters::pose_animation(pose).frames;
  for (uint32_t frame = 0; frame < frames; ++frame) {
    const std::string key = characters::pose_mesh_key(pose, frame, "skin" + skin_path);
    auto found = state.mesh_index.find(key);
    if (found == state.mesh_index.end()) continue;
    const uint64_t id = found->second;
    MeshSlot& slot = state.meshes[id];
    if (state.collision) world::remove_mesh_shape(*state.collision.borrow_mut(), int32_t(id));
    slot.state = asset_not_loaded;
    slot.bytes = 0;
    state.pending_jobs.push_back(DropMeshJob{int32_t(id)});
    ++state.evictions;
    slot.state = asset_dropped;
    slot.wanted = false;
  }
}

}  // namespace

void rebuild_posed_characters(StreamState& state) {
  if (!characters::pose_animations_loaded(state.character_assets)) return;
  for (characters::PosedMesh& posed : characters::assemble_cosmetic_character(state.character_assets)) {
    uint64_t id = 0;
    if (auto found = state.mesh_index.find(posed.key); found != state.mesh_index.end()) {
      id = found->second;
    } else {
      id = state.meshes.size();
      MeshSlot slot;
      slot.path = posed.key;
      state.meshes.push_back(std::move(slot));
      state.mesh_index.emplace(posed.key, id);
    }
    state.meshes[id].wanted = true;
    state.meshes[id].state = asset_not_loaded;
    register_streamed_mesh(state, id, posed.key, std::move(posed.mesh));
  }
}

void apply_character_skins(StreamState& state) {
  std::map<std::string, std::set<uint8_t>> wanted;
  for (const auto& [path, skin] : state.character_skins) {
    std::set<uint8_t>& codes = wanted[path];
    for (size_t code = 0; code < skin.poses.size(); ++code) {
      if (skin.poses.test(code)) codes.insert(uint8_t(code));
    }
    codes.insert(0);
  }
  characters::CharacterAssetStore& store = state.character_assets;
  for (auto pair = store.baked_skins.begin(); pair != store.baked_skins.end();) {
    auto still = wanted.find(pair->first);
    if (still != wanted.end() && still->second.contains(pair->second)) {
      ++pair;
      continue;
    }
    drop_skin_frames(state, pair->first, pair->second);
    pair = store.baked_skins.erase(pair);
  }
  store.wanted_skin_codes = std::move(wanted);
  rebuild_posed_characters(state);
}

}  // namespace tavorin::stream
