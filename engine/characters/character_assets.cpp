#include "characters/character_assets.hpp"

#include <algorithm>
#include <array>

#include "characters/pose_table.hpp"

namespace tavorin::characters {

namespace {

constexpr std::string_view umbrella_skydive_path =
    "/game/animation/game/mainplayer/parachute/medium/female/skydive_parachute_umbrella";

std::vector<std::string_view> distinct_animation_paths() {
  std::vector<std::string_view> paths{player_skeleton_path, umbrella_skydive_path};
  for (const PoseAnimation& row : pose_animations()) {
    const std::string_view path = row.path;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  return paths;
}

}  // namespace

const std::vector<std::string_view>& character_animation_paths() {
  static const std::vector<std::string_view> paths = distinct_animation_paths();
  return paths;
}

}  // namespace tavorin::characters

namespace tavorin::characters {

namespace {

uint64_t mesh_bytes(const import::SkeletalMeshData& mesh) {
  return 4 * (uint64_t(mesh.positions.size()) + mesh.normals.size() + mesh.uvs.size() + mesh.colours.size() +
              mesh.indices.size()) +
         mesh.bone_indices.size() + mesh.bone_weights.size();
}

uint64_t map_bytes(const SkeletalMeshMap& meshes) {
  uint64_t total = 0;
  for (const auto& [path, mesh] : meshes) total += mesh_bytes(mesh);
  return total;
}

}  // namespace

// The sequence keeps nothing yet; the store counts the skeletal meshes it holds.
uint64_t character_asset_bytes(const std::optional<LobbySequence>&, const CharacterAssetStore& store) {
  uint64_t total = map_bytes(store.part_meshes) + map_bytes(store.held_meshes) + map_bytes(store.glider_meshes);
  if (store.default_body) total += mesh_bytes(*store.default_body);
  if (store.default_head) total += mesh_bytes(*store.default_head);
  return total;
}

std::optional<LobbySequence> read_lobby_sequence(const archive::Package&) { return std::nullopt; }

std::optional<std::string> sequence_actor_asset(const LobbySequence&, std::string_view) { return std::nullopt; }

void store_sequence_asset(LobbySequence&, std::string_view, import::SkeletalMeshData) {}

void store_animation_package(LobbySequence&, std::string_view, const archive::Package&) {}

void add_player_animation_asset(CharacterAssetStore&, std::string_view, const archive::Package*) {}

}  // namespace tavorin::characters
