/*
 * Turns cosmetic ids into views of catalogue data, and an actor's pose byte and equipment into the
 * pose code it is drawn in. Looking up an outfit by id tries the custom cosmetics first and the
 * built-in catalogue second, so a custom outfit wins where both would match. resolve_actor_pose
 * settles jumps, swings and gliders by pose range and hands the rest to held_weapon_pose.
 * posed_part_mesh goes from outfit id to body mesh path, and from that path with a pose and frame
 * to a baked mesh id.
 */
#include "characters/characters.hpp"

#include <algorithm>

#include "characters/character_catalog.hpp"
#include "characters/custom_cosmetics.hpp"
#include "characters/equipment_catalog.hpp"

namespace tavorin::characters {

namespace {

constexpr std::string_view pickaxe_id_prefix = "AthenaPickaxe:";

// The text after the first ':' (the whole id without one): built-in characters are
// keyed by it, with their case.
std::string_view character_key(std::string_view id) {
  // "AthenaCharacter:Abc" gives "Abc", and "A:B:C" gives "B:C", as the cut is at the first colon.
  const size_t colon = id.find(':');
  return colon == std::string_view::npos ? id : id.substr(colon + 1);
}

const std::vector<std::string>* built_in_meshes(std::string_view id) {
  const CharacterMeshesLookup& lookup = character_meshes_lookup();
  // The key is copied into a string for the search, but the pointer returned is into the lookup
  // itself, so it outlives this call.
  auto found = lookup.find(std::string(character_key(id)));
  return found == lookup.end() ? nullptr : &found->second;
}

const std::vector<std::string>* built_in_parts(std::string_view id) {
  const CharacterPartsLookup& lookup = character_parts_lookup();
  auto found = lookup.find(std::string(character_key(id)));
  return found == lookup.end() ? nullptr : &found->second;
}

// The first mesh of the list whose path contains `folder`.
std::optional<std::string_view> first_mesh_in(const std::vector<std::string>& meshes, std::string_view folder) {
  // The view returned points into the list's own string, so the list has to outlive it.
  for (const std::string& mesh : meshes) {
    if (mesh.find(folder) != std::string::npos) return mesh;
  }
  return std::nullopt;
}

std::optional<BodyAndHead> built_in_body_and_head(std::string_view id) {
  const std::vector<std::string>* meshes = built_in_meshes(id);
  if (meshes == nullptr) return std::nullopt;
  // The catalogue lists some heads before their body: look each up by its folder.
  auto body = first_mesh_in(*meshes, "/bodies/");
  auto head = first_mesh_in(*meshes, "/heads/");
  // A character with a body but no head, or the reverse, counts as having neither.
  if (!body || !head) return std::nullopt;
  return BodyAndHead{*body, *head};
}

// Views into the outfit's own strings, not copies. The body has to stay first:
// part_owner_body_mesh skips the first entry of a built-in list, and callers get both kinds of
// list through outfit_meshes.
std::vector<std::string_view> custom_parts(const Outfit& outfit) {
  std::vector<std::string_view> parts;
  parts.reserve(2 + outfit.accessories.size());
  parts.push_back(outfit.body.asset);
  parts.push_back(outfit.head.asset);
  for (const Part& accessory : outfit.accessories) parts.push_back(accessory.asset);
  return parts;
}

std::optional<std::vector<std::string_view>> built_in_part_list(std::string_view id) {
  const std::vector<std::string>* parts = built_in_parts(id);
  if (parts == nullptr) return std::nullopt;
  return std::vector<std::string_view>(parts->begin(), parts->end());
}

bool is_pickaxe_id(std::optional<std::string_view> id) {
  return id && id->starts_with(pickaxe_id_prefix);
}

bool has_offhand_pickaxe(std::optional<std::string_view> pickaxe) {
  return pickaxe && custom_pickaxe_offhand(*pickaxe).has_value();
}

bool is_pistol_kind(uint8_t kind) { return kind == 3 || kind == 5; }

// The held pose of the plain idle, jog, crouch and sprint (0, 1, 4, 6), from a base of
// four codes in that order: idle, jog, crouch, sprint.
uint8_t plain_pose_held(uint8_t pose, uint8_t idle, uint8_t jog, uint8_t crouch, uint8_t sprint) {
  switch (pose) {
    case 0:
      return idle;
    case 1:
      return jog;
    case 4:
      return crouch;
    case 6:
      return sprint;
    default:
      return pose;
  }
}

bool is_umbrella_glider(std::string_view glider) {
  const std::optional<std::string> mesh = equipment_mesh(glider, true);
  if (!mesh) return false;
  // The glider matches when its mesh is the umbrella, or one step further on, when that mesh names
  // a virtual item whose own mesh is the umbrella.
  if (*mesh == umbrella_mesh) return true;
  const EquipmentItem* item = find_virtual_equipment(*mesh);
  return item != nullptr && item->mesh == umbrella_mesh;
}

}  // namespace

OutfitAssets outfit_assets(std::optional<std::string_view> outfit) {
  OutfitAssets assets;
  if (!outfit) return assets;
  if (const Outfit* custom = find_custom_outfit(id_name_part(*outfit))) {
    assets.body_and_head = BodyAndHead{custom->body.mesh, custom->head.mesh};
    assets.parts = custom_parts(*custom);
    return assets;
  }
  assets.body_and_head = built_in_body_and_head(*outfit);
  assets.parts = built_in_part_list(*outfit);
  return assets;
}

std::optional<BodyAndHead> outfit_body_and_head(std::optional<std::string_view> outfit) {
  if (!outfit) return std::nullopt;
  if (const Outfit* custom = find_custom_outfit(id_name_part(*outfit))) {
    return BodyAndHead{custom->body.mesh, custom->head.mesh};
  }
  return built_in_body_and_head(*outfit);
}

std::optional<std::vector<std::string_view>> outfit_meshes(std::optional<std::string_view> outfit) {
  if (!outfit) return std::nullopt;
  if (const Outfit* custom = find_custom_outfit(id_name_part(*outfit))) return custom_parts(*custom);
  return built_in_part_list(*outfit);
}

bool is_character_part_mesh(std::string_view mesh_path) {
  for (const auto& [character, meshes] : character_meshes_lookup()) {
    // The comparison is exact, case included. Catalogues installed by check_custom_cosmetic_assets
    // hold lower-case paths, so a mixed-case path does not match their meshes.
    if (std::find(meshes.begin(), meshes.end(), mesh_path) != meshes.end()) return true;
  }
  for (const Outfit& outfit : custom_cosmetics().outfits) {
    if (outfit.body.mesh == mesh_path || outfit.head.mesh == mesh_path) return true;
    for (const Part& accessory : outfit.accessories) {
      if (accessory.mesh == mesh_path) return true;
    }
  }
  return false;
}

std::optional<std::string> part_owner_body_mesh(std::string_view part_path) {
  for (const Outfit& outfit : custom_cosmetics().outfits) {
    // The body asset is left out on purpose: a body part has no owner to report.
    bool owns = outfit.head.asset == part_path;
    for (const Part& accessory : outfit.accessories) owns = owns || accessory.asset == part_path;
    if (owns) return outfit.body.mesh;
  }
  for (const auto& [character, meshes] : character_meshes_lookup()) {
    const auto parts = outfit_meshes(character);
    // The size test comes first because begin() + 1 is out of range for an empty list; starting
    // there also leaves the body out of the search.
    if (!parts || parts->size() < 2 || std::find(parts->begin() + 1, parts->end(), part_path) == parts->end()) {
      continue;
    }
    // A character without both a body and a head mesh does not end the search; the loop goes on to
    // the next one.
    if (auto owner = outfit_body_and_head(character)) return std::string(owner->body);
  }
  return std::nullopt;
}

uint8_t held_weapon_pose(uint8_t pose, std::optional<std::string_view> held, uint8_t held_kind) {
  if (!held) return pose;
  // The weapon kind is looked at before the id. Pose 1 becomes 34 with kind 3, 30 with kind 4, and
  // 8 with a pickaxe id whose kind is no weapon.
  if (is_pistol_kind(held_kind)) return plain_pose_held(pose, 33, 34, 36, 35);
  if (is_long_gun(held_kind)) return plain_pose_held(pose, 29, 30, 32, 31);
  if (is_pickaxe_id(held)) return plain_pose_held(pose, 7, 8, 10, 9);
  return pose;
}

uint8_t resolve_actor_pose(uint8_t pose, std::optional<std::string_view> pickaxe,
                           std::optional<std::string_view> glider, std::optional<std::string_view> held,
                           uint8_t held_kind) {
  // The kind counts only while something is held, so a leftover kind without an item does not pick
  // a long-gun pose.
  const bool long_gun = held && is_long_gun(held_kind);
  if (pose >= 84 && pose <= 91) return long_gun ? 85 : 84;
  // Landing while moving has no long-gun pose of its own: it takes the landing's.
  if (pose >= 76 && pose <= 83) return long_gun ? 57 : 76;
  if (pose >= 40 && pose <= 63) {
    // Eight pose bytes share one block. Pose 53 gives block 1, so 48, or 49 with a long gun.
    const uint8_t block = uint8_t((pose - 40) / 8);  // jump up, falling, landing
    return uint8_t(40 + 8 * block + (long_gun ? 1 : 0));
  }
  if ((pose >= 16 && pose <= 27) || (pose >= 64 && pose <= 75)) {
    // The selected pickaxe decides here, not the held item. Swings 16 to 27 become 28 and 64 to 75
    // become 37 with an off-hand; without one both become 14.
    if (has_offhand_pickaxe(pickaxe)) return pose < 40 ? 28 : 37;
    return 14;
  }
  // Riding is tested before the umbrella. Any other glider falls through to held_weapon_pose,
  // which leaves pose 3 as it is.
  if (pose == 3 && glider) {
    if (is_riding_glider(*glider)) return 13;
    if (is_umbrella_glider(*glider)) return 15;
  }
  // A pickaxe held in both hands is drawn in the plain poses, both hands full.
  if (is_pickaxe_id(held) && has_offhand_pickaxe(pickaxe)) return pose;
  return held_weapon_pose(pose, held, held_kind);
}

std::optional<int32_t> posed_part_mesh(const PosedMeshMap& meshes,
                                       std::optional<std::string_view> outfit, uint8_t pose,
                                       uint32_t frame, uint8_t part) {
  auto body = outfit_body_and_head(outfit);
  // The value holds two mesh ids, so a part above 1 is refused before it can index past them.
  if (!body || part > 1) return std::nullopt;
  // PosedMeshOrder is transparent and compares by member name, so this key can hold a view and the
  // search builds no string. Its members must keep the names and order-relevant types of
  // PosedMeshKey.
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
