#pragma once
// Blueprint templates: what each class of a blueprint package places, read from its
// default object and the components its construction script adds.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/package.hpp"
#include "archive/properties.hpp"
#include "import/asset_cache.hpp"

namespace tavorin::import {

// Files a template under "{package path}.{class}" (lower-cased) for every blueprint class
// the package exports, replacing older ones.
void import_actor_templates(AssetCache& cache, std::string_view package_path, const archive::Package& package);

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

}  // namespace tavorin::import
