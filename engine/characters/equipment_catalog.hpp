#pragma once
// The built-in equipment catalogue (pickaxes and gliders), read once per process from
// the engine's embedded JSON, and the virtual equipment paths of its gliders.

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::characters {

struct EquipmentItem {
  std::string kind;         // "pickaxe" or "glider"
  std::string template_id;  // "AthenaPickaxe:..." or "AthenaGlider:..."
  std::string name;         // display name
  std::string mesh;         // the skeletal mesh that draws the item
  std::vector<std::string> materials;  // empty when the mesh keeps its own materials
};

// A made-up asset path standing for one built-in item drawn as another item's mesh.
inline constexpr std::string_view virtual_equipment_root = "/game/tavorin/equipment/";
inline constexpr std::string_view umbrella_mesh = "/game/gadgets/assets/vindertech_umbrella/meshes/sk_vindertech_umbella";
inline constexpr std::string_view glider_chute_mesh =
    "/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute";

// The weapons drawn in a hand, which are weapons whatever the cosmetics say.
inline constexpr std::array<std::string_view, 8> held_item_meshes = {
    "/game/weapons/fort_rifles/mesh/sk_scar",
    "/game/weapons/fort_melee/meshes/sk_pick",
    "/game/weapons/fort_shotguns/mesh/sk_crusader",
    "/game/weapons/fort_pistols/mesh/sk_vigilante",
    "/game/weapons/fort_pistols/mesh/sk_sixshooter",
    "/game/weapons/fort_pistols/mesh/sk_pistol_auto",
    "/game/weapons/fort_rifles/mesh/sk_machinegun_01",
    "/game/weapons/fort_shotguns/mesh/sk_longarm_enforcer_athena",
};
inline bool is_held_item_mesh(std::string_view path) {
  return std::find(held_item_meshes.begin(), held_item_meshes.end(), path) != held_item_meshes.end();
}

// The catalogue in text order. Built on first use by whichever thread comes first,
// then read without locks and never freed.
std::span<const EquipmentItem> equipment_catalog();

// The item's virtual equipment path when it has materials or uses the umbrella mesh,
// else its own mesh.
std::string equipment_mesh_path(const EquipmentItem& item);

// The built-in glider whose virtual equipment path is `path` (compared exactly), or
// null. Safe on any thread.
const EquipmentItem* find_virtual_equipment(std::string_view path);

// A glider's mesh: a custom glider's mesh in this thread's store, or a built-in
// glider's virtual equipment path (both compared exactly; paths are lower case).
bool is_glider_mesh(std::string_view path);

// A pickaxe's mesh: a custom pickaxe's mesh or off-hand mesh in this thread's store, or
// the mesh of a built-in pickaxe drawn with its own materials (compared exactly).
bool is_pickaxe_mesh(std::string_view path);

// The mesh path of the built-in glider `id` (ignoring case), among the gliders drawn
// on the umbrella or glider-chute mesh.
std::optional<std::string> original_glider_mesh(std::string_view id);

// The mesh of the built-in pickaxe (without materials) named by the part of `id` after
// "AthenaPickaxe:" (that prefix exactly, the name ignoring case).
std::optional<std::string> original_pickaxe_mesh(std::string_view id);

// The mesh that draws a pickaxe (glider false) or glider id: this thread's custom
// cosmetics first, then the built-in catalogue. None: the caller draws its default.
std::optional<std::string> equipment_mesh(std::string_view id, bool glider);

}  // namespace tavorin::characters
