#pragma once
// Per-frame draw lists: render instances (17 floats each: three basis vectors and a
// translation, an RGBA tint, a material time offset) with the indexed draws over them,
// and the lookups that every instance builder receives from the frame step.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin {

inline constexpr size_t mesh_instance_floats = 17;

// Built-in meshes under reserved negative ids.
inline constexpr int32_t unit_cube_mesh_id = -2;
inline constexpr int32_t storm_ring_mesh_id = -3;

// One indexed draw of a mesh over a run of instances. A batch without material (bit 0
// of material_present clear) is drawn with the default material.
struct DrawBatch {
  uint32_t material_present = 0;
  uint32_t material_id = 0;
  int32_t mesh_id = 0;
  uint32_t first_index = 0;
  uint32_t index_count = 0;
  uint32_t first_instance = 0;
  uint32_t instance_count = 0;
  friend bool operator==(const DrawBatch&, const DrawBatch&) = default;
};

struct DrawList {
  std::vector<float> instances;  // mesh_instance_floats per instance
  std::vector<DrawBatch> batches;

  // Whole instances in the list.
  uint32_t instance_count() const { return static_cast<uint32_t>(instances.size() / mesh_instance_floats); }
  // Appends `tail`, whose batches count their instances from its own start.
  void append(const DrawList& tail);
};

// What a match's instance builders give: the actor pair and the translucent pair.
struct MatchDrawLists {
  DrawList actors;
  DrawList translucent;
};

// A storm's current circle: centre x and y and radius in world units.
struct StormCircle {
  float center_x = 0;
  float center_y = 0;
  float radius = 0;
};

// The storm wall: one instance of the storm ring scaled to the circle, 80000 units
// tall from `base_height` up; empty without a storm or for a radius that is not above 0.
DrawList storm_wall_instance(const std::optional<StormCircle>& storm, float base_height);

// The draws of a resident mesh for a run of instances (first instance, instance count);
// none when the mesh cannot be drawn yet.
using MeshDrawsLookup =
    std::function<std::optional<std::vector<DrawBatch>>(std::string_view mesh_path, uint32_t first,
                                                        uint32_t count)>;

// A baked character mesh: the outfit's body (part 0) or head (part 1) in one frame of
// one pose.
struct PosedMeshQuery {
  std::optional<std::string> outfit;
  uint8_t pose = 0;
  uint32_t frame = 0;
  uint8_t part = 0;
};
// The mesh id of the baked mesh, or none.
using PosedMeshLookup = std::function<std::optional<int32_t>(const PosedMeshQuery&)>;

// Pose code -> length of that pose's animation in seconds.
using PoseDurations = std::map<uint8_t, float>;

// What the frame step hands every instance builder.
struct InstanceLookups {
  MeshDrawsLookup mesh_draws;
  PoseDurations pose_durations;
  PosedMeshLookup posed_mesh;
};

}  // namespace tavorin
