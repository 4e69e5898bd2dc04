/*
 * Deforms a skeletal mesh on the CPU and hands the new positions and normals to
 * import::pack_skinned_mesh. In the bone-driven path, bone_component_pose yields one transform per
 * bone, skinning_transforms turns pose and reference into a per-bone change, and skin_vertices
 * blends those changes by vertex weight. Its lists are matched by bone index, so pose and
 * reference must both follow the order of mesh.bones. The rigid move and the segment fit ignore
 * bones and send every vertex through one shared transform. Nothing is kept between calls.
 */
#include "characters/skinning.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace tavorin::characters {

namespace {

constexpr size_t slots = import::skin_influence_slots;

// A half-turn is told from the shortest arc below this cosine.
constexpr float opposite_cosine = -0.9999f;
// Fitted segments may differ in length by this factor either way.
constexpr float fit_ratio_min = 0.5f;
constexpr float fit_ratio_max = 2.0f;

Vec3 normal_at(const std::vector<float>& normals, size_t v) {
  const size_t i = 3 * v;
  return {i < normals.size() ? normals[i] : 0.0f, i + 1 < normals.size() ? normals[i + 1] : 0.0f,
          i + 2 < normals.size() ? normals[i + 2] : 1.0f};
}

// Goes through the same routine as posed bones, with no overrides in the map, so both lists share
// one bone order and one space.
std::vector<BoneTransform> reference_pose(const import::SkeletalMeshData& mesh) {
  return bone_component_pose(mesh.bones, PoseMap{});
}

import::MeshArrays pack(const import::SkeletalMeshData& mesh, SkinnedVertices vertices) {
  return import::pack_skinned_mesh(mesh, std::move(vertices.positions), std::move(vertices.normals));
}

// Every whole triple of `values` through `f`.
template <class F>
std::vector<float> map_triples(const std::vector<float>& values, F f) {
  std::vector<float> out;
  // The division rounds down to whole triples: 7 values reserve 6, and the loop drops the seventh.
  out.reserve(values.size() / 3 * 3);
  for (size_t i = 0; i + 3 <= values.size(); i += 3) {
    const Vec3 moved = f(Vec3{values[i], values[i + 1], values[i + 2]});
    out.insert(out.end(), moved.begin(), moved.end());
  }
  return out;
}

bool all_finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

BoneTransformMap bone_transform_map(std::span<const import::SkeletonBone> bones,
                                    std::span<const BoneTransform> transforms) {
  BoneTransformMap map;
  const size_t count = std::min(bones.size(), transforms.size());
  map.reserve(count);
  for (size_t i = 0; i < count; ++i) map.insert_or_assign(bone_key(bones[i].name), transforms[i]);
  return map;
}

std::vector<BoneTransform> skinning_transforms(std::span<const BoneTransform> pose,
                                               std::span<const BoneTransform> reference) {
  const size_t count = std::min(pose.size(), reference.size());
  std::vector<BoneTransform> out(count);
  for (size_t i = 0; i < count; ++i) {
    // Undoes the reference rotation, then applies the posed one. The conjugate stands in for the
    // inverse, which holds only for unit quaternions.
    const Quat r = quat_normalise(quat_multiply(pose[i].rotation, quat_conjugate(reference[i].rotation)));
    // The change maps x to r * (x - reference) + pose, so the constant part is pose - r *
    // reference. Without rotation, a bone moved from z 10 to z 12 gives a translation of 2, and a
    // vertex at z 11 lands at 13.
    const Vec3 moved = quat_rotate(r, reference[i].translation);
    out[i] = {r,
              {pose[i].translation[0] - moved[0], pose[i].translation[1] - moved[1],
               pose[i].translation[2] - moved[2]}};
  }
  return out;
}

SkinnedVertices skin_vertices(const import::SkeletalMeshData& mesh, std::span<const BoneTransform> pose,
                              std::span<const BoneTransform> reference) {
  const std::vector<BoneTransform> skin = skinning_transforms(pose, reference);
  const size_t vertices = mesh.positions.size() / 3;
  // A slot counts only where both its weight and its bone index are present.
  const size_t influence_bytes = std::min(mesh.bone_weights.size(), mesh.bone_indices.size());
  const uint8_t* weights = mesh.bone_weights.data();
  const uint8_t* indices = mesh.bone_indices.data();
  SkinnedVertices out;
  out.positions.resize(3 * vertices);
  out.normals.resize(3 * vertices);
  for (size_t v = 0; v < vertices; ++v) {
    const Vec3 p{mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
    const Vec3 n = normal_at(mesh.normals, v);
    Vec3 sum_p{0, 0, 0}, sum_n{0, 0, 0};
    float sum_w = 0;
    const size_t first = slots * v;
    // Clamps the slots to the bytes that exist. With 20 influence bytes, vertex 2 starts at 16 and
    // reads four slots, while vertex 3 starts at 24, ends at 24 and reads none.
    const size_t end = std::min(first + slots, std::max(influence_bytes, first));
    for (size_t s = first; s < end; ++s) {
      const uint8_t weight = weights[s];
      if (weight == 0 || indices[s] >= skin.size()) continue;
      const BoneTransform& t = skin[indices[s]];
      const float w = float(weight);
      const Vec3 rp = quat_rotate(t.rotation, p);
      const Vec3 rn = quat_rotate(t.rotation, n);
      for (size_t k = 0; k < 3; ++k) {
        // Weights stay raw bytes here, and the division by sum_w below normalises them. Slots of
        // weight 100 and 100 therefore count half each, and a skipped slot does not pull the
        // vertex towards the origin.
        sum_p[k] += w * (rp[k] + t.translation[k]);
        sum_n[k] += w * rn[k];
      }
      sum_w += w;
    }
    Vec3 out_p = p, out_n = n;
    if (sum_w > 0) {
      // Dividing by the length removes the weight scale as well. The floor keeps normals that
      // cancel each other out from dividing by zero.
      const float length = std::max(tavorin::length(sum_n), 1e-6f);
      for (size_t k = 0; k < 3; ++k) {
        out_p[k] = sum_p[k] / sum_w;
        out_n[k] = sum_n[k] / length;
      }
    }
    std::copy(out_p.begin(), out_p.end(), out.positions.begin() + ptrdiff_t(3 * v));
    std::copy(out_n.begin(), out_n.end(), out.normals.begin() + ptrdiff_t(3 * v));
  }
  return out;
}

import::MeshArrays skin_mesh_in_pose(const import::SkeletalMeshData& mesh, const PoseMap& pose) {
  const std::vector<BoneTransform> posed = bone_component_pose(mesh.bones, pose);
  return pack(mesh, skin_vertices(mesh, posed, reference_pose(mesh)));
}

import::MeshArrays skin_mesh_with_bone_overrides(const import::SkeletalMeshData& mesh,
                                                 const BoneTransformMap& overrides) {
  const std::vector<BoneTransform> reference = reference_pose(mesh);
  std::vector<BoneTransform> posed;
  posed.reserve(mesh.bones.size());
  for (size_t i = 0; i < mesh.bones.size(); ++i) {
    const import::SkeletonBone& bone = mesh.bones[i];
    if (auto found = overrides.find(bone_key(bone.name)); found != overrides.end()) {
      // An override is taken as it is, without composing it with the parent, even when the parent
      // is overridden too.
      posed.push_back(found->second);
    } else if (bone.parent < 0 || size_t(bone.parent) >= i) {
      // A parent's entry can be read only once it has been pushed, so a root, or a bone listed
      // before its parent, falls back to its reference transform.
      posed.push_back(reference[i]);
    } else {
      // Composing with the posed parent rather than the reference one is what carries an override
      // down the chain.
      posed.push_back(compose_bone_transform(posed[size_t(bone.parent)], {bone.ref_rotation, bone.ref_translation}));
    }
  }
  return pack(mesh, skin_vertices(mesh, posed, reference));
}

import::MeshArrays transform_mesh_rigid(const import::SkeletalMeshData& mesh, const BoneTransform& t) {
  std::vector<float> positions = map_triples(mesh.positions, [&](const Vec3& p) {
    const Vec3 r = quat_rotate(t.rotation, p);
    return Vec3{r[0] + t.translation[0], r[1] + t.translation[1], r[2] + t.translation[2]};
  });
  // Normals are directions, so they take the rotation but not the translation.
  std::vector<float> normals = map_triples(mesh.normals, [&](const Vec3& n) { return quat_rotate(t.rotation, n); });
  return import::pack_skinned_mesh(mesh, std::move(positions), std::move(normals));
}

std::optional<import::MeshArrays> fit_mesh_to_segment(const import::SkeletalMeshData& mesh,
                                                      const std::array<Vec3, 2>& from,
                                                      const std::array<Vec3, 2>& to) {
  if (!all_finite(from[0]) || !all_finite(from[1]) || !all_finite(to[0]) || !all_finite(to[1])) return std::nullopt;
  const Vec3 da{from[1][0] - from[0][0], from[1][1] - from[0][1], from[1][2] - from[0][2]};
  const Vec3 db{to[1][0] - to[0][0], to[1][1] - to[0][1], to[1][2] - to[0][2]};
  const float length_a = tavorin::length(da), length_b = tavorin::length(db);
  // Scale from source to target: lengths 10 and 15 give 1.5. Both limits are inclusive, so a
  // source of 10 still fits targets of 5 and 20.
  const float k = length_b / length_a;
  // Also refuses a source segment of no length (k infinite or not a number).
  if (!(k >= fit_ratio_min && k <= fit_ratio_max)) return std::nullopt;
  const Vec3 a{da[0] / length_a, da[1] / length_a, da[2] / length_a};
  const Vec3 b{db[0] / length_b, db[1] / length_b, db[2] / length_b};
  const float c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  Quat q;
  if (c < opposite_cosine) {
    // Opposite directions have no single shortest arc: half a turn about any axis at
    // right angles to the source.
    const Vec3 axis = std::fabs(a[0]) < 0.9f ? Vec3{0, a[2], -a[1]} : Vec3{-a[2], 0, a[0]};
    // The axis is the cross product of a with x, or with y once a lies so close to x that the
    // first product would nearly vanish.
    const float length = tavorin::length(axis);
    q = length > degenerate_rotation_length ? Quat{axis[0] / length, axis[1] / length, axis[2] / length, 0}
                                            : identity_rotation;
  } else {
    // The cross product with 1 + c is an unnormalised half-angle quaternion, so no trigonometry is
    // needed: x onto y gives (0, 0, 1, 1), a quarter turn about z. It shrinks to zero for opposite
    // directions, hence the branch above.
    q = quat_normalise(
        {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 1 + c});
  }
  const Vec3 mid_a{(from[0][0] + from[1][0]) * 0.5f, (from[0][1] + from[1][1]) * 0.5f,
                   (from[0][2] + from[1][2]) * 0.5f};
  const Vec3 mid_b{(to[0][0] + to[1][0]) * 0.5f, (to[0][1] + to[1][1]) * 0.5f, (to[0][2] + to[1][2]) * 0.5f};
  std::vector<float> positions = map_triples(mesh.positions, [&](const Vec3& p) {
    // Scaling and turning happen about the source midpoint, before the move to the target
    // midpoint. Fitting (0, 0, 0)-(10, 0, 0) to (0, 0, 0)-(0, 0, 20) takes the end (10, 0, 0) to
    // (5, 0, 0), (10, 0, 0), (0, 0, 10) and finally (0, 0, 20).
    const Vec3 r = quat_rotate(q, {(p[0] - mid_a[0]) * k, (p[1] - mid_a[1]) * k, (p[2] - mid_a[2]) * k});
    return Vec3{r[0] + mid_b[0], r[1] + mid_b[1], r[2] + mid_b[2]};
  });
  // The scale is uniform, so it cannot tilt a normal and is left out.
  std::vector<float> normals = map_triples(mesh.normals, [&](const Vec3& n) { return quat_rotate(q, n); });
  return import::pack_skinned_mesh(mesh, std::move(positions), std::move(normals));
}

std::optional<import::MeshArrays> pose_weapon_at_handle(const import::SkeletalMeshData& mesh,
                                                        const import::AnimSequenceData& sequence, float time,
                                                        const Vec3& target) {
  if (!all_finite(target)) return std::nullopt;
  // One sampled pose serves both the handle lookup and the skinning, so the handle position
  // matches the skinned vertices.
  const PoseMap pose = sample_animation_pose(sequence, mesh.bones, time);
  const std::vector<BoneTransform> component = bone_component_pose(mesh.bones, pose);
  size_t handle = 0;
  while (handle < mesh.bones.size() && !equals_ignoring_case(mesh.bones[handle].name, melee_handle_bone)) ++handle;
  // Checked before skinning, so a mesh without the handle costs no vertex work.
  if (handle == mesh.bones.size()) return std::nullopt;
  import::MeshArrays posed = skin_mesh_in_pose(mesh, pose);
  // A handle posed at (1, 0, 0) with a target of (4, 0, 2) shifts every vertex by (3, 0, 2);
  // normals need no change.
  const Vec3 shift{target[0] - component[handle].translation[0], target[1] - component[handle].translation[1],
                   target[2] - component[handle].translation[2]};
  for (size_t i = 0; i + 3 <= posed.positions.size(); i += 3) {
    for (size_t k = 0; k < 3; ++k) posed.positions[i + k] += shift[k];
  }
  return posed;
}

}  // namespace tavorin::characters
