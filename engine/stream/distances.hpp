#pragma once
// Asset distances: how near each mesh and each material slot is to the camera and the
// focus points. Planning orders its requests by them and eviction removes the farthest
// assets first. A texture has no placement of its own: it is as near as the nearest
// resident placement that draws with it.
//
// Distances are world units. +infinity marks an asset that nothing near needs; -R (the
// negative streaming radius) a wanted actor asset that comes before everything else.

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/float_order.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

// The distance of one placement of a mesh of bounding radius `mesh_radius`: the nearer
// of the camera and each focus point (a focus point counting a quarter radius farther),
// less the placement's largest basis length times the radius; never below 0, and 0 when
// it does not compute.
// The length of a vector given by its three components.
inline float length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

float placement_distance(const StreamState& state, const LevelPlacement& placement, float mesh_radius);

// The nearest of the positions to the camera and the focus points (as above, without a
// radius); +infinity for no positions.
float package_distance(const StreamState& state, std::span<const Position> positions);
float package_distance(const StreamState& state, std::span<const LevelPlacement> transforms);

// A mesh's distance: -R for a wanted actor asset, 0 for any other wanted mesh, else its
// nearest placement (+infinity without placements), given its placement distances.
float mesh_distance(const StreamState& state, const MeshSlot& slot, std::span<const float> placement_distances);

// Per override list that the slot's placements use: (list index, nearest placement
// distance), ascending by index. A wanted slot also counts list 0 at its wanted distance.
std::vector<std::pair<uint64_t, float>> override_list_distances(const StreamState& state, const MeshSlot& slot);

// Every placement's distance and every mesh's override-list distances, measured once
// for the camera and focus points as they stand: the passes of one planning tick (the
// material candidates, the refresh, the building-texture requests) read them here
// rather than each measuring every placement again. Valid until the camera, the focus
// points or the registered placements change.
class MeshDistances {
 public:
  explicit MeshDistances(const StreamState& state);

  // Mesh `mesh`'s placement distances, in placement order (`placement_distance`).
  std::span<const float> placements(uint64_t mesh) const {
    return {placement_distances_.data() + placement_starts_[mesh], placement_starts_[mesh + 1] - placement_starts_[mesh]};
  }
  // Mesh `mesh`'s (list index, nearest distance) pairs (`override_list_distances`).
  std::span<const std::pair<uint64_t, float>> lists(uint64_t mesh) const {
    return {list_distances_.data() + list_starts_[mesh], list_starts_[mesh + 1] - list_starts_[mesh]};
  }

 private:
  std::vector<float> placement_distances_;
  std::vector<size_t> placement_starts_;  // per mesh, then the end
  std::vector<std::pair<uint64_t, float>> list_distances_;
  std::vector<size_t> list_starts_;
};

// The material path that a section draws with under override list `list`: the list's
// entry at the section's slot when there is one, else the section's own material.
const std::string* section_material_path(const StreamState& state, const MeshSection& section, uint64_t list);

// Rewrites every mesh and material-slot distance from `camera` and `focus_points`, and
// gives each material key that a resident mesh draws with its slot. The second form
// reads distances already measured for the camera as it stands.
void update_asset_distances(StreamState& state);
void update_asset_distances(StreamState& state, const MeshDistances& distances);

// Meshes and textures that characters, weapons, the bus and gliders draw: compared
// byte for byte (paths are lower case).
bool is_actor_asset_path(std::string_view path);

}  // namespace tavorin::stream
