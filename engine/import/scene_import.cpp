// Levels, blueprint templates and the import of loaded packages into the caches.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "import/scene.hpp"
#include "import/scene_read.hpp"

namespace tavorin::import {

namespace {

using archive::Package;
using archive::PackageExport;
using archive::PropertyMap;
using archive::PropertyValue;
using detail::bool_property;
using detail::imported_object_path;

constexpr std::string_view engine_script_prefix = "/Script/Engine.";
constexpr std::string_view game_prefix = "/Game/";
constexpr std::string_view construction_variable_suffix = "_GEN_VARIABLE";
constexpr std::string_view default_object_prefix = "Default__";

bool class_is(const Package& package, const PackageExport& entry, std::string_view name) {
  return archive::export_class_view(package, entry) == name;
}

bool any_export_of_class(const Package& package, std::string_view name) {
  for (const auto& entry : package.exports) {
    if (class_is(package, entry, name)) return true;
  }
  return false;
}

// Per slot, the first list's entry when it has one, else the second's.
std::vector<std::optional<std::string>> merge_overrides(std::vector<std::optional<std::string>> first,
                                                        const std::vector<std::optional<std::string>>& second) {
  if (first.size() < second.size()) first.resize(second.size());
  for (size_t i = 0; i < second.size(); ++i) {
    if (!first[i] && second[i]) first[i] = second[i];
  }
  return first;
}

// ---------------------------------------------------------------------------------
// Actors

// The class an actor export names: an import's object path, or the object name of a
// class the package exports itself; empty when it names neither.
std::string actor_class_path(const Package& package, const PackageExport& actor) {
  const int64_t index = actor.class_index;
  if (index < 0) return archive::object_path(package, actor.class_index);
  if (index > 0 && uint64_t(index) <= package.exports.size()) return package.exports[size_t(index - 1)].object_name;
  return {};
}

// Engine classes place nothing the island draws (lights, brushes, volumes, ...), except
// the plain static mesh actor. Classes of other script modules and blueprints may.
bool skipped_engine_class(std::string_view class_path) {
  return class_path.starts_with(engine_script_prefix) && !class_path.ends_with("StaticMeshActor");
}

void place_sub_levels(AssetCache& cache, const PropertyMap& actor, const Transform& world) {
  const PropertyValue* value = actor.find("AdditionalWorlds");
  const auto* worlds = value ? value->as_string_list() : nullptr;
  if (!worlds) return;
  for (const auto& world_path : *worlds) {
    std::string package_path = object_package_path(world_path);
    if (package_path.empty()) continue;
    cache.world_placements[lowercase_ascii(package_path)].push_back(world);
    note_unseen_path(cache.known_paths, cache.pending_paths, std::move(package_path));
  }
}

void import_actor(AssetCache& cache, const Package& package, const PackageExport& actor, const Transform& level) {
  std::string class_path = actor_class_path(package, actor);
  if (class_path.empty() || skipped_engine_class(class_path)) return;
  auto block = archive::parse_property_block(package, archive::export_data(package, actor));
  if (!block || block->properties.empty()) return;
  const PropertyMap& properties = block->properties;
  const PropertyValue* root = properties.find("RootComponent");
  auto root_index = root ? root->as_object() : std::nullopt;
  if (!root_index) return;
  auto [relative, root_properties] = archive::resolve_attach_transform(package, *root_index, 0);
  if (actor_is_hidden(properties) || (root_properties && actor_is_hidden(*root_properties))) return;
  const Transform world = archive::transform_then(relative, level);

  if (is_foundation_class(class_path)) {
    // A foundation stands for the sub-levels it places, never for a mesh of its own.
    place_sub_levels(cache, properties, world);
    return;
  }
  auto mesh_path = imported_object_path(package, properties, "StaticMesh");
  if (!mesh_path && root_properties) mesh_path = imported_object_path(package, *root_properties, "StaticMesh");
  std::optional<std::string> game_class;
  if (class_path.starts_with(game_prefix)) game_class = std::move(class_path);
  if (!mesh_path && !game_class) return;

  LevelObject& record = cache.level_objects.emplace_back();
  record.overrides = merge_overrides(read_override_materials(package, root_properties ? &*root_properties : nullptr),
                                     read_override_materials(package, &properties));
  record.class_path = std::move(game_class);
  record.mesh_path = std::move(mesh_path);
  record.texture_data_path = imported_object_path(package, properties, "TextureData");
  record.attributes = read_prop_attributes(properties);
  record.name = actor.object_name;
  record.transform = world;
}

// ---------------------------------------------------------------------------------
// Foliage

constexpr uint32_t foliage_element_bytes = 80;
constexpr uint32_t foliage_instance_limit = 3276;
using archive::guid_bytes;

// The instance records after a foliage component's properties; absent when any check
// fails, since one bad record spoils the layout.
std::optional<std::span<const uint8_t>> foliage_instance_records(std::span<const uint8_t> data, uint64_t offset) {
  archive::ByteCursor cursor(data, offset);
  auto has_guid = cursor.read_u32();
  if (!has_guid || (*has_guid != 0 && !cursor.skip(guid_bytes))) return std::nullopt;
  auto zero = cursor.read_u32();
  auto element_size = cursor.read_u32();
  auto count = cursor.read_u32();
  if (!zero || *zero != 0 || !element_size || *element_size != foliage_element_bytes || !count ||
      *count > foliage_instance_limit) {
    return std::nullopt;
  }
  auto records = cursor.read_bytes(uint64_t(*count) * foliage_element_bytes);
  if (!records) return std::nullopt;
  for (size_t at = 0; at < records->size(); at += foliage_element_bytes) {
    float m[16];
    std::memcpy(m, records->data() + at, sizeof m);
    for (float value : m) {
      if (!std::isfinite(value)) return std::nullopt;
    }
    // Rows of an affine matrix end in 0, 0, 0 and 1 (-0 compares equal to 0).
    if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) return std::nullopt;
  }
  return records;
}

// One checked record's matrix: rows 1 to 3 are the axes, row 4 the translation.
Transform instance_transform(const uint8_t* record) {
  float m[16];
  std::memcpy(m, record, sizeof m);
  Transform t;
  t.set_axis(0, {m[0], m[1], m[2]});
  t.set_axis(1, {m[4], m[5], m[6]});
  t.set_axis(2, {m[8], m[9], m[10]});
  t.set_translation({m[12], m[13], m[14]});
  return t;
}

void import_foliage(AssetCache& cache, const Package& package, size_t position, const Transform& level) {
  auto data = archive::export_data(package, package.exports[position]);
  auto block = archive::parse_property_block(package, data);
  if (!block || block->properties.empty()) return;
  const PropertyMap& properties = block->properties;
  // Foliage is drawn unless switched off for the game; "bHidden" belongs to actors.
  if (bool_property(properties, "bVisible") == false || bool_property(properties, "bHiddenInGame") == true) return;
  auto mesh_path = imported_object_path(package, properties, "StaticMesh");
  if (!mesh_path) return;
  auto records = foliage_instance_records(data, block->bytes_consumed);
  if (!records || records->empty()) return;
  const Transform component =
      archive::transform_then(archive::resolve_attach_transform(package, int32_t(position) + 1, 0).first, level);
  auto overrides = read_override_materials(package, &properties);
  auto attributes = read_prop_attributes(properties);
  for (size_t at = 0; at < records->size(); at += foliage_element_bytes) {
    LevelObject& record = cache.level_objects.emplace_back();
    record.overrides = overrides;
    record.mesh_path = mesh_path;
    record.attributes = attributes;
    record.transform = archive::transform_then(instance_transform(records->data() + at), component);
  }
}

// ---------------------------------------------------------------------------------
// Blueprint templates

std::optional<std::string> template_parent(const Package& package, std::string_view package_path,
                                           const PackageExport& entry, int32_t own_index) {
  const int32_t super = entry.super_index;
  if (super < 0) {
    // A native parent ends the chain: it has no package to bring a template.
    std::string path = archive::object_path(package, super);
    if (!path.starts_with(game_prefix)) return std::nullopt;
    return lowercase_ascii(path);
  }
  if (super == 0 || super == own_index) return std::nullopt;
  std::string key(package_path);
  key += '.';
  if (size_t(super) <= package.exports.size()) key += package.exports[size_t(super) - 1].object_name;
  return lowercase_ascii(key);
}

// Component template -> the template of the node whose children list its node.
archive::ConstructionParents construction_parents(const Package& package) {
  auto nodes = collect_construction_nodes(package);
  auto templates = collect_component_templates(nodes);
  archive::ConstructionParents parents;
  for (const auto& [node, properties] : nodes) {
    auto parent = templates.find(node);
    if (parent == templates.end()) continue;
    const PropertyValue* value = properties.find("ChildNodes");
    const auto* children = value ? value->as_object_list() : nullptr;
    if (!children) continue;
    for (int32_t child : *children) {
      if (auto it = templates.find(child); it != templates.end()) parents[it->second] = parent->second;
    }
  }
  return parents;
}

// A mesh component of a class, with its properties read once.
struct ClassComponent {
  size_t position = 0;
  std::optional<PropertyMap> properties;
  std::optional<std::string> mesh;  // the visible static mesh
};

ActorTemplate build_template(const Package& package, std::string_view package_path, size_t position,
                             const archive::ConstructionParents& parents) {
  const PackageExport& entry = package.exports[position];
  const int32_t own_index = int32_t(position) + 1;
  ActorTemplate actor;
  actor.parent = template_parent(package, package_path, entry, own_index);
  const std::string default_name = std::string(default_object_prefix) + entry.object_name;
  std::optional<size_t> default_object;
  for (size_t i = 0; i < package.exports.size() && !default_object; ++i) {
    if (package.exports[i].object_name == default_name) default_object = i;
  }
  if (!default_object) return actor;

  auto defaults = export_properties(package, *default_object);
  if (defaults) actor.mesh = visible_static_mesh_of(package, *defaults);
  actor.overrides = read_override_materials(package, defaults ? &*defaults : nullptr);
  if (defaults) actor.attributes = read_prop_attributes(*defaults);

  std::vector<ClassComponent> components;
  for (size_t component : collect_mesh_component_exports(package, own_index, int32_t(*default_object) + 1)) {
    ClassComponent& read = components.emplace_back(ClassComponent{component, export_properties(package, component)});
    if (read.properties) read.mesh = visible_static_mesh_of(package, *read.properties);
  }
  std::optional<size_t> main_component;
  if (!actor.mesh) {
    auto first = std::ranges::find_if(components, [](const ClassComponent& c) { return c.mesh.has_value(); });
    if (first != components.end()) {
      main_component = first->position;
      actor.mesh = first->mesh;
      actor.overrides = read_override_materials(package, first->properties ? &*first->properties : nullptr);
    }
  }

  for (auto& component : components) {
    if (component.position == main_component || !component.mesh) continue;
    if (!package.exports[component.position].object_name.ends_with(construction_variable_suffix)) continue;
    actor.parts.push_back({std::move(*component.mesh),
                           archive::component_world_transform(package, int32_t(component.position) + 1, parents, 0),
                           read_override_materials(package, &*component.properties)});
  }
  return actor;
}

void import_actor_templates(AssetCache& cache, std::string_view package_path, const Package& package) {
  // One construction map serves every class of the package: its entries are keyed by
  // component, and each component belongs to one class.
  std::optional<archive::ConstructionParents> parents;
  for (size_t i = 0; i < package.exports.size(); ++i) {
    if (!class_is(package, package.exports[i], "BlueprintGeneratedClass")) continue;
    if (!parents) parents = construction_parents(package);
    std::string key(package_path);
    key += '.';
    key += package.exports[i].object_name;
    cache.actor_templates.insert_or_assign(lowercase_ascii(key), build_template(package, package_path, i, *parents));
  }
}

// ---------------------------------------------------------------------------------
// The caches

std::optional<std::string> building_texture_diffuse(const Package& package) {
  const PackageExport* entry = archive::find_export_of_class(package, "BuildingTextureData");
  if (!entry) return std::nullopt;
  auto properties = archive::export_properties(package, *entry);
  if (!properties) return std::nullopt;
  return imported_object_path(package, *properties, "Diffuse");
}

// What a package that is not a mesh or a curve table holds, by the classes it exports.
enum class PackageRole { material, building_texture, small_texture, blueprints };

PackageRole package_role(const Package& package) {
  // A blueprint package may carry its own materials; they are not the package's role.
  if (any_export_of_class(package, "BlueprintGeneratedClass")) {
    return any_export_of_class(package, "BuildingTextureData") ? PackageRole::building_texture
                                                               : PackageRole::blueprints;
  }
  if (any_export_of_class(package, "Material") || any_export_of_class(package, "MaterialInstanceConstant")) {
    return PackageRole::material;
  }
  if (any_export_of_class(package, "BuildingTextureData")) return PackageRole::building_texture;
  if (any_export_of_class(package, "Texture2D")) return PackageRole::small_texture;
  return PackageRole::blueprints;
}

}  // namespace

// ---------------------------------------------------------------------------------

void note_unseen_path(const std::unordered_set<std::string>& known, std::unordered_set<std::string>& pending,
                      std::string path) {
  if (known.contains(lowercase_ascii(path))) return;
  pending.insert(std::move(path));
}

void import_world(AssetCache& cache, std::string_view level_path, const Package& package) {
  std::string key = lowercase_ascii(level_path);
  cache.known_paths.insert(key);
  for (auto& level : import_level_streaming(package)) {
    cache.level_transforms.try_emplace(lowercase_ascii(level.level_path), level.transform);
  }
  auto placed = cache.level_transforms.find(key);
  const Transform level = placed != cache.level_transforms.end() ? placed->second : archive::identity_transform;
  import_actor_components(cache, package, level);
}

void import_actor_components(AssetCache& cache, const Package& package, const Transform& level_transform) {
  const PackageExport* level = archive::find_export_of_class(package, "Level");
  if (!level) return;
  const int32_t level_index = int32_t(level - package.exports.data()) + 1;
  for (const auto& entry : package.exports) {
    if (entry.outer_index == level_index) import_actor(cache, package, entry, level_transform);
  }
  // Foliage brings thousands of records: room for as many as its data could hold is made
  // once, rather than moving every record each time the list grows. Export ranges may
  // overlap, so the estimate is also bounded by the bytes the package holds.
  std::vector<size_t> foliage;
  uint64_t most_instances = 0;
  for (size_t i = 0; i < package.exports.size(); ++i) {
    if (class_is(package, package.exports[i], "FoliageInstancedStaticMeshComponent")) {
      foliage.push_back(i);
      most_instances += archive::export_data(package, package.exports[i]).size() / foliage_element_bytes;
    }
  }
  most_instances = std::min<uint64_t>(most_instances, package.export_bytes.size() / foliage_element_bytes);
  // A sub-level is replayed once per placement: the room grows at least twofold, so that
  // hundreds of placements do not each move every record made so far.
  auto& records = cache.level_objects;
  const size_t wanted = records.size() + size_t(most_instances);
  if (wanted > records.capacity()) records.reserve(std::max(wanted, records.capacity() * 2));
  for (size_t i : foliage) import_foliage(cache, package, i, level_transform);
}

std::vector<std::pair<int32_t, PropertyMap>> collect_construction_nodes(const Package& package) {
  std::vector<std::pair<int32_t, PropertyMap>> nodes;
  for (size_t i = 0; i < package.exports.size(); ++i) {
    if (!class_is(package, package.exports[i], "SCS_Node")) continue;
    if (auto properties = export_properties(package, i)) nodes.emplace_back(int32_t(i) + 1, std::move(*properties));
  }
  return nodes;
}

std::unordered_map<int32_t, int32_t> collect_component_templates(
    std::span<const std::pair<int32_t, PropertyMap>> nodes) {
  std::unordered_map<int32_t, int32_t> templates;
  for (const auto& [node, properties] : nodes) {
    const PropertyValue* value = properties.find("ComponentTemplate");
    auto index = value ? value->as_object() : std::nullopt;
    if (index && *index >= 1) templates[node] = *index;
  }
  return templates;
}

namespace {

// Whether the outer chain of the export at `position` reaches `index`. Chains come from
// the package, so the walk stops after as many steps as there are exports.
bool outer_chain_reaches(const Package& package, size_t position, int32_t index) {
  int32_t outer = package.exports[position].outer_index;
  for (size_t steps = 0; steps < package.exports.size() && outer > 0; ++steps) {
    if (outer == index) return true;
    if (size_t(outer) > package.exports.size()) return false;
    outer = package.exports[size_t(outer) - 1].outer_index;
  }
  return false;
}

}  // namespace

std::vector<size_t> collect_mesh_component_exports(const Package& package, int32_t class_index,
                                                   int32_t default_object_index) {
  // A package may hold several classes, each with construction components of its own:
  // a "_GEN_VARIABLE" component belongs to the class its outer chain leads to.
  std::vector<size_t> positions;
  for (size_t i = 0; i < package.exports.size(); ++i) {
    const auto& entry = package.exports[i];
    if (!class_is(package, entry, "StaticMeshComponent")) continue;
    if (entry.outer_index == default_object_index ||
        (entry.object_name.ends_with(construction_variable_suffix) &&
         (outer_chain_reaches(package, i, class_index) || outer_chain_reaches(package, i, default_object_index)))) {
      positions.push_back(i);
    }
  }
  return positions;
}

std::optional<size_t> first_static_mesh_export(std::span<const size_t> positions, const Package& package) {
  for (size_t position : positions) {
    if (visible_static_mesh(package, position)) return position;
  }
  return std::nullopt;
}

void import_package_into_cache(AssetCache& cache, std::string_view package_path, const Package* package) {
  std::string key = lowercase_ascii(package_path);
  cache.known_paths.insert(key);
  std::erase_if(cache.pending_paths, [&](const std::string& pending) { return lowercase_ascii(pending) == key; });

  if (!package) {
    // A failed load answers "nothing here" without overwriting what an earlier load found.
    cache.mesh_cache.try_emplace(key, std::nullopt);
    cache.material_cache.try_emplace(key, std::nullopt);
    cache.building_texture_cache.try_emplace(key, std::nullopt);
    cache.texture_cache.try_emplace(key, std::nullopt);
    return;
  }

  if (auto placed = cache.world_placements.find(key); placed != cache.world_placements.end()) {
    // A sub-level stands wherever foundations put it. The actor import may add sub-level
    // placements of its own, so it walks a copy.
    const std::vector<Transform> placements = placed->second;
    for (size_t i = 0; i < placements.size(); ++i) {
      const size_t before = cache.level_objects.size();
      import_actor_components(cache, *package, placements[i]);
      // Every replay makes as many records as the first: room for the rest is made once.
      if (i == 0) {
        const size_t made = cache.level_objects.size() - before;
        cache.level_objects.reserve(cache.level_objects.size() + made * (placements.size() - 1));
      }
    }
    return;
  }

  if (any_export_of_class(*package, "StaticMesh")) {
    auto mesh = import_static_mesh(*package);
    std::optional<uint32_t> number;
    if (mesh) {
      number = uint32_t(cache.meshes.size());
      cache.meshes.emplace_back(std::string(package_path), std::move(*mesh));
      cache.mesh_lists.emplace_back();
    }
    cache.mesh_cache.insert_or_assign(std::move(key), number);
    return;
  }

  if (auto rows = archive::read_curve_table(*package)) {
    cache.curve_tables.insert_or_assign(std::move(key), std::move(*rows));
    return;
  }

  switch (package_role(*package)) {
    case PackageRole::material:
      cache.material_cache.insert_or_assign(std::move(key), pick_base_color_texture(*package));
      return;
    case PackageRole::building_texture:
      cache.building_texture_cache.insert_or_assign(std::move(key), building_texture_diffuse(*package));
      return;
    case PackageRole::small_texture: {
      std::optional<uint32_t> number;
      if (auto image = import_small_texture(*package)) {
        number = uint32_t(cache.small_textures.size());
        cache.small_textures.push_back(std::move(*image));
      }
      cache.texture_cache.insert_or_assign(std::move(key), number);
      return;
    }
    case PackageRole::blueprints:
      import_actor_templates(cache, package_path, *package);
      return;
  }
}

}  // namespace tavorin::import
