/*
 * Composes a component's placement by recursion: a step turns one export's properties into a local
 * transform and then applies the result for the component above it. resolve_attach_transform
 * climbs the AttachParent indices stored in the properties, while component_world_transform climbs
 * the caller's parent map and starts a fresh attachment walk at depth 0 for a component it visits.
 * Both recursions stop at a fixed depth, so parent links that form a cycle still end.
 */
#include "archive/component_transform.hpp"

#include <array>
#include <cmath>

#include "archive/properties.hpp"
#include "common/vec3.hpp"

namespace tavorin::archive {

namespace {

// Attachment chains are followed this many links above a component at most.
constexpr int attach_depth_limit = 8;
constexpr int construction_depth_limit = 16;

std::array<float, 3> vector_or(const PropertyMap& map, std::string_view key, std::array<float, 3> fallback) {
  const PropertyValue* value = map.find(key);
  const auto* v = value ? value->as_vector() : nullptr;
  return v ? *v : fallback;
}

// The AttachParent of a component's properties when it names an export.
std::optional<int32_t> attach_parent(const PropertyMap& map) {
  const PropertyValue* value = map.find("AttachParent");
  auto index = value ? value->as_object() : std::nullopt;
  // Exports are numbered from 1; zero names nothing and a negative index names an import, which
  // has no properties in this package.
  if (!index || *index < 1) return std::nullopt;
  return index;
}


// Location, rotation (pitch, yaw, roll in degrees) and scale, as relative transforms
// store them.
Transform local_transform(const PropertyMap& map) {
  auto location = vector_or(map, "RelativeLocation", {0, 0, 0});
  auto rotation = vector_or(map, "RelativeRotation", {0, 0, 0});
  auto scale = vector_or(map, "RelativeScale3D", {1, 1, 1});
  float p = rotation[0] * radians_per_degree;
  float y = rotation[1] * radians_per_degree;
  float r = rotation[2] * radians_per_degree;
  float sp = std::sin(p), cp = std::cos(p);
  float sy = std::sin(y), cy = std::cos(y);
  float sr = std::sin(r), cr = std::cos(r);
  // The three vectors are the rotated X, Y and Z axes, stretched by their own scale component.
  // With yaw 90 and no pitch or roll, cp = 1, cy = 0 and sy = 1, so at scale 1 X becomes (0, 1,
  // 0), Y becomes (-1, 0, 0) and Z stays (0, 0, 1).
  return make_transform(tavorin::scale({cp * cy, cp * sy, sp}, scale[0]),
                        tavorin::scale({sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, -sr * cp}, scale[1]),
                        tavorin::scale({-(cr * sp * cy + sr * sy), cy * sr - cr * sp * sy, cr * cp}, scale[2]),
                        location);
}

// The properties of the export a (1-based) package index names.
std::optional<PropertyMap> indexed_export_properties(const Package& package, int32_t package_index) {
  if (package_index < 1 || uint64_t(package_index) > package.exports.size()) return std::nullopt;
  return export_properties(package, package.exports[size_t(package_index) - 1]);
}

}  // namespace

std::pair<Transform, std::optional<PropertyMap>> resolve_attach_transform(const Package& package,
                                                                          int32_t package_index, int depth) {
  auto properties = indexed_export_properties(package, package_index);
  if (!properties) return {identity_transform, std::nullopt};
  Transform local = local_transform(*properties);
  auto parent = attach_parent(*properties);
  if (parent && depth < attach_depth_limit) {
    // The parent's properties are dropped here, so the caller gets those of the component it asked
    // for.
    local = transform_then(local, resolve_attach_transform(package, *parent, depth + 1).first);
  }
  return {local, std::move(properties)};
}

Transform component_world_transform(const Package& package, int32_t package_index,
                                    const ConstructionParents& parents, int depth) {
  if (depth >= construction_depth_limit) return identity_transform;
  auto [transform, properties] = resolve_attach_transform(package, package_index, 0);
  // An attachment chain is already applied, and it outranks the construction script.
  if (properties && attach_parent(*properties)) return transform;
  auto parent = parents.find(package_index);
  // A component without an entry is the root of its chain.
  if (parent == parents.end()) return transform;
  return transform_then(transform, component_world_transform(package, parent->second, parents, depth + 1));
}

}  // namespace tavorin::archive
