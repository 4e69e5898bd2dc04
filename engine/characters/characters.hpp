#pragma once
// Outfits and poses: the player's cosmetic selections, the meshes of an outfit, the pose
// code an actor is drawn in, and the baked mesh of an outfit in a pose.
//
// Custom outfits come from this thread's custom cosmetics. Built-in outfits are not
// resolved here yet (their lookups are in character_catalog.hpp): a built-in outfit id
// names no meshes.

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

// The body and head meshes of an outfit id.
std::optional<BodyAndHead> outfit_body_and_head(std::optional<std::string_view> outfit);

// The part asset paths of an outfit id: body, head, then accessories.
std::optional<std::vector<std::string_view>> outfit_meshes(std::optional<std::string_view> outfit);

// Both of the above from one lookup of the outfit, for callers that need both.
struct OutfitAssets {
  std::optional<BodyAndHead> body_and_head;
  std::optional<std::vector<std::string_view>> parts;
};
OutfitAssets outfit_assets(std::optional<std::string_view> outfit);

// Whether a mesh is part of a character: the body, head or an accessory mesh of a custom
// outfit (compared exactly). Built-in characters join with their catalogue.
bool is_character_part_mesh(std::string_view mesh_path);

// The pose code an actor is drawn in, from its pose byte and its equipment. The rules
// that turn held weapons, swings and gliders into their own poses come with the
// characters subsystem; until then every pose byte is drawn as itself.
uint8_t resolve_actor_pose(uint8_t pose, const std::optional<std::string>& pickaxe,
                           const std::optional<std::string>& glider,
                           const std::optional<std::string>& held);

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
