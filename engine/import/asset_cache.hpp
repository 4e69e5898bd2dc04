#pragma once
// The asset cache that import fills from the packages world streaming loads, and the
// records stored in it: placed objects waiting to be resolved, blueprint class
// templates, cached meshes, textures, materials and curve tables.
//
// Every cache is keyed by the ASCII-lower-cased package path, so that differently cased
// references to one package meet in one entry. Nothing here reports failures: readers
// give empty lists, absent values or unset attributes for data they cannot use.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/asset_reads.hpp"
#include "archive/component_transform.hpp"
#include "archive/properties.hpp"
#include "base/text.hpp"
#include "import/mesh.hpp"
#include "import/texture.hpp"

namespace tavorin::import {

using archive::Transform;

// The folding of every asset path key. It lives with the other text helpers because
// archives and the launcher-facing checks use it too.
using tavorin::lowercase_ascii;

// The resource a player harvests from a prop.
enum class ResourceKind : uint8_t { wood = 0, stone = 1, metal = 2 };

// What makes a placed object a destructible prop. Each part may be unset: an object
// without these properties gets the default value.
struct PropAttributes {
  enum : uint8_t { resource_none = 0, resource_set = 1, resource_unset = 2 };
  enum : uint8_t { damage_false = 0, damage_true = 1, damage_unset = 2 };

  // The lower-cased curve-table row of the prop's maximum health.
  std::optional<std::string> attribute_key;
  uint8_t resource_state = resource_unset;
  uint8_t resource_kind = 0;  // a ResourceKind; meaningful only with resource_set
  uint8_t can_be_damaged = damage_unset;

  friend bool operator==(const PropAttributes&, const PropAttributes&) = default;
};

// One placed actor or foliage instance, imported and not yet resolved into placements.
struct LevelObject {
  std::vector<std::optional<std::string>> overrides;  // material object path per slot
  std::optional<std::string> class_path;              // the actor's class when it is under /Game/
  std::optional<std::string> mesh_path;
  std::optional<std::string> texture_data_path;
  PropAttributes attributes;
  std::optional<std::string> name;  // the actor export's object name
  Transform transform;              // world transform
};

// An extra mesh component that a blueprint's construction script adds.
struct TemplatePart {
  std::string mesh;     // object path of the component's static mesh
  Transform transform;  // relative to the actor
  std::vector<std::optional<std::string>> overrides;
};

// What a blueprint class places: its main mesh, the parts its construction script
// adds, and the attributes of its default object.
struct ActorTemplate {
  std::vector<std::optional<std::string>> overrides;
  std::vector<TemplatePart> parts;
  std::optional<std::string> mesh;
  std::optional<std::string> parent;  // key of the parent class in `actor_templates`
  PropAttributes attributes;
};

// The import caches. Owned by world streaming's state and used on the engine thread
// only; every member starts empty. Map iteration order carries no meaning.
struct AssetCache {
  std::vector<LevelObject> level_objects;           // imported, waiting to be resolved
  // Package path as passed in, and the mesh; the position is the cached mesh number.
  std::vector<std::pair<std::string, MeshArrays>> meshes;
  std::vector<std::vector<uint32_t>> mesh_lists;    // one per cached mesh; streaming's values
  std::vector<TextureImage> small_textures;         // position = cached texture number
  // (World streaming keeps one list of its own here.)
  std::unordered_set<std::string> known_paths;      // lower-cased, failed loads included
  std::unordered_set<std::string> pending_paths;    // case as written by the referring package
  std::unordered_map<std::string, std::vector<Transform>> world_placements;  // sub-level -> where
  std::unordered_map<std::string, Transform> level_transforms;  // first streaming entry wins
  std::unordered_map<std::string, ActorTemplate> actor_templates;  // lower-cased class object path
  std::unordered_map<std::string, archive::CurveTableRows> curve_tables;
  std::unordered_map<std::string, std::optional<uint32_t>> mesh_cache;  // absent: tried, no mesh
  std::unordered_map<std::string, std::optional<std::string>> material_cache;  // base colour texture
  std::unordered_map<std::string, std::optional<std::string>> building_texture_cache;  // "Diffuse"
  std::unordered_map<std::string, std::optional<uint32_t>> texture_cache;  // absent: tried, none
};

// Bytes held by the curve tables and by the health keys of actor templates; meshes and
// textures are counted by streaming itself.
uint64_t asset_cache_bytes(const AssetCache& cache);

}  // namespace tavorin::import
