#pragma once
// Skeletons and skeletal meshes: the Skeleton export of a package turned into its bone
// list (names, parents, reference pose, translation retargeting modes and the poses of
// its retarget sources), and the SkeletalMesh export turned into its own bones, the
// vertices, triangles and sections of its first level of detail and up to eight bone
// influences per vertex. `pack_skinned_mesh` wraps posed vertices of such a mesh into
// the `MeshArrays` that streaming draws, so a skinned pose is drawn like a static mesh.
//
// Nothing in the file is trusted; every failure gives an absent result, without a text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/package.hpp"
#include "common/vec3.hpp"
#include "import/mesh.hpp"

namespace tavorin::import {

// Translation retargeting modes: how a sampled bone translation is carried onto a
// skeleton of other proportions.
inline constexpr uint8_t retarget_animation = 0;           // used as sampled
inline constexpr uint8_t retarget_skeleton = 1;            // the target's reference translation
inline constexpr uint8_t retarget_animation_scaled = 2;    // scaled by the bone length ratio
inline constexpr uint8_t retarget_animation_relative = 3;  // relative to the source reference

// Bounds on what a skeleton may hold; anything larger is refused as damaged.
inline constexpr int32_t max_skeleton_bones = 2000;
inline constexpr uint32_t max_retarget_sources = 64;
inline constexpr uint32_t max_retarget_poses = 2000;
inline constexpr float max_retarget_magnitude = 1000000.0f;

struct SkeletonBone {
  std::string name;  // as read; a numbered name carries its "_{n}" suffix
  // Per retarget source (keyed by its ASCII-lower-cased name): the bone's translation
  // and rotation quaternion (x, y, z, w) in that source's pose.
  std::unordered_map<std::string, Vec3> source_translations;
  std::unordered_map<std::string, std::array<float, 4>> source_rotations;
  std::array<float, 4> ref_rotation{0, 0, 0, 1};  // x, y, z, w
  int32_t parent = -1;                            // as stored; readers decide what a bad one means
  Vec3 ref_translation{0, 0, 0};
  Vec3 ref_scale{1, 1, 1};
  uint8_t retarget_mode = retarget_skeleton;
};

// A bone's index in `bones` is what animation tracks, skin weights and parents name.
struct SkeletonData {
  std::vector<SkeletonBone> bones;
};

// The reference skeleton at the cursor: bones with their parents, the reference pose
// and the name map, leaving the cursor after them. A bone named "root" (in any letter
// case) retargets as animation, every other as skeleton. Absent when anything does not
// read or there are more than `max_skeleton_bones` bones.
std::optional<std::vector<SkeletonBone>> read_reference_skeleton(const archive::Package& package,
                                                                 archive::ByteCursor& cursor);

// The first Skeleton export, with the retargeting modes of its BoneTree and the poses
// of its retarget sources.
std::optional<SkeletonData> import_skeleton(const archive::Package& package);

struct SkinnedSection {
  std::vector<uint16_t> bone_map;  // section-local bone number -> index into the mesh's bones
  uint32_t base_index = 0;         // first index in the index list
  uint32_t triangle_count = 0;
  uint32_t base_vertex_index = 0;
  uint32_t vertex_count = 0;
  uint16_t material_index = 0;  // into the slot names
  friend bool operator==(const SkinnedSection&, const SkinnedSection&) = default;
};

// Influences per vertex the records hold room for; a mesh stores 4 or 8.
inline constexpr size_t skin_influence_slots = 8;

// With N vertices: positions and normals hold 3N values, UVs 2N, colours N or none,
// bone indices and weights 8N; every index is below N.
struct SkeletalMeshData {
  std::vector<SkeletonBone> bones;  // the mesh's own reference skeleton
  std::vector<float> positions;     // x, y, z per vertex
  std::vector<float> normals;       // x, y, z per vertex
  std::vector<float> uvs;           // u, v of texture coordinate channel 0
  std::vector<uint32_t> colours;    // bytes R, G, B, A in memory order, one per vertex or none
  std::vector<uint32_t> indices;    // three per triangle
  std::vector<SkinnedSection> sections;
  // One per material slot: the slot material's object path, "" when it is not an import.
  std::vector<std::string> slot_names;
  // Eight per vertex: the bone (index into `bones`) and weight (0..255) of each
  // influence; 0 and 0 beyond the vertex's influences.
  std::vector<uint8_t> bone_indices;
  std::vector<uint8_t> bone_weights;
  uint8_t influences_per_vertex = 0;  // as stored: 4 or 8
};

struct SkeletalHeader {
  std::vector<int32_t> material_refs;  // package index of each slot's material
  std::vector<SkeletonBone> bones;
  uint64_t position = 0;  // in the export data, after the reference skeleton
};

// The tagged properties, the material slots and the reference skeleton of a
// SkeletalMesh export's data.
std::optional<SkeletalHeader> read_skeletal_header(const archive::Package& package, std::span<const uint8_t> data);

struct SkeletalLod {
  std::vector<SkinnedSection> sections;
  std::vector<uint32_t> indices;  // widened; not yet compared with the vertex count
  uint32_t largest_index = 0;     // of `indices`, 0 when there are none
  uint64_t position = 0;          // after the level's lists, where its vertices start
};

// The first level of detail's sections and indices, from `position` in the export data.
std::optional<SkeletalLod> read_skeletal_lod(std::span<const uint8_t> data, uint64_t position);

// One name per slot: the object path when the slot's material is an import, "" when it
// is not. The rule is the static importer's; both kinds of mesh keep one name a slot so
// that section material indices stay in step with the slots.
inline std::vector<std::string> skeletal_slot_names(std::span<const int32_t> material_refs,
                                                    const archive::Package& package) {
  return static_slot_names(material_refs, package);
}

// The first SkeletalMesh export of the package.
std::optional<SkeletalMeshData> import_skeletal_mesh(const archive::Package& package);

// A pose of the mesh as `MeshArrays`: the given positions and normals (3 per vertex of
// the mesh each, taken over), copies of the mesh's UVs, colours and indices, a section
// per skinned section and the slot names, each slot's material ref -1 (posed copies
// name their materials only by path).
MeshArrays pack_skinned_mesh(const SkeletalMeshData& mesh, std::vector<float> positions, std::vector<float> normals);

}  // namespace tavorin::import
