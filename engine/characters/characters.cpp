#include "characters/characters.hpp"

#include "characters/custom_cosmetics.hpp"

namespace tavorin::characters {

OutfitAssets outfit_assets(std::optional<std::string_view> outfit) {
  OutfitAssets assets;
  if (!outfit) return assets;
  const Outfit* custom = find_custom_outfit(id_name_part(*outfit));
  if (custom == nullptr) return assets;
  assets.body_and_head = BodyAndHead{custom->body.mesh, custom->head.mesh};
  auto& parts = assets.parts.emplace();
  parts.reserve(2 + custom->accessories.size());
  parts.push_back(custom->body.asset);
  parts.push_back(custom->head.asset);
  for (const Part& accessory : custom->accessories) parts.push_back(accessory.asset);
  return assets;
}

std::optional<BodyAndHead> outfit_body_and_head(std::optional<std::string_view> outfit) {
  if (!outfit) return std::nullopt;
  if (const Outfit* custom = find_custom_outfit(id_name_part(*outfit))) {
    return BodyAndHead{custom->body.mesh, custom->head.mesh};
  }
  return std::nullopt;
}

std::optional<std::vector<std::string_view>> outfit_meshes(std::optional<std::string_view> outfit) {
  return outfit_assets(outfit).parts;
}

bool is_character_part_mesh(std::string_view mesh_path) {
  for (const Outfit& outfit : custom_cosmetics().outfits) {
    if (outfit.body.mesh == mesh_path || outfit.head.mesh == mesh_path) return true;
    for (const Part& accessory : outfit.accessories) {
      if (accessory.mesh == mesh_path) return true;
    }
  }
  return false;
}

uint8_t resolve_actor_pose(uint8_t pose, const std::optional<std::string>&,
                           const std::optional<std::string>&, const std::optional<std::string>&) {
  return pose;
}

std::optional<int32_t> posed_part_mesh(const PosedMeshMap& meshes,
                                       std::optional<std::string_view> outfit, uint8_t pose,
                                       uint32_t frame, uint8_t part) {
  auto body = outfit_body_and_head(outfit);
  if (!body || part > 1) return std::nullopt;
  struct Key {
    std::string_view body;
    uint8_t pose;
    uint32_t frame;
  };
  auto entry = meshes.find(Key{body->body, pose, frame});
  if (entry == meshes.end()) return std::nullopt;
  return entry->second[part];
}

}  // namespace tavorin::characters
