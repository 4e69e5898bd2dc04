#pragma once
// Outfits and poses: the player's cosmetic selections, the meshes of an outfit, the pose
// code an actor is drawn in, and the baked mesh of an outfit in a pose.
//
// Custom outfits come from this thread's custom cosmetics and are found by the name
// part of an outfit id (after its last ':', ignoring case); built-in characters come
// after them, found by the character key (after the first ':', with its case).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::characters {

// The player's cosmetic selections, kept by the renderer.
struct Loadout {
  std::optional<std::string> outfit;
  std::optional<std::string> preview;
  std::optional<std::string> pickaxe;
  std::optional<std::string> glider;
};

// The answers below are views into the custom cosmetics and the built-in catalogues:
// they hold until this thread's custom cosmetics are replaced (at engine start).

struct BodyAndHead {
  std::string_view body;  // skeletal mesh paths
  std::string_view head;
};

// The body and head meshes of an outfit id. A built-in character's are its first
// meshes under "/bodies/" and "/heads/", whichever the catalogue lists first.
std::optional<BodyAndHead> outfit_body_and_head(std::optional<std::string_view> outfit);

// The part asset paths of an outfit id: body, head, then the other parts.
std::optional<std::vector<std::string_view>> outfit_meshes(std::optional<std::string_view> outfit);

// Both of the above from one lookup of the outfit, for callers that need both.
struct OutfitAssets {
  std::optional<BodyAndHead> body_and_head;
  std::optional<std::vector<std::string_view>> parts;
};
OutfitAssets outfit_assets(std::optional<std::string_view> outfit);

// Whether a mesh draws part of a character: a mesh of a built-in character, or the
// body, head or an accessory mesh of a custom outfit (compared exactly).
bool is_character_part_mesh(std::string_view mesh_path);

// The body mesh of the outfit a head or accessory part asset belongs to; none for a
// body part and for parts of no outfit.
std::optional<std::string> part_owner_body_mesh(std::string_view part_path);

// The pose code an actor is drawn in, from its pose byte and its equipment: jumps and
// landings with or without a long gun, pickaxe swings (in both hands with a custom
// pickaxe that has an off-hand), riding and umbrella gliders, and the idle, jog,
// crouch and sprint with a weapon or pickaxe in hand. `held_kind` is the weapon kind of
// the held item as the match tells it (1 assault rifle, 2 pump shotgun, 3 pistol,
// 4 submachine gun, 5 revolver, 6 tactical shotgun; anything else holds no weapon).
uint8_t resolve_actor_pose(uint8_t pose, std::optional<std::string_view> pickaxe,
                           std::optional<std::string_view> glider, std::optional<std::string_view> held,
                           uint8_t held_kind);

// Weapon kinds held in both hands: assault rifle, pump shotgun, submachine gun and
// tactical shotgun.
inline bool is_long_gun(uint8_t weapon_kind) {
  return weapon_kind == 1 || weapon_kind == 2 || weapon_kind == 4 || weapon_kind == 6;
}

// The idle, jog, crouch and sprint (0, 1, 4, 6) with the held item: the pistol family,
// long guns and "AthenaPickaxe:" ids each have their own four poses.
uint8_t held_weapon_pose(uint8_t pose, std::optional<std::string_view> held, uint8_t held_kind);

// Baked character meshes: an outfit's body mesh path in one frame of one pose.
struct PosedMeshKey {
  std::string body;
  uint8_t pose = 0;
  uint32_t frame = 0;
};
struct PosedMeshOrder {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const std::string_view a_body = a.body, b_body = b.body;
    if (a_body != b_body) return a_body < b_body;
    if (a.pose != b.pose) return a.pose < b.pose;
    return a.frame < b.frame;
  }
};
// The two baked meshes (mesh ids) of each key: body first, head second.
using PosedMeshMap = std::map<PosedMeshKey, std::array<int32_t, 2>, PosedMeshOrder>;

// The baked body (part 0) or head (part 1) of an outfit in a pose and frame; none for
// an unknown outfit or a pose not baked.
std::optional<int32_t> posed_part_mesh(const PosedMeshMap& meshes,
                                       std::optional<std::string_view> outfit, uint8_t pose,
                                       uint32_t frame, uint8_t part);

}  // namespace tavorin::characters
