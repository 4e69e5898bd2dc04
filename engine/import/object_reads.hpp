#pragma once
// The small readers the level, template and cache importers share: visibility and prop
// attributes, object paths, material overrides, base colour textures and the name
// classes of meshes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/package.hpp"
#include "archive/properties.hpp"
#include "import/asset_cache.hpp"

namespace tavorin::import {

// The folder of the game's own assets, as object paths write it.
inline constexpr std::string_view game_prefix = "/Game/";

// The tagged properties of the export at `export_position` (0-based); absent when the
// position is outside the table or the data does not read.
std::optional<archive::PropertyMap> export_properties(const archive::Package& package, size_t export_position);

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

// --- Paths and materials ---

// The package part of an object path: everything before the first "." or ":".
std::string object_package_path(std::string_view object_path);
// The same, lower-cased: the key the caches and streaming's registries file it under.
std::string lower_package_path(std::string_view object_path);

// Whether a class path names a foundation, which places a whole sub-level.
bool is_foundation_class(std::string_view class_path);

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

// --- Property reads the importers share ---

namespace detail {

inline std::optional<bool> bool_property(const archive::PropertyMap& map, std::string_view key) {
  const archive::PropertyValue* value = map.find(key);
  return value ? value->as_bool() : std::nullopt;
}

// The object path of the import that an object property names. Streaming loads assets
// by path, so a reference to an export of the same package names nothing it can load.
inline std::optional<std::string> imported_object_path(const archive::Package& package, const archive::PropertyMap& map,
                                                       std::string_view key) {
  const archive::PropertyValue* value = map.find(key);
  auto index = value ? value->as_object() : std::nullopt;
  if (!index || *index >= 0) return std::nullopt;
  return archive::object_path(package, *index);
}

}  // namespace detail

}  // namespace tavorin::import
