/*
 * Compares each hand-over with what the state already holds, so that an unchanged set of pose
 * codes or part poses starts no new bake. Changed pose codes go straight to
 * rebuild_posed_characters; changed part poses go through `character_skins` to
 * apply_character_skins. The mesh and skin hand-overs draw their stamps from one rising counter,
 * so a stamp marks the entries met in one call.
 */
#include "stream/character_hand_over.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "base/text.hpp"
#include "stream/character_skins.hpp"

namespace tavorin::stream {

void set_pose_codes(StreamState& state, PoseSet codes) {
  codes.set(0);
  auto& current = state.character_assets.lobby_pose_codes;
  // Equal sizes with every held code found in the new set mean equal sets: held {0, 2} against {0,
  // 3} fails on 2.
  if (current && current->size() == codes.count() &&
      std::all_of(current->begin(), current->end(), [&](uint8_t code) { return codes.test(code); })) {
    return;
  }
  std::set<uint8_t> next;
  for (size_t code = 0; code < codes.size(); ++code) {
    if (codes.test(code)) next.insert(static_cast<uint8_t>(code));
  }
  current = std::move(next);
  rebuild_posed_characters(state);
}

void note_character_part(StreamState& state, std::string_view part_path) {
  std::string path = lowercase_ascii(part_path);
  if (!state.character_parts.contains(path)) state.character_parts.emplace(std::move(path), asset_not_loaded);
}

void set_wanted_character_meshes(StreamState& state, std::span<const std::string_view> meshes) {
  const uint64_t stamp = ++state.hand_over_stamp;
  size_t matched = 0;
  bool same = true;
  // Listed meshes the last hand-over left out carry an older stamp than the rest: the
  // hand-over is unchanged only when every listed mesh came with the last one.
  std::optional<uint64_t> last_stamp;
  for (std::string_view mesh : meshes) {
    auto found = state.wanted_character_meshes.find(mesh);
    if (found == state.wanted_character_meshes.end()) {
      same = false;
      break;
    }
    // A mesh listed twice already carries this call's stamp the second time, so `matched` counts
    // distinct meshes and can be compared with the map's size.
    if (found->second.stamp != stamp) {
      if (last_stamp && *last_stamp != found->second.stamp) same = false;
      last_stamp = found->second.stamp;
      found->second.stamp = stamp;
      ++matched;
    }
  }
  if (same && matched == state.wanted_character_meshes.size()) return;
  // Meshes no character holds now stop being wanted; the default body and head never do.
  for (const auto& [mesh, given] : state.wanted_character_meshes) {
    if (given.stamp == stamp || mesh == characters::default_body_mesh_path ||
        mesh == characters::default_head_mesh_path) {
      continue;
    }
    if (auto found = state.mesh_index.find(lowercase_ascii(mesh)); found != state.mesh_index.end()) {
      state.meshes[found->second].wanted = false;
    }
  }
  // This must follow the clearing above: when the comparison stopped at an unknown mesh, listed
  // meshes after it may still carry an old stamp and were cleared too.
  for (std::string_view mesh : meshes) {
    want_mesh(state, mesh);
    state.wanted_character_meshes.insert_or_assign(std::string(mesh), StreamState::WantedMesh{stamp});
  }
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
    // The first mention of a part in this call empties `given` and later ones add to it: poses {1}
    // and then {4} end as {1, 4}. The comparison with `poses` therefore waits until all parts are
    // merged.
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
  apply_character_skins(state);
}

}  // namespace tavorin::stream
