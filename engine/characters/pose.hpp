#pragma once
// Bone poses: rotations as quaternions, one bone's transform, and animation sequences
// sampled into pose maps (one sample per bone, keyed by the ASCII-lower-cased bone
// name) that are retargeted onto any bone list, accumulated into component space,
// blended, layered and, for the two-handed swings, rebuilt around one arm.
//
// Quaternions are x, y, z, w and multiply as Hamilton products. A vector v is rotated by
// q as q·(v, 0)·conj(q) without normalising q, so a non-unit q also scales v by its
// squared length. Normalising a quaternion whose length is 1e-9 or less gives the
// identity. Every operation is pure and returns a new value; the module is built without
// floating-point contraction so that baked poses come out the same on every build.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/vec3.hpp"
#include "import/anim.hpp"
#include "import/skeletal.hpp"

namespace tavorin::characters {

using Quat = std::array<float, 4>;  // x, y, z, w
using tavorin::Vec3;

inline constexpr Quat identity_rotation{0, 0, 0, 1};
// Lengths at or below this normalise to the identity.
inline constexpr float degenerate_rotation_length = 1e-9f;

// a·b. Inline: skinning rotates two vectors per influence of every vertex.
inline Quat quat_multiply(const Quat& a, const Quat& b) {
  const auto [ax, ay, az, aw] = a;
  const auto [bx, by, bz, bw] = b;
  return {aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
          aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz};
}
inline Quat quat_conjugate(const Quat& q) { return {-q[0], -q[1], -q[2], q[3]}; }
// q·(v, 0)·conj(q), q as it stands.
inline Vec3 quat_rotate(const Quat& q, const Vec3& v) {
  const Quat r = quat_multiply(quat_multiply(q, {v[0], v[1], v[2], 0}), quat_conjugate(q));
  return {r[0], r[1], r[2]};
}
// Summed x, y, z, w in that order.
float quat_dot(const Quat& a, const Quat& b);
// Divides by sqrt(((x² + y²) + z²) + w²); the identity when that is 1e-9 or less.
Quat quat_normalise(const Quat& q);

// A bone's local, component-space or skinning transform: rotate, then translate.
struct BoneTransform {
  Quat rotation = identity_rotation;
  Vec3 translation{0, 0, 0};
  friend bool operator==(const BoneTransform&, const BoneTransform&) = default;
};

// Parent then child: the child's transform expressed in the parent's space.
BoneTransform compose_bone_transform(const BoneTransform& parent, const BoneTransform& child);
BoneTransform invert_bone_transform(const BoneTransform& t);

// One bone of a sampled pose, with the reference the sample was authored against.
struct BoneSample {
  std::optional<Quat> rotation;     // absent when the track had no rotation keys
  std::optional<Vec3> translation;  // absent when the track had no translation keys
  float source_length = 0;          // length of source_translation
  Quat source_rotation = identity_rotation;
  Vec3 source_translation{0, 0, 0};
  uint8_t retarget_mode = 0;  // import::retarget_* modes
  friend bool operator==(const BoneSample&, const BoneSample&) = default;
};

// Lower-cased bone name -> sample.
using PoseMap = std::unordered_map<std::string, BoneSample>;

// The key a bone is found under in pose and bone transform maps.
std::string bone_key(std::string_view bone_name);

// The sequence at `time` seconds (wrapped by its length) against the skeleton its tracks
// were authored for. Tracks naming a bone the list lacks are skipped; a later track of
// one bone replaces an earlier one.
PoseMap sample_animation_pose(const import::AnimSequenceData& sequence, std::span<const import::SkeletonBone> bones,
                              float time);

// One component-space transform per bone, in bone order: the pose retargeted onto the
// bones and accumulated from the roots. Bones the pose lacks keep their reference local
// transform; a bone whose parent is negative or not before it counts as a root.
std::vector<BoneTransform> bone_component_pose(std::span<const import::SkeletonBone> bones, const PoseMap& pose);

// `a` moved towards `b` by `weight` (0 keeps a, 1 gives a copy of b), along the shorter
// arc for rotations.
PoseMap blend_pose_maps(PoseMap a, const PoseMap& b, float weight);

// Adds an additive layer onto a base pose: each bone's component rotation is
// pre-multiplied by its layer rotation and its translation offset by the layer's, and
// the base map is given back with an explicit local rotation for every bone.
PoseMap apply_additive_layer(std::span<const import::SkeletonBone> bones, PoseMap base, const PoseMap& layer);

// Pose codes whose arm is rebuilt from the main sequence on top of a second pose.
inline constexpr uint8_t right_arm_swing_pose = 28;
inline constexpr uint8_t left_arm_swing_pose = 37;

// The sequence sampled at `time`; for the two-handed swing codes, the second sequence's
// first frame (or the reference pose) with one arm taking the main sequence's motion:
// the right arm as sampled for 28, the left arm mirroring the right one for 37.
PoseMap sample_pose_with_arm_source(uint8_t pose_code, const import::AnimSequenceData& sequence,
                                    std::span<const import::SkeletonBone> bones, float time,
                                    const import::AnimSequenceData* second);

}  // namespace tavorin::characters
