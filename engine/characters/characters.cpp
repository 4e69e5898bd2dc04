#include "characters/characters.hpp"

#include "characters/custom_cosmetics.hpp"

namespace tavorin::characters {

std::optional<BodyAndHead> outfit_body_and_head(const std::optional<std::string>& outfit) {
  if (!outfit) return std::nullopt;
  if (auto custom = find_custom_outfit(id_name_part(*outfit))) {
    return BodyAndHead{custom->body.mesh, custom->head.mesh};
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> outfit_meshes(const std::optional<std::string>& outfit) {
  if (!outfit) return std::nullopt;
  auto custom = find_custom_outfit(id_name_part(*outfit));
  if (!custom) return std::nullopt;
  std::vector<std::string> parts{custom->body.asset, custom->head.asset};
  for (const Part& accessory : custom->accessories) parts.push_back(accessory.asset);
  return parts;
}

uint8_t resolve_actor_pose(uint8_t pose, const std::optional<std::string>&,
                           const std::optional<std::string>&, const std::optional<std::string>&) {
  return pose;
}

std::optional<int32_t> posed_part_mesh(const PosedMeshMap& meshes,
                                       const std::optional<std::string>& outfit, uint8_t pose,
                                       uint32_t frame, uint8_t part) {
  auto body = outfit_body_and_head(outfit);
  if (!body || part > 1) return std::nullopt;
  auto entry = meshes.find(PosedMeshKey{body->body, pose, frame});
  if (entry == meshes.end()) return std::nullopt;
  return entry->second[part];
}

}  // namespace tavorin::characters
