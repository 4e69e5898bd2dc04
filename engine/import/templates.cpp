/*
 * Turns the blueprint classes of a package into actor templates and stores them in the asset
 * cache. import_actor_templates walks the exports and calls build_template for each class. That
 * finds the parent's key, reads the default object, then gathers the class's mesh components,
 * splitting them into one main mesh and further parts. The parts get their transforms through a
 * parent map made from the construction nodes, built once per package and shared by its classes.
 * Two numberings run through the code: zero-based export positions, and package indices, which are
 * one higher for exports.
 */
#include "import/templates.hpp"

#include <algorithm>

#include "archive/component_transform.hpp"
#include "import/object_reads.hpp"

namespace tavorin::import {

namespace {

using archive::Package;
using archive::PackageExport;
using archive::PropertyMap;
using archive::PropertyValue;

constexpr std::string_view construction_variable_suffix = "_GEN_VARIABLE";
constexpr std::string_view default_object_prefix = "Default__";

// Gives the parent's key in the same lower-cased "path.class" form that import_actor_templates
// files under, so a parent can be looked up in the cache by this string.
std::optional<std::string> template_parent(const Package& package, std::string_view package_path,
                                           const PackageExport& entry, int32_t own_index) {
  const int32_t super = entry.super_index;
  if (super < 0) {
    // A native parent ends the chain: it has no package to bring a template.
    std::string path = archive::object_path(package, super);
    if (!path.starts_with(game_prefix)) return std::nullopt;
    return lowercase_ascii(path);
  }
  // A class naming itself as parent would make a chain that never ends, so it counts as having
  // none.
  if (super == 0 || super == own_index) return std::nullopt;
  std::string key(package_path);
  key += '.';
  // Positive indices count from 1: a super of 3 names exports[2].
  if (size_t(super) <= package.exports.size()) key += package.exports[size_t(super) - 1].object_name;
  return lowercase_ascii(key);
}

// Component template -> the template of the node whose children list its node.
archive::ConstructionParents construction_parents(const Package& package) {
  auto nodes = collect_construction_nodes(package);
  auto templates = collect_component_templates(nodes);
  archive::ConstructionParents parents;
  // Nodes refer to each other, while the result relates their templates. With templates {2: 10, 5:
  // 11} and node 2 listing child 5, the entry is parents[11] = 10. Nodes without a template add no
  // entry, and a child listed twice keeps the last parent seen.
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
  // Zero-based place in the export table; add 1 wherever a package index is wanted.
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
  // Without a default object the template still carries its parent, but no mesh, overrides,
  // attributes or parts.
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
  // The default object's own mesh wins. Failing that, the first component with a visible mesh
  // becomes the main one, and its override materials replace those read from the default object,
  // so mesh and materials come from the same source.
  if (!actor.mesh) {
    auto first = std::ranges::find_if(components, [](const ClassComponent& c) { return c.mesh.has_value(); });
    if (first != components.end()) {
      main_component = first->position;
      actor.mesh = first->mesh;
      actor.overrides = read_override_materials(package, first->properties ? &*first->properties : nullptr);
    }
  }

  for (auto& component : components) {
    // When the default object gave the mesh, main_component is empty and equals no position, so no
    // component is skipped as the main one. Otherwise this keeps the main mesh from being placed a
    // second time as a part.
    if (component.position == main_component || !component.mesh) continue;
    if (!package.exports[component.position].object_name.ends_with(construction_variable_suffix)) continue;
    // The mesh is filled only from properties that were read, so a component that gets here has
    // both. Moving the mesh out is fine because the list is not used again after this loop.
    actor.parts.push_back({std::move(*component.mesh),
                           archive::component_world_transform(package, int32_t(component.position) + 1, parents, 0),
                           read_override_materials(package, &*component.properties)});
  }
  return actor;
}


// Whether the outer chain of the export at `position` reaches `index`. Chains come from
// the package, so the walk stops after as many steps as there are exports.
bool outer_chain_reaches(const Package& package, size_t position, int32_t index) {
  // The walk starts at the outer, so an export does not reach itself. An outer of 0 or below ends
  // it with false.
  int32_t outer = package.exports[position].outer_index;
  for (size_t steps = 0; steps < package.exports.size() && outer > 0; ++steps) {
    if (outer == index) return true;
    if (size_t(outer) > package.exports.size()) return false;
    outer = package.exports[size_t(outer) - 1].outer_index;
  }
  return false;
}

}  // namespace

void import_actor_templates(AssetCache& cache, std::string_view package_path, const Package& package) {
  // One construction map serves every class of the package: its entries are keyed by
  // component, and each component belongs to one class.
  std::optional<archive::ConstructionParents> parents;
  for (size_t i = 0; i < package.exports.size(); ++i) {
    if (archive::export_class_view(package, package.exports[i]) != "BlueprintGeneratedClass") continue;
    // Built at the first class found, so packages without one skip the work.
    if (!parents) parents = construction_parents(package);
    std::string key(package_path);
    key += '.';
    key += package.exports[i].object_name;
    cache.actor_templates.insert_or_assign(lowercase_ascii(key), build_template(package, package_path, i, *parents));
  }
}

std::vector<std::pair<int32_t, PropertyMap>> collect_construction_nodes(const Package& package) {
  std::vector<std::pair<int32_t, PropertyMap>> nodes;
  for (size_t i = 0; i < package.exports.size(); ++i) {
    if (archive::export_class_view(package, package.exports[i]) != "SCS_Node") continue;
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
    // Only indices of exports are kept; 0 means no object and negative ones point to imports.
    if (index && *index >= 1) templates[node] = *index;
  }
  return templates;
}

std::vector<size_t> collect_mesh_component_exports(const Package& package, int32_t class_index,
                                                   int32_t default_object_index) {
  // A package may hold several classes, each with construction components of its own:
  // a "_GEN_VARIABLE" component belongs to the class its outer chain leads to.
  std::vector<size_t> positions;
  for (size_t i = 0; i < package.exports.size(); ++i) {
    const auto& entry = package.exports[i];
    if (archive::export_class_view(package, entry) != "StaticMeshComponent") continue;
    // A component directly below the default object needs no name suffix. For the others the name
    // is tested first, which spares most exports the chain walks.
    if (entry.outer_index == default_object_index ||
        (entry.object_name.ends_with(construction_variable_suffix) &&
         (outer_chain_reaches(package, i, class_index) || outer_chain_reaches(package, i, default_object_index)))) {
      positions.push_back(i);
    }
  }
  return positions;
}

// The order of `positions` decides the result: the search stops at the first hit, and an empty
// list gives none.
std::optional<size_t> first_static_mesh_export(std::span<const size_t> positions, const Package& package) {
  for (size_t position : positions) {
    if (visible_static_mesh(package, position)) return position;
  }
  return std::nullopt;
}

}  // namespace tavorin::import
