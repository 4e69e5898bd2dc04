#include "render/actor_instances.hpp"

#include <string_view>

#include "characters/characters.hpp"
#include "characters/custom_cosmetics.hpp"

namespace tavorin::render {

namespace {

constexpr uint8_t male_lobby_pose = 5;
constexpr uint8_t female_lobby_pose = 11;

}  // namespace

DrawList build_world_instances(const std::vector<protocol::Actor>&, const std::vector<protocol::Item>&,
                               std::optional<uint32_t>, uint32_t, const InstanceLookups&, float) {
  return {};
}

uint8_t lobby_pose_code(const std::optional<std::string>& outfit) {
  if (outfit) {
    std::string_view id = *outfit;
    if (id.ends_with(':')) id.remove_suffix(1);
    if (const characters::Outfit* custom = characters::find_custom_outfit(characters::id_name_part(id))) {
      return custom->female ? female_lobby_pose : male_lobby_pose;
    }
  }
  auto meshes = characters::outfit_body_and_head(outfit);
  if (!meshes) return male_lobby_pose;
  std::string_view body = meshes->body;
  if (size_t slash = body.rfind('/'); slash != std::string_view::npos) body.remove_prefix(slash + 1);
  return body.starts_with("sk_f_") || body.starts_with("f_") ? female_lobby_pose : male_lobby_pose;
}

}  // namespace tavorin::render
