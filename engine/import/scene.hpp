#pragma once
// The asset cache that import fills from the packages world streaming loads, the
// records stored in it, and the small readers the level, template and cache importers
// share: visibility and prop attributes, object paths, streaming levels, material
// overrides, base colour textures, texture entry points and the name classes of meshes.
//
// Every cache is keyed by the ASCII-lower-cased package path, so that differently cased
// references to one package meet in one entry. Nothing here reports failures: readers
// give empty lists, absent values or unset attributes for data they cannot use.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/asset_reads.hpp"
#include "archive/component_transform.hpp"
#include "archive/package.hpp"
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

// --- Visibility and prop attributes ---

// Hidden when bVisible is false, bHiddenInGame is true or bHidden is true; only bool
// values count.
bool actor_is_hidden(const archive::PropertyMap& properties);

// The object path of the static mesh that the export at `export_position` (0-based)
// shows: absent when it is hidden, names no imported mesh or does not read.
std::optional<std::string> visible_static_mesh(const archive::Package& package, size_t export_position);
// The same, for properties already read.
std::optional<std::string> visible_static_mesh_of(const archive::Package& package,
                                                  const archive::PropertyMap& properties);

PropAttributes read_prop_attributes(const archive::PropertyMap& properties);

// --- Paths, levels and materials ---

// The package part of an object path: everything before the first "." or ":".
std::string object_package_path(std::string_view object_path);
// The same, lower-cased: the key the caches and streaming's registries file it under.
std::string lower_package_path(std::string_view object_path);

// Adds `path` to `pending` unless `known` holds it (compared ASCII-lower-cased); the
// pending path keeps its case.
void note_unseen_path(const std::unordered_set<std::string>& known, std::unordered_set<std::string>& pending,
                      std::string path);

// Whether a class path names a foundation, which places a whole sub-level.
bool is_foundation_class(std::string_view class_path);

struct StreamingLevel {
  std::string level_path;  // package path, case as written
  Transform transform;
};

// The LevelStreaming entries of a World package, in export order; entries without a
// usable level are left out.
std::vector<StreamingLevel> import_level_streaming(const archive::Package& package);

// The "OverrideMaterials" of a component or actor, one optional object path per slot.
std::vector<std::optional<std::string>> read_override_materials(const archive::Package& package,
                                                                const archive::PropertyMap* properties);

// Imports become their object paths; exports and 0 become absent. Length and order kept.
std::vector<std::optional<std::string>> object_paths_of_list(const archive::Package& package,
                                                             std::span<const int32_t> indices);

// The package indices of every Texture2D import, in import order.
std::vector<int32_t> texture2d_imports(const archive::Package& package);

// The object path of the texture a material most likely samples for its base colour,
// chosen among its Texture2D imports by name.
std::optional<std::string> pick_base_color_texture(const archive::Package& package);

// --- Mesh classes by name ---

// The resource harvested from a mesh, by words in its path; no resource when none match.
std::optional<ResourceKind> harvest_class_from_name(std::string_view mesh_path);

// Whether a mesh gets a collision shape: vegetation, decals, clouds and effects do not.
bool mesh_is_solid(std::string_view mesh_path);

// --- Levels ---
//
// A level is a World package: its Level export owns the placed actors, and foliage
// components anywhere in it hold instances. Records keep world transforms: the level's
// transform is applied as they are made, never later.

// Imports a map level: notes the places its streaming entries give other levels (the
// first entry for a level wins), then imports its actors at the place an earlier
// level gave it, or at the origin.
void import_world(AssetCache& cache, std::string_view level_path, const archive::Package& package);

// Appends a record per placed actor that shows a mesh or belongs to a /Game/ class, and
// one per foliage instance, all carried by `level_transform`; notes where foundations
// place their sub-levels and asks for those not seen yet.
void import_actor_components(AssetCache& cache, const archive::Package& package, const Transform& level_transform);

// --- Blueprint templates ---

// The tagged properties of the export at `export_position` (0-based); absent when the
// position is outside the table or the data does not read.
std::optional<archive::PropertyMap> export_properties(const archive::Package& package, size_t export_position);

// Every SCS_Node export whose data reads, as (package index, properties), in export order.
std::vector<std::pair<int32_t, archive::PropertyMap>> collect_construction_nodes(const archive::Package& package);

// Node package index -> the package index of the component template it adds.
std::unordered_map<int32_t, int32_t> collect_component_templates(
    std::span<const std::pair<int32_t, archive::PropertyMap>> nodes);

// The StaticMeshComponent exports of one class, as export positions in order: those
// directly below its default object, and its construction script's components (named
// "..._GEN_VARIABLE") whose outer chain leads to the class or its default object.
std::vector<size_t> collect_mesh_component_exports(const archive::Package& package, int32_t class_index,
                                                   int32_t default_object_index);

// The first of `positions` that shows a static mesh.
std::optional<size_t> first_static_mesh_export(std::span<const size_t> positions, const archive::Package& package);

// --- The caches ---

// Imports one package that streaming loaded for the caches, or notes that the load of
// `package_path` found nothing (`package` null). What the package is follows from its
// export classes: a sub-level placed by foundations, a static mesh, a curve table, a
// material, building texture data, a small texture, or blueprint classes.
void import_package_into_cache(AssetCache& cache, std::string_view package_path, const archive::Package* package);

// --- Building props ---

// The curve table that holds every prop's maximum health, by attribute key.
inline constexpr std::string_view health_table_path = "/game/balance/datatables/attributesbuildingprops";

// One mesh to draw where a level object, or a part its class adds, stands.
struct ResolvedPlacement {
  enum : uint32_t { attributes_without_health = 0, attributes_with_health = 1, no_attributes = 2 };

  std::string mesh_package;                           // lower-case package path
  std::vector<std::optional<std::string>> overrides;  // lower-case material package per slot
  std::optional<std::string> texture_data_package;    // lower-case
  std::optional<std::string> name;
  Transform transform;  // world
  uint32_t attributes_state = no_attributes;
  float health = 0;  // with attributes_with_health only
  uint8_t resource_state = PropAttributes::resource_unset;
  uint8_t resource_kind = 0;
  uint8_t can_be_damaged = PropAttributes::damage_unset;
  float time_offset = 0;  // the material time offset of its drawn instances
};

// A package that a waiting level object needs, and where that object stands.
struct NeededPackage {
  std::string package_path;  // lower-case
  std::array<float, 3> position{};
};

struct BuildingProps {
  std::vector<ResolvedPlacement> resolved;
  // One per waiting object and call; streaming groups them.
  std::vector<NeededPackage> needed;
};

// Resolves the cache's level objects whose classes and health table have arrived into
// placements; the others stay in `level_objects` and say which package they wait for.
BuildingProps import_building_props(AssetCache& cache);

// The mesh along a class chain: found (the mesh object path), none, or the package that
// must arrive before the chain can answer.
struct ClassMesh {
  enum class Kind : uint8_t { found, none, needs };
  Kind kind = Kind::none;
  std::string text;  // found: mesh object path; needs: lower-case package path
  friend bool operator==(const ClassMesh&, const ClassMesh&) = default;
};
ClassMesh mesh_of_class(const AssetCache& cache, std::string_view class_path);

// The value of a rich curve at `time`: absent for non-finite times and keys, times that
// do not increase, weighted cubic tangents and unknown interpolation modes.
std::optional<float> evaluate_rich_curve(std::span<const archive::CurveKey> keys, float time);

}  // namespace tavorin::import
