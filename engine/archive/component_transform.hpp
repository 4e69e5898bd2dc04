#pragma once
// Where a component stands: its relative transform followed up its attachment chain,
// or up the parents a blueprint's construction script gives it.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "archive/package.hpp"
#include "common/transform.hpp"

namespace tavorin::archive {

// The engine's transform (common/transform.hpp), named here for the importers.
using tavorin::Transform;
using tavorin::identity_transform;
using tavorin::transform_point;
using tavorin::transform_then;

class PropertyMap;

// A component's transform from its relative location, rotation and scale, followed by
// the transforms of up to eight AttachParent links above it (`depth` counts the links
// taken so far). Anything that does not name an export or does not read gives the
// identity and no properties; the component's own properties come back with it.
// Include "archive/properties.hpp" to call it.
std::pair<Transform, std::optional<PropertyMap>> resolve_attach_transform(const Package& package,
                                                                          int32_t package_index, int depth);

// Component package index -> its parent's, from a blueprint's construction script.
using ConstructionParents = std::unordered_map<int32_t, int32_t>;

// The transform of a component that a construction script adds: its attachment chain
// when it names one, otherwise its construction parents', at most 16 deep.
Transform component_world_transform(const Package& package, int32_t package_index,
                                    const ConstructionParents& parents, int depth);

}  // namespace tavorin::archive
