/*
 * Samples animation tracks into poses keyed by bone name, mixes such poses, and accumulates them
 * along a skeleton into component-space transforms. Beside the sampled values a pose keeps the
 * source's reference values and a retarget mode, from which bone_component_pose fits it to a
 * skeleton with other proportions. Accumulation relies on parents standing before their children
 * in the bone list. The layer and arm functions work on component rotations and turn the results
 * back into local ones, so they must stay in step with the rules of bone_component_pose.
 */
#include "characters/pose.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace tavorin::characters {

float quat_dot(const Quat& a, const Quat& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

Quat quat_normalise(const Quat& q) {
  const float length = std::sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
  // Written as a negated comparison so that a NaN length also gives the identity instead of
  // spreading through the pose.
  if (!(length > degenerate_rotation_length)) return identity_rotation;
  return {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}

namespace {

// a + f·(b − a), per component.
Vec3 lerp(const Vec3& a, const Vec3& b, float f) {
  return {f * (b[0] - a[0]) + a[0], f * (b[1] - a[1]) + a[1], f * (b[2] - a[2]) + a[2]};
}

// normalise(f·(s·b − a) + a), s the sign that keeps the shorter arc.
Quat nlerp(const Quat& a, const Quat& b, float f) {
  // A quaternion and its negative are the same rotation. Blending (0, 0, 0, 1) with (0, 0, 0, -1)
  // at 0.5 would give a zero length without the sign; with it the result stays (0, 0, 0, 1).
  const float s = quat_dot(a, b) < 0 ? -1.0f : 1.0f;
  Quat out;
  for (size_t k = 0; k < 4; ++k) out[k] = f * (s * b[k] - a[k]) + a[k];
  return quat_normalise(out);
}

// None means that the track has no time table, which is not the same as an empty one. The span
// borrows the vector, so it may be used no longer than the track lives.
std::optional<std::span<const float>> key_times(const std::optional<std::vector<float>>& times) {
  if (!times) return std::nullopt;
  return std::span<const float>(*times);
}

// Rotation and translation stay unset, so the bone keeps its reference pose until a caller fills
// them in.
BoneSample reference_sample(const import::SkeletonBone& bone) {
  BoneSample sample;
  sample.source_length = tavorin::length(bone.ref_translation);
  sample.source_rotation = bone.ref_rotation;
  sample.source_translation = bone.ref_translation;
  sample.retarget_mode = bone.retarget_mode;
  return sample;
}

// A parent at or after the bone's own index has no accumulated transform yet, so bone 3 with
// parent 3 or 5 counts as a root. This also keeps the lookups by parent within bounds.
bool is_root(int32_t parent, size_t index) { return parent < 0 || size_t(parent) >= index; }

}  // namespace

// The child's offset is turned by the parent before the parent's position is added. With the
// parent at (10, 0, 0) and turned half a turn about z, a child at (5, 0, 0) lands at (5, 0, 0),
// not (15, 0, 0).
BoneTransform compose_bone_transform(const BoneTransform& parent, const BoneTransform& child) {
  return {quat_normalise(quat_multiply(parent.rotation, child.rotation)),
          add(quat_rotate(parent.rotation, child.translation), parent.translation)};
}

BoneTransform invert_bone_transform(const BoneTransform& t) {
  // The conjugate is the inverse just for a unit quaternion, hence the normalising first. The
  // translation must then be turned by that inverse before it is negated, or composing the two
  // would not cancel.
  const Quat inverse = quat_conjugate(quat_normalise(t.rotation));
  const Vec3 moved = quat_rotate(inverse, t.translation);
  return {inverse, {-moved[0], -moved[1], -moved[2]}};
}

// Pose entries are stored and looked up under this key, so poses and skeletons match when their
// bone names differ in ASCII case.
std::string bone_key(std::string_view bone_name) { return lowercase_ascii(bone_name); }

PoseMap sample_animation_pose(const import::AnimSequenceData& sequence, std::span<const import::SkeletonBone> bones,
                              float time) {
  PoseMap pose;
  for (const import::AnimTrack& track : sequence.tracks) {
    if (track.bone_index >= bones.size()) continue;
    const import::SkeletonBone& bone = bones[track.bone_index];
    BoneSample sample;
    // The located keys never pass the shorter of the key list and its time table.
    if (const size_t n = track.rotation_keys.size(); n > 0) {
      const import::AnimFrame at = import::locate_anim_frame(
          n, sequence.frame_count, key_times(track.rotation_key_times), time, sequence.sequence_length);
      sample.rotation = nlerp(track.rotation_keys[at.first], track.rotation_keys[at.second], at.blend);
    }
    // Either kind of key may be missing. A track with rotation keys alone leaves the translation
    // unset, and bone_component_pose then keeps the target's reference translation.
    if (const size_t n = track.translation_keys.size(); n > 0) {
      const import::AnimFrame at = import::locate_anim_frame(
          n, sequence.frame_count, key_times(track.translation_key_times), time, sequence.sequence_length);
      sample.translation = lerp(track.translation_keys[at.first], track.translation_keys[at.second], at.blend);
    }
    Vec3 source_translation = bone.ref_translation;
    Quat source_rotation = bone.ref_rotation;
    // The named retarget source may supply a translation, a rotation, both or neither; whatever it
    // lacks stays the bone's own reference value.
    if (sequence.retarget_source) {
      if (auto found = bone.source_translations.find(*sequence.retarget_source);
          found != bone.source_translations.end()) {
        source_translation = found->second;
      }
      if (auto found = bone.source_rotations.find(*sequence.retarget_source); found != bone.source_rotations.end()) {
        source_rotation = found->second;
      }
    }
    sample.source_translation = source_translation;
    // Measured after the source is chosen, because scaled retargeting divides by this length.
    sample.source_length = tavorin::length(source_translation);
    sample.source_rotation = quat_normalise(source_rotation);
    sample.retarget_mode = bone.retarget_mode;
    // An additive sequence holds offsets, not a pose: relative retargeting would add
    // the reference twice.
    if (sample.retarget_mode == import::retarget_animation_relative && sequence.additive) {
      sample.retarget_mode = import::retarget_animation;
    }
    // If two tracks lead to the same key, the later one replaces the whole sample.
    pose.insert_or_assign(bone_key(bone.name), sample);
  }
  return pose;
}

std::vector<BoneTransform> bone_component_pose(std::span<const import::SkeletonBone> bones, const PoseMap& pose) {
  std::vector<BoneTransform> out;
  out.reserve(bones.size());
  for (size_t i = 0; i < bones.size(); ++i) {
    const import::SkeletonBone& bone = bones[i];
    // Starts from the target's reference, so bones absent from the pose still get a transform and
    // the result has one entry per bone, in bone order.
    BoneTransform local{bone.ref_rotation, bone.ref_translation};
    if (auto found = pose.find(bone_key(bone.name)); found != pose.end()) {
      const BoneSample& sample = found->second;
      if (sample.translation) {
        const Vec3& t = *sample.translation;
        switch (sample.retarget_mode) {
          case import::retarget_animation:
            local.translation = t;
            break;
          case import::retarget_animation_scaled:
            // With a source length of 10 and a target length of 20, a sampled (0, 0, 5) becomes
            // (0, 0, 10). A source length near zero would make the division useless, so the
            // reference translation stays.
            if (sample.source_length > 1e-5f) {
              const float scale = tavorin::length(bone.ref_translation);
              local.translation = {t[0] * scale / sample.source_length, t[1] * scale / sample.source_length,
                                   t[2] * scale / sample.source_length};
            }
            break;
          case import::retarget_animation_relative:
            // Moves the target's reference by the animation's departure from the source: sampled z
            // 12, source 10 and target 15 give 17.
            local.translation = sub(add(t, bone.ref_translation), sample.source_translation);
            break;
          default:  // skeleton: the target's own reference translation
            break;
        }
      }
      if (sample.rotation) {
        // Relative mode takes the turn away from the source's reference and applies it to the
        // target's, so a sample equal to the source rotation gives the target's reference
        // rotation. The other modes use the sampled rotation as it is, skeleton mode included.
        local.rotation = sample.retarget_mode == import::retarget_animation_relative
                             ? quat_normalise(quat_multiply(
                                   quat_multiply(*sample.rotation, quat_conjugate(sample.source_rotation)),
                                   bone.ref_rotation))
                             : *sample.rotation;
      }
    }
    const int32_t parent = bone.parent;
    out.push_back(is_root(parent, i) ? local : compose_bone_transform(out[size_t(parent)], local));
  }
  return out;
}

PoseMap blend_pose_maps(PoseMap a, const PoseMap& b, float weight) {
  // At either end one pose is returned whole, with its own source values and unset fields.
  if (weight <= 0) return a;
  if (weight >= 1) return b;
  for (auto& [key, sample] : a) {
    auto other = b.find(key);
    const BoneSample* rb = other == b.end() ? nullptr : &other->second;
    // A value missing on one side blends as no rotation or a zero translation, not as the bone's
    // reference. At weight 0.25, (8, 0, 0) against a missing translation gives (6, 0, 0). The
    // source values and retarget mode stay those of the first pose.
    const Quat ra = sample.rotation.value_or(identity_rotation);
    const Quat rbv = rb != nullptr && rb->rotation ? *rb->rotation : identity_rotation;
    const Vec3 ta = sample.translation.value_or(Vec3{0, 0, 0});
    const Vec3 tb = rb != nullptr && rb->translation ? *rb->translation : Vec3{0, 0, 0};
    sample.rotation = nlerp(ra, rbv, weight);
    sample.translation = Vec3{ta[0] + weight * (tb[0] - ta[0]), ta[1] + weight * (tb[1] - ta[1]),
                              ta[2] + weight * (tb[2] - ta[2])};
  }
  for (const auto& [key, sample] : b) {
    if (a.contains(key)) continue;
    // Bones found just in the second pose fade in from nothing, so (8, 0, 0) at weight 0.25
    // becomes (2, 0, 0). Unset fields stay unset here.
    BoneSample added = sample;
    if (sample.rotation) added.rotation = nlerp(identity_rotation, *sample.rotation, weight);
    if (sample.translation) {
      const Vec3& t = *sample.translation;
      added.translation = Vec3{weight * t[0], weight * t[1], weight * t[2]};
    }
    a.emplace(key, added);
  }
  return a;
}

PoseMap apply_additive_layer(std::span<const import::SkeletonBone> bones, PoseMap base, const PoseMap& layer) {
  std::vector<BoneTransform> component = bone_component_pose(bones, base);
  if (!layer.empty()) {
    // Each bone's own component rotation takes its layer rotation; children are not
    // carried along, as the layers were authored that way.
    for (size_t i = 0; i < std::min(bones.size(), component.size()); ++i) {
      auto found = layer.find(bone_key(bones[i].name));
      if (found == layer.end() || !found->second.rotation) continue;
      // The layer rotation multiplies from the left, so it turns the bone about component axes,
      // not about the bone's own.
      component[i].rotation = quat_normalise(quat_multiply(*found->second.rotation, component[i].rotation));
    }
  }
  for (size_t i = 0; i < bones.size(); ++i) {
    const import::SkeletonBone& bone = bones[i];
    const int32_t parent = bone.parent;
    // Local rotations are worked out again even for bones outside the layer: when a parent has
    // turned, its child's local rotation must take that turn back for the child to keep its
    // component rotation.
    Quat local = is_root(parent, i) ? component[i].rotation
                                    : quat_normalise(quat_multiply(quat_conjugate(component[size_t(parent)].rotation),
                                                                   component[i].rotation));
    std::string key = bone_key(bone.name);
    auto entry = base.find(key);
    if (entry == base.end()) entry = base.emplace(key, reference_sample(bone)).first;
    BoneSample& sample = entry->second;
    // Relative retargeting will undo this when the pose is accumulated again.
    if (sample.retarget_mode == import::retarget_animation_relative) {
      // Accumulation will multiply by the inverse source rotation and then the reference; this
      // product is built so that both cancel and leave the wanted local rotation.
      local = quat_normalise(
          quat_multiply(quat_multiply(local, quat_conjugate(bone.ref_rotation)), sample.source_rotation));
    }
    sample.rotation = local;
    if (auto offset = layer.find(key); offset != layer.end() && offset->second.translation) {
      // Without a sampled translation the offset starts from the source translation, which
      // relative retargeting subtracts again, leaving the target's reference plus the offset.
      sample.translation = add(sample.translation.value_or(sample.source_translation), *offset->second.translation);
    }
  }
  return base;
}

PoseMap sample_pose_with_arm_source(uint8_t pose_code, const import::AnimSequenceData& sequence,
                                    std::span<const import::SkeletonBone> bones, float time,
                                    const import::AnimSequenceData* second) {
  PoseMap main_pose = sample_animation_pose(sequence, bones, time);
  if (pose_code != right_arm_swing_pose && pose_code != left_arm_swing_pose) return main_pose;
  // The second sequence gives the still pose at time 0; without one, the empty map accumulates to
  // the reference pose.
  PoseMap result = second != nullptr ? sample_animation_pose(*second, bones, 0) : PoseMap{};
  const std::vector<BoneTransform> moved = bone_component_pose(bones, main_pose);
  const std::vector<BoneTransform> still = bone_component_pose(bones, result);
  main_pose.clear();

  const bool left = pose_code == left_arm_swing_pose;
  const std::string_view chain_root = left ? "clavicle_l" : "clavicle_r";
  const std::string_view suffix = left ? "_l" : "_r";

  std::vector<bool> in_chain(bones.size(), false);
  for (size_t i = 0; i < bones.size(); ++i) {
    const import::SkeletonBone& bone = bones[i];
    const int32_t parent = bone.parent;
    // Membership passes from parent to child in one walk, so it reaches a bone only if its parent
    // stands earlier in the list.
    in_chain[i] = equals_ignoring_case(bone.name, chain_root) ||
                  (parent >= 0 && size_t(parent) < i && in_chain[size_t(parent)]);
    if (!in_chain[i]) continue;
    const std::string key = bone_key(bone.name);
    // A chain bone without the side suffix is left as it is, but its flag is already set, so its
    // children still belong to the chain.
    if (key.size() < 2 || !key.ends_with(suffix)) continue;
    // The left arm copies the right arm's motion, the right arm its own.
    const std::string counterpart = key.substr(0, key.size() - 2) + "_r";
    size_t j = 0;
    while (j < bones.size() && !equals_ignoring_case(bones[j].name, counterpart)) ++j;
    if (j == bones.size()) continue;
    // The turn that takes the still arm bone to its moved rotation, in component space; it can
    // therefore be applied to the other arm.
    Quat delta = quat_normalise(quat_multiply(moved[j].rotation, quat_conjugate(still[j].rotation)));
    // Mirroring keeps a turn about x and reverses turns about y and z.
    if (left) delta = {delta[0], -delta[1], -delta[2], delta[3]};  // across the x = 0 plane
    const Quat wanted = quat_normalise(quat_multiply(delta, still[i].rotation));
    // Arm bones placed earlier in this walk move the parent this one hangs from.
    const std::vector<BoneTransform> current = bone_component_pose(bones, result);
    // The parent's rotation comes from the pose as changed so far. Using the still pose would
    // count a swing twice: once through the parent and once in this bone.
    const Quat local = parent >= 0 && size_t(parent) < bones.size()
                           ? quat_normalise(quat_multiply(quat_conjugate(current[size_t(parent)].rotation), wanted))
                           : wanted;
    BoneSample sample;
    sample.rotation = local;
    // Skeleton mode keeps the target's reference translation and takes the rotation unchanged, so
    // the computed local rotation gets no further correction.
    sample.retarget_mode = import::retarget_skeleton;
    result.insert_or_assign(key, sample);
  }
  return result;
}

}  // namespace tavorin::characters
