#pragma once
// Posed copies of skeletal meshes: linear blend skinning in a pose map or with some
// bones pinned to given transforms, rigid moves, fitting a mesh between two points, and
// a weapon posed by its own animation with its handle on a given point. Each returns
// the mesh's arrays with new positions and normals; the source mesh is only read.
//
// A mesh has positions / 3 vertices (trailing values are ignored); a normals list
// shorter than that reads (0, 0, 1) for what it lacks. Each vertex has eight influence
// slots (bone index byte, weight byte); a weight of 0, or a bone beyond the pose, leaves
// the slot out, and a vertex with no slot left keeps its own position and normal.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "characters/pose.hpp"
#include "import/anim.hpp"
#include "import/mesh.hpp"
#include "import/skeletal.hpp"

namespace tavorin::characters {

// Lower-cased bone name -> transform.
using BoneTransformMap = std::unordered_map<std::string, BoneTransform>;

// Bone i with transform i, up to the shorter list; a later bone of the same lower-cased
// name replaces an earlier one.
BoneTransformMap bone_transform_map(std::span<const import::SkeletonBone> bones,
                                    std::span<const BoneTransform> transforms);

// Per bone, the transform that carries its reference pose onto its pose (both in
// component space), up to the shorter list. Reference rotations are taken as unit.
std::vector<BoneTransform> skinning_transforms(std::span<const BoneTransform> pose,
                                               std::span<const BoneTransform> reference);

struct SkinnedVertices {
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<float> normals;    // x, y, z per vertex, unit where skinned
};

// Linear blend skinning of every vertex from the reference list to the pose list.
SkinnedVertices skin_vertices(const import::SkeletalMeshData& mesh, std::span<const BoneTransform> pose,
                              std::span<const BoneTransform> reference);

import::MeshArrays skin_mesh_in_pose(const import::SkeletalMeshData& mesh, const PoseMap& pose);

// Bones named in `overrides` take that component-space transform; bones below them
// follow with their reference local transforms; the rest keep the reference pose.
import::MeshArrays skin_mesh_with_bone_overrides(const import::SkeletalMeshData& mesh,
                                                 const BoneTransformMap& overrides);

import::MeshArrays transform_mesh_rigid(const import::SkeletalMeshData& mesh, const BoneTransform& t);

// The mesh turned, scaled and moved so that the segment `from` lies on `to`. None when a
// coordinate is not finite or the segments' lengths differ by more than a factor of 2.
std::optional<import::MeshArrays> fit_mesh_to_segment(const import::SkeletalMeshData& mesh,
                                                      const std::array<Vec3, 2>& from,
                                                      const std::array<Vec3, 2>& to);

// The bone a two-handed melee weapon is held by.
inline constexpr std::string_view melee_handle_bone = "melee_twohanded_handle";

// The weapon skinned by its own sequence at `time` and moved so that its handle bone
// lies on `target`. None for a target that is not finite or a mesh without the handle.
std::optional<import::MeshArrays> pose_weapon_at_handle(const import::SkeletalMeshData& mesh,
                                                        const import::AnimSequenceData& sequence, float time,
                                                        const Vec3& target);

}  // namespace tavorin::characters
