/*
 * Keeps the baked character meshes in step with the poses wanted. apply_character_skins drops the
 * frames of skin and pose pairs no longer wanted, gives the store the new wanted set and ends in
 * rebuild_posed_characters, which puts each mesh the store bakes into a slot found by its key.
 * Baking spends `bake_vertices_left`; once that is gone the store is marked unfinished, and
 * continue_character_bake refills it and goes on.
 */
#include "stream/character_skins.hpp"

#include <algorithm>
#include <vector>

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
    // A frame with no slot under its key, such as one not baked yet, is skipped. The slot and its
    // key stay after the drop, so a later bake under the same key reuses the index.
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
  if (state.bake_vertices_left == 0) {
    state.character_assets.bake_unfinished = true;
    return;
  }
  std::vector<characters::PosedMesh> baked =
      characters::assemble_cosmetic_character(state.character_assets, state.bake_vertices_left);
  uint64_t vertices = 0;
  for (const characters::PosedMesh& posed : baked) vertices += posed.mesh.positions.size() / 3;
  // Three floats make one vertex, and the min keeps the unsigned allowance from wrapping: 1000
  // left and 1200 baked leaves 0.
  state.bake_vertices_left -= std::min(state.bake_vertices_left, vertices);
  for (characters::PosedMesh& posed : baked) {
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
    // The slot is reached by index because the push_back above may have moved the slots in memory.
    state.meshes[id].wanted = true;
    state.meshes[id].state = asset_not_loaded;
    register_streamed_mesh(state, id, posed.key, std::move(posed.mesh));
  }
}

void continue_character_bake(StreamState& state) {
  state.bake_vertices_left = character_bake_vertices_per_step;
  if (state.character_assets.bake_unfinished) rebuild_posed_characters(state);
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
  // With a skin baked in poses 0 and 3 and now wanted in 0 alone, the pair with 3 goes. Its frames
  // are dropped before the erase, which destroys the path and pose they are found by.
  for (auto pair = store.baked_skins.begin(); pair != store.baked_skins.end();) {
    auto still = wanted.find(pair->first);
    if (still != wanted.end() && still->second.contains(pair->second)) {
      ++pair;
      continue;
    }
    drop_skin_frames(state, pair->first, pair->second);
    pair = store.baked_skins.erase(pair);
  }
  // A row baked part-way drops the skins no longer wanted in its pose, with the frames
  // it has baked of them.
  if (auto& row = store.row_in_progress) {
    std::erase_if(row->skins, [&](const std::string& path) {
      auto still = wanted.find(path);
      if (still != wanted.end() && still->second.contains(row->pose)) return false;
      drop_skin_frames(state, path, row->pose);
      row->skins_baked.erase(path);
      return true;
    });
  }
  characters::prune_hand_retargets(store, wanted);
  // Moved only now, since the pruning above still reads `wanted`.
  store.wanted_skin_codes = std::move(wanted);
  rebuild_posed_characters(state);
}

}  // namespace tavorin::stream
