#pragma once
// Building props: level objects joined with their class templates and the health table
// into the placements streaming draws.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/properties.hpp"
#include "common/vec3.hpp"
#include "import/asset_cache.hpp"

namespace tavorin::import {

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
  Vec3 position{};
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
