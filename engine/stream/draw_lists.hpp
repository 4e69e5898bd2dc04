#pragma once
// What of the streamed world is drawn: the instances and batches of the resident meshes
// seen by a camera, or near a point for the sun's shadows, and the batches of one mesh
// by path for the actors, the lobby and the bus.
//
// Nothing here changes the streamer: every list is built anew from its current state.
// A material is drawn once its slot in the texture registry is ready; until then a
// section is either left out (the world lists, `material_mesh_draws`) or drawn with the
// default material (`resident_mesh_draws`).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/camera.hpp"
#include "common/draw_list.hpp"
#include "common/vec3.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

struct WorldDrawList {
  std::vector<float> instances;  // MeshInstance records as floats
  std::vector<DrawBatch> batches;
  uint64_t triangles = 0;  // of the batches, each counted once per instance
};

using ViewPlanes = std::array<std::array<float, 3>, 4>;

// The resident placements the camera sees at this aspect ratio, out to one and a half
// streaming radii. A field of view outside 1..179 degrees or an aspect ratio that is not
// a positive number culls by distance, size and facing only.
WorldDrawList collect_view_instances(const StreamState& state, const ViewCamera& camera, float aspect);
// The resident placements within `distance` of `centre` that are not behind it along
// `forward` (a zero vector faces every way) and, when given, inside the planes (inward
// unit normals through `centre`). Small distant placements are left out and far ones
// drawn with their reduced index ranges.
WorldDrawList collect_world_instances(const StreamState& state, const Vec3& centre,
                                      const Vec3& forward, float distance,
                                      const std::optional<ViewPlanes>& planes);

// Whether a material key's slot can be drawn: registered, and resident or already
// holding GPU bytes. `slot` is meaningful only when ready.
struct MaterialSlotState {
  bool ready = false;
  uint32_t slot = 0;
};
MaterialSlotState material_slot_ready(const StreamState& state, std::optional<std::string_view> key);

// The material key of a material path: none without a path or while its material is
// not resolved, and none for a material that draws with the default one.
std::optional<std::string> section_material_key(const StreamState& state, std::optional<std::string_view> path);

// The draws of a resident mesh (path as registered) over a run of instances: one batch
// per section not named invisible, a section whose material is not ready drawing with
// the default material. None while the mesh is unknown or not resident.
std::optional<std::vector<DrawBatch>> resident_mesh_draws(const StreamState& state, std::string_view mesh_path,
                                                          uint32_t first_instance, uint32_t instance_count);
// The same draws, but none until the material of every visible section can be drawn:
// actors and the lobby wait for their real look rather than flash the default one.
std::optional<std::vector<DrawBatch>> material_mesh_draws(const StreamState& state, std::string_view mesh_path,
                                                          uint32_t first_instance, uint32_t instance_count);

}  // namespace tavorin::stream
