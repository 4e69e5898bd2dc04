#pragma once
// What every drawn mesh is made of: the 24-byte vertex of the scene meshes, the
// 68-byte per-instance record, the batches that draw a mesh over a run of instances,
// and the two small producers that append to such lists. The streamer, the lobby, the
// matches and the renderer all build or read these, so they are plain data here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/vec3.hpp"

namespace tavorin {

// The vertex of every scene mesh: position, a normal as signed bytes with the
// vertex's colour byte in the fourth byte of that word, and one texture coordinate.
struct MeshVertex {
  float position[3];
  int8_t normal[3];
  uint8_t color;
  float uv[2];
};
static_assert(sizeof(MeshVertex) == 24);

// Plain vertex arrays: 3 floats per vertex of positions; normals (3 floats), UVs
// (2 floats) and colours (4 bytes) per vertex where the lists are long enough.
struct VertexArrays {
  std::span<const float> positions;
  std::span<const float> normals;
  std::span<const float> uvs;
  std::span<const uint8_t> colors;
};

// One MeshVertex per whole position triple. A missing normal packs as 0 (a normal
// component that is not a number too), a missing colour as 255, a missing UV as 0.
std::vector<uint8_t> pack_mesh_vertices(const VertexArrays& arrays);

// A mesh ready for upload: MeshVertex bytes and 32-bit triangle-list indices.
struct PackedMesh {
  std::vector<uint8_t> vertices;
  std::vector<uint32_t> indices;
};

// One drawn copy of a mesh. A local point (x, y, z) lands at ax x + ay y + az z + at;
// the basis may scale and shear.
struct MeshInstance {
  Vec3 ax;
  Vec3 ay;
  Vec3 az;
  Vec3 at;
  std::array<float, 4> tint;
  float material_time_offset;
};
static_assert(sizeof(MeshInstance) == 68);

// Instance lists are flat float lists, whole records of this many floats.
inline constexpr size_t mesh_instance_floats = 17;
inline constexpr uint64_t mesh_instance_bytes = 68;

void append_instance(std::vector<float>& instances, const MeshInstance& instance);

// One indexed draw of one mesh over a run of consecutive instances. A batch with
// material tag 0 is drawn with the default material whatever its material id holds.
struct DrawBatch {
  uint32_t material_tag = 0;  // 1: the material id names a ready material
  uint32_t material_id = 0;   // the material's slot in the streamer's texture registry
  int32_t mesh_id = 0;        // a mesh slot, or one of the reserved ids below
  uint32_t first_index = 0;
  uint32_t index_count = 0;
  uint32_t first_instance = 0;  // counted from the start of its own instance list
  uint32_t instance_count = 0;
  friend bool operator==(const DrawBatch&, const DrawBatch&) = default;
};
static_assert(sizeof(DrawBatch) == 28);

// Appends `added` to `batches`, in order, each with its first instance moved up by
// `base`: the number of instances already in the list the added instances join.
void append_shifted_batches(std::vector<DrawBatch>& batches, std::vector<DrawBatch>&& added, uint32_t base);

// An instance list and the batches that go with it.
struct DrawList {
  std::vector<float> instances;
  std::vector<DrawBatch> batches;
  uint32_t instance_count() const { return uint32_t(instances.size() / mesh_instance_floats); }
  // Appends `tail`, whose batches count their instances from its own start.
  void append(const DrawList& tail);
};

// What a match's instance builders give: the actor pair and the translucent pair.
struct MatchDrawLists {
  DrawList actors;
  DrawList translucent;
};

// Meshes the engine builds itself, under reserved negative ids; streamed meshes are
// never negative.
inline constexpr int32_t unit_cube_mesh_id = -2;
inline constexpr int32_t storm_ring_mesh_id = -3;
inline constexpr int32_t first_piece_mesh_id = -4;        // -4 to -7, the building tile meshes
inline constexpr int32_t first_piece_shape_id = -17;      // -17 to -20, collision only
inline constexpr uint32_t piece_mesh_count = 4;
inline constexpr uint32_t storm_ring_index_count = 768;

// Asks for the batches of a mesh (a mesh path or pose key) over the run (first
// instance, instance count): none while the mesh cannot be drawn, possibly an empty
// list for a mesh with nothing to draw.
using MeshDrawsFn =
    std::function<std::optional<std::vector<DrawBatch>>(std::string_view key, uint32_t first_instance,
                                                        uint32_t instance_count)>;

// A turn of `degrees` about the vertical axis, placed at `at`: the basis vectors
// (cos, sin, 0), (-sin, cos, 0), (0, 0, 1), then the translation.
std::array<float, 12> yaw_transform(float degrees, const Vec3& at);

// Appends one white instance of the mesh with the transform (ax, ay, az, at) and the
// mesh's batches for it; appends nothing when the mesh cannot be drawn now.
void push_mesh_instance(std::vector<float>& instances, std::vector<DrawBatch>& batches,
                        const MeshDrawsFn& mesh_draws, std::string_view key,
                        const std::array<float, 12>& transform);

// The storm's current circle in world units.
struct StormCircle {
  float center_x = 0;
  float center_y = 0;
  float radius = 0;
};

// The storm wall: the storm ring scaled to the circle, 80000 units tall from
// `base_height` up, in translucent violet; empty without a storm or for a radius that
// is not above 0 (NaN included).
DrawList storm_wall_instance(const std::optional<StormCircle>& storm, float base_height);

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

// The battle bus as a caller placed it along its route: its position and heading
// (degrees, 0 facing +x).
struct BusPose {
  Vec3 position{};
  float yaw = 0;
  friend bool operator==(const BusPose&, const BusPose&) = default;
};

// Where a held mesh hangs in the character's frame: a rotation (x, y, z, w) and a
// translation.
struct HandSocket {
  std::array<float, 4> rotation{0, 0, 0, 1};
  Vec3 translation{0, 0, 0};
};

// The socket a held mesh hangs from for a character of the outfit in that pose and
// frame, on the off hand when asked; none leaves the mesh where it was baked.
using HandSocketFn = std::function<std::optional<HandSocket>(std::optional<std::string_view> outfit, uint8_t pose,
                                                             uint32_t frame, bool offhand)>;

// The weapon kind of an item id: 0 pickaxe .. 9 shield potion, 255 none.
using WeaponKindFn = std::function<uint8_t(std::string_view id)>;

// What the frame step hands every instance builder.
struct InstanceLookups {
  MeshDrawsFn mesh_draws;
  PoseDurations pose_durations;
  PosedMeshLookup posed_mesh;
  HandSocketFn hand_socket;
  WeaponKindFn weapon_kind;
};

}  // namespace tavorin
