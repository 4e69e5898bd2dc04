/*
 * Files finished placements under their meshes and remembers where the unfinished ones stand. Each
 * placement passes through its override list's index, its mesh slot and the collision world before
 * it joins the slot's lists. The mesh id is the slot's index in `meshes`, and the collision world
 * is addressed by that same id. Filing comes before the waiting map is rebuilt.
 */
#include "stream/placements.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "world/props.hpp"

namespace tavorin::stream {

namespace {

// A finished placement's attributes as the collision world keeps them; none when the
// level gave the prop none.
std::optional<world::WorldPropAttributes> prop_attributes(const import::ResolvedPlacement& placement) {
  if (placement.attributes_state == import::ResolvedPlacement::no_attributes) return std::nullopt;
  world::WorldPropAttributes out;
  if (placement.attributes_state == import::ResolvedPlacement::attributes_with_health) out.health = placement.health;
  switch (placement.resource_state) {
    case import::PropAttributes::resource_none: out.resource = world::prop_resource_none; break;
    case import::PropAttributes::resource_set: out.resource = world::prop_resource_given; break;
    default: out.resource = world::prop_resource_unspecified; break;
  }
  out.resource_kind = placement.resource_kind;
  // Damage is on unless the level says `damage_false`, so an unspecified value counts as
  // damageable.
  out.can_be_damaged = placement.can_be_damaged != import::PropAttributes::damage_false;
  return out;
}

float distance_between(const Position& a, const Position& b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The path is compared as written, so it must already be lower case to meet the slots `want_mesh`
// registers.
uint64_t mesh_slot_for(StreamState& state, const std::string& path) {
  if (auto found = state.mesh_index.find(path); found != state.mesh_index.end()) return found->second;
  MeshSlot slot;
  slot.path = path;
  // Starts at infinity so the first placement's distance wins the minimum; the field's default of
  // 0 would make the mesh look nearest of all.
  slot.distance = std::numeric_limits<float>::infinity();
  const uint64_t id = state.meshes.size();
  state.meshes.push_back(std::move(slot));
  state.mesh_index.emplace(path, id);
  return id;
}

}  // namespace

uint64_t intern_override_list(StreamState& state, const OverrideList& overrides) {
  // True for an empty list as well as for one with nothing but empty entries, so both share index
  // 0.
  if (std::none_of(overrides.begin(), overrides.end(), [](const auto& entry) { return entry.has_value(); })) {
    return 0;
  }
  if (auto found = state.override_list_index.find(overrides); found != state.override_list_index.end()) {
    return found->second;
  }
  const uint64_t index = state.override_lists.size();
  state.override_lists.push_back(overrides);
  state.override_list_index.emplace(overrides, index);
  return index;
}

void file_resolved_placements(StreamState& state, std::span<const import::ResolvedPlacement> placements) {
  for (const import::ResolvedPlacement& placement : placements) {
    const uint64_t overrides = intern_override_list(state, placement.overrides);
    const uint64_t id = mesh_slot_for(state, placement.mesh_package);
    const auto mesh_id = int32_t(id);
    if (auto attributes = prop_attributes(placement)) {
      world::set_prop_attributes(*state.collision.borrow_mut(), mesh_id, placement.transform, *attributes);
    }
    // A mesh still loading gets the instances of all its placements when it registers.
    if (state.meshes[id].state == asset_resident) {
      world::insert_instance(*state.collision.borrow_mut(), mesh_id, placement.transform, 0);
    }
    // The four lists grow together, so entry i of each belongs to placement i; planning pairs them
    // by that index.
    MeshSlot& slot = state.meshes[id];
    slot.placements.push_back(placement.transform);
    slot.time_offsets.push_back(placement.time_offset);
    slot.placement_material_keys.push_back(placement.texture_data_package);
    slot.placement_overrides.push_back(overrides);
    const float distance = distance_between(state.camera, placement.transform.translation());
    // Measured from the last camera kept, and it can only bring the slot nearer. A NaN leaves the
    // distance alone.
    if (!std::isnan(distance)) slot.distance = std::min(slot.distance, distance);
  }
}

void integrate_level_placements(StreamState& state) {
  import::BuildingProps props = import::import_building_props(state.asset_cache);
  file_resolved_placements(state, props.resolved);
  // Rebuilt from nothing, so a package that no longer holds a placement up drops out. Placements
  // waiting for one package gather under its path.
  state.waiting_packages.clear();
  for (import::NeededPackage& needed : props.needed) {
    state.waiting_packages[std::move(needed.package_path)].push_back(needed.position);
  }
}

}  // namespace tavorin::stream
