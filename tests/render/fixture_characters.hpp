#pragma once
// The fixture build's characters as streaming leaves them, for the frames that draw
// characters: its packages parsed, its meshes imported, and the character store filled
// with the default body and head, the player skeleton with its sockets, every
// animation, the pickaxe, the rifle and the glider.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive/package.hpp"
#include "characters/character_assets.hpp"
#include "common/draw_list.hpp"
#include "fixtures/character_writer.hpp"
#include "import/skeletal.hpp"
#include "render/renderer.hpp"

namespace tavorin::render::golden {

inline const fixtures::WrittenPackage& character_files(std::string_view path) {
  for (const auto& asset : fixtures::character_assets()) {
    if (asset.path == path) return asset.files;
  }
  throw std::invalid_argument("no fixture character asset " + std::string(path));
}

inline archive::Package character_package(std::string_view path) {
  const auto& files = character_files(path);
  auto package = archive::parse_package_summary(files.header, files.exports, files.bulk);
  if (!package) throw std::runtime_error("the fixture package did not parse: " + std::string(path));
  return std::move(*package);
}

inline import::SkeletalMeshData character_mesh(std::string_view path) {
  auto mesh = import::import_skeletal_mesh(character_package(path));
  if (!mesh) throw std::runtime_error("the fixture mesh did not import: " + std::string(path));
  return std::move(*mesh);
}

// The character store as streaming fills it from the fixture build, baked in `codes`.
inline characters::CharacterAssetStore fixture_store(std::set<uint8_t> codes) {
  characters::CharacterAssetStore store;
  store.default_body = character_mesh(fixtures::default_body_mesh_path);
  store.default_head = character_mesh(fixtures::default_head_mesh_path);
  const archive::Package skeleton = character_package(fixtures::player_skeleton_path);
  characters::add_player_animation_asset(store, characters::player_skeleton_path, &skeleton);
  for (const fixtures::CharacterAnimation& animation : fixtures::character_animations()) {
    const archive::Package package = character_package(animation.path);
    characters::add_player_animation_asset(store, animation.path, &package);
  }
  store.held_meshes.emplace(fixtures::pickaxe_mesh_path, character_mesh(fixtures::pickaxe_mesh_path));
  store.held_meshes.emplace(fixtures::rifle_mesh_path, character_mesh(fixtures::rifle_mesh_path));
  store.glider_meshes.emplace(fixtures::glider_mesh_path, character_mesh(fixtures::glider_mesh_path));
  store.lobby_pose_codes = std::move(codes);
  return store;
}

// Baked meshes on the GPU, answered by key as streaming answers resident meshes: each
// drawn whole with the untextured material, in its vertex colours.
class ResidentMeshes {
 public:
  explicit ResidentMeshes(int32_t first_id) : next_id_(first_id) {}

  Status upload(Renderer& r, const std::string& key, const import::MeshArrays& m) {
    std::span<const uint8_t> colours(reinterpret_cast<const uint8_t*>(m.colours.data()), m.colours.size() * 4);
    const std::vector<uint8_t> vertices = pack_mesh_vertices({m.positions, m.normals, m.uvs, colours});
    TAVORIN_CHECK(upload_mesh(r.scene.meshes, r.scene.mesh_bytes, r.device, next_id_, vertices, m.indices));
    resident_.insert_or_assign(key, std::pair{next_id_, uint32_t(m.indices.size())});
    ++next_id_;
    return {};
  }

  bool contains(std::string_view key) const { return resident_.find(key) != resident_.end(); }

  // Borrows the meshes for as long as it is used.
  MeshDrawsFn draws() const {
    return [this](std::string_view key, uint32_t first, uint32_t count) -> std::optional<std::vector<DrawBatch>> {
      auto found = resident_.find(key);
      if (found == resident_.end()) return std::nullopt;
      return std::vector<DrawBatch>{{0, 0, found->second.first, 0, found->second.second, first, count}};
    };
  }

 private:
  int32_t next_id_;
  std::map<std::string, std::pair<int32_t, uint32_t>, std::less<>> resident_;  // key -> mesh id, index count
};

}  // namespace tavorin::render::golden
