/*
 * Checks the path from animation keys to posed bones. Sampling turns a sequence into a map of
 * lower-case bone keys to local samples; blending, additive layering and the arm-swing sources
 * then produce further maps of the same kind; and composing a map with the skeleton gives
 * rotations and translations in component space, where most results are compared. A sample may
 * lack a rotation or translation, and a bone may lack a sample, in which case the skeleton's
 * reference stands in. The helpers build a small mirrored skeleton and one-second, two-frame
 * sequences, so expected values can be worked out by hand.
 */
#include "characters/pose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavorin::characters {
namespace {

using import::AnimSequenceData;
using import::AnimTrack;
using import::SkeletonBone;

SkeletonBone pose_bone(std::string name, int32_t parent, Vec3 translation, uint8_t mode = import::retarget_animation,
                       Quat rotation = identity_rotation) {
  SkeletonBone bone;
  bone.name = std::move(name);
  bone.parent = parent;
  bone.ref_translation = translation;
  bone.ref_rotation = rotation;
  bone.retarget_mode = mode;
  return bone;
}

// root, pelvis, then the right arm from the clavicle down and its left mirror.
std::vector<SkeletonBone> pose_arm_skeleton() {
  // Tests address these bones by position: 1 is the pelvis, 2 to 4 the right arm, 5 to 7 the left.
  // Parents stand before their children, which composing relies on. The capital in Pelvis shows
  // that pose keys are lower-cased. New bones belong at the end, or the indices in tracks and
  // checks shift.
  return {
      pose_bone("root", -1, {0, 0, 0}),
      pose_bone("Pelvis", 0, {0, 0, 100}),
      pose_bone("clavicle_r", 1, {10, 0, 40}),
      pose_bone("upperarm_r", 2, {15, 0, 0}),
      pose_bone("hand_r", 3, {30, 0, 0}),
      pose_bone("clavicle_l", 1, {-10, 0, 40}),
      pose_bone("upperarm_l", 5, {-15, 0, 0}),
      pose_bone("hand_l", 6, {-30, 0, 0}),
  };
}

// The axis must have unit length, as it is not normalised here. The result is in x, y, z, w order:
// a half turn about z gives about (0, 0, 1, 0).
Quat pose_axis_angle(Vec3 axis, float radians) {
  const float s = std::sin(radians / 2);
  return {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(radians / 2)};
}

// A one-second sequence of two frames with the given tracks.
AnimSequenceData pose_sequence(std::vector<AnimTrack> tracks) {
  // With two frames over one second, the time in seconds is also the blend weight between the two
  // keys: 0.25 lies a quarter of the way from the first to the second. A time of 1 wraps back to
  // the first.
  AnimSequenceData sequence;
  sequence.tracks = std::move(tracks);
  sequence.frame_count = 2;
  sequence.sequence_length = 1;
  return sequence;
}

// An empty key list means the track leaves that channel alone, so the sample carries no value for
// it, which is different from an identity rotation or a zero translation.
AnimTrack pose_track(uint64_t bone, std::vector<Quat> rotations, std::vector<Vec3> translations = {}) {
  AnimTrack track;
  track.bone_index = bone;
  track.rotation_keys = std::move(rotations);
  track.translation_keys = std::move(translations);
  return track;
}

// Compares component by component, so a quaternion and its negation count as different here
// although they turn a vector alike. Use it where the sign is part of the result, and
// expect_same_rotation elsewhere.
void expect_quat_near(const Quat& actual, const Quat& expected, float tolerance = 1e-5f) {
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << "component " << k;
}
// The tolerance is looser than for quaternions because the coordinates reach 140, where
// neighbouring floats are already about 1.5e-5 apart.
void expect_vec_near(const Vec3& actual, const Vec3& expected, float tolerance = 1e-4f) {
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << "component " << k;
}
// Same rotation, either sign.
void expect_same_rotation(const Quat& actual, const Quat& expected) {
  // The dot product of unit quaternions is 1 or -1 when they stand for the same rotation. Both
  // inputs must have unit length, or the product says nothing about the angle.
  EXPECT_NEAR(std::fabs(quat_dot(actual, expected)), 1.0f, 1e-5f);
}

// The NaN case matters for how the length check is written: comparisons with NaN are false, so a
// check that merely asks whether the length is too small would let it through. The last case has
// length 5, giving 3/5 and 4/5.
TEST(PoseQuaternions, NormalisingAVanishingQuaternionGivesTheIdentity) {
  EXPECT_EQ(quat_normalise({1e-10f, 0, 0, 0}), identity_rotation);
  EXPECT_EQ(quat_normalise({0, 0, 0, 0}), identity_rotation);
  EXPECT_EQ(quat_normalise({NAN, 0, 0, 1}), identity_rotation);
  expect_quat_near(quat_normalise({0, 0, 3, 4}), {0, 0, 0.6f, 0.8f});
}

TEST(PoseQuaternions, RotatingByANonUnitQuaternionScalesBySquaredLength) {
  const Quat half_turn_z = pose_axis_angle({0, 0, 1}, std::numbers::pi_v<float>);
  expect_vec_near(quat_rotate(half_turn_z, {1, 2, 3}), {-1, -2, 3});
  // Doubling every component makes the squared length 4, so (-1, -2, 3) becomes (-4, -8, 12). The
  // rotation does not normalise for its callers, who must pass unit quaternions unless they want
  // this scaling.
  const Quat doubled{half_turn_z[0] * 2, half_turn_z[1] * 2, half_turn_z[2] * 2, half_turn_z[3] * 2};
  expect_vec_near(quat_rotate(doubled, {1, 2, 3}), {-4, -8, 12});
}

TEST(PoseQuaternions, ComposeThenInvertGivesTheChildBack) {
  const BoneTransform parent{pose_axis_angle({0, 0, 1}, 0.5f), {10, 20, 30}};
  const BoneTransform child{pose_axis_angle({1, 0, 0}, -1.2f), {1, 2, 3}};
  const BoneTransform both = compose_bone_transform(parent, child);
  // The inverse goes on the left because the parent was applied on the left; swapping the
  // arguments would not cancel it.
  const BoneTransform back = compose_bone_transform(invert_bone_transform(parent), both);
  expect_same_rotation(back.rotation, child.rotation);
  expect_vec_near(back.translation, child.translation);
}

TEST(PoseQuaternions, InvertingADegenerateRotationNegatesTheTranslation) {
  const BoneTransform inverse = invert_bone_transform({{0, 0, 0, 0}, {1, -2, 3}});
  EXPECT_EQ(inverse.rotation, (Quat{0, 0, 0, 1}));
  // Negative zero equals zero, so the comparison above cannot see the difference. The sign bit
  // shows that the vector part of the substituted identity was negated as for an ordinary inverse.
  EXPECT_TRUE(std::signbit(inverse.rotation[0]));
  EXPECT_EQ(inverse.translation, (Vec3{-1, 2, -3}));
}

TEST(PoseSampling, NegativeTimeWrapsIntoTheSequence) {
  const auto bones = pose_arm_skeleton();
  const auto sequence = pose_sequence({pose_track(1, {}, {{0, 0, 0}, {4, 0, 0}})});
  // A time of -0.25 wraps to 0.75, which blends x from 0 towards 4 and gives 3. The source length
  // is that of the pelvis reference (0, 0, 100), kept in the sample for later retargeting.
  const PoseMap pose = sample_animation_pose(sequence, bones, -0.25f);
  ASSERT_TRUE(pose.contains("pelvis"));
  const BoneSample& pelvis = pose.at("pelvis");
  EXPECT_FALSE(pelvis.rotation);
  expect_vec_near(*pelvis.translation, {3, 0, 0});
  EXPECT_FLOAT_EQ(pelvis.source_length, 100);
  EXPECT_EQ(pelvis.source_translation, (Vec3{0, 0, 100}));
}

TEST(PoseSampling, RotationsBlendAlongTheShorterArc) {
  const auto bones = pose_arm_skeleton();
  const Quat quarter = pose_axis_angle({0, 0, 1}, std::numbers::pi_v<float> / 2);
  const Quat negated{-quarter[0], -quarter[1], -quarter[2], -quarter[3]};
  // The second key is the quarter turn with its sign flipped, so its dot product with the identity
  // is negative. Blending must flip one side first: halfway then lies at 45 degrees, whereas
  // mixing the raw components would give -135 degrees.
  const auto sequence = pose_sequence({pose_track(1, {identity_rotation, negated})});
  // Frame 0, halfway and frame 1 of a two-frame, one-second sequence.
  expect_quat_near(*sample_animation_pose(sequence, bones, 0).at("pelvis").rotation, identity_rotation, 0);
  expect_quat_near(*sample_animation_pose(sequence, bones, 0.5f).at("pelvis").rotation,
                   pose_axis_angle({0, 0, 1}, std::numbers::pi_v<float> / 4));
  // Just short of the wrap the blend is nearly whole: towards the negated second key.
  expect_quat_near(*sample_animation_pose(sequence, bones, 0.99999f).at("pelvis").rotation, quarter, 1e-4f);
}

TEST(PoseSampling, SingleKeysAndSequencesWithoutLengthGiveTheFirstKey) {
  const auto bones = pose_arm_skeleton();
  // The lone rotation key has length 2, so the identity in the result shows that single keys are
  // normalised too and not copied as stored.
  auto single = pose_sequence({pose_track(2, {{0, 0, 0, 2}}, {{1, 2, 3}})});
  for (float time : {0.0f, 0.3f, 7.5f}) {
    const BoneSample sample = sample_animation_pose(single, bones, time).at("clavicle_r");
    EXPECT_EQ(*sample.rotation, identity_rotation);
    EXPECT_EQ(*sample.translation, (Vec3{1, 2, 3}));
  }
  auto still = pose_sequence({pose_track(2, {}, {{1, 0, 0}, {9, 0, 0}})});
  // A length of zero or less cannot be used to wrap or scale the time, so sampling stays on the
  // first key and never nears the second, at x = 9.
  for (float length : {0.0f, -1.0f}) {
    still.sequence_length = length;
    EXPECT_EQ(*sample_animation_pose(still, bones, 0.7f).at("clavicle_r").translation, (Vec3{1, 0, 0}));
  }
}

TEST(PoseSampling, DegenerateBlendsBecomeTheIdentity) {
  const auto bones = pose_arm_skeleton();
  // Both keys agree, yet their blend has a length of only 1e-10. Dividing by so small a length is
  // refused and the identity returned, as in quat_normalise.
  const auto sequence = pose_sequence({pose_track(1, {{0, 0, 0, 1e-10f}, {0, 0, 0, 1e-10f}})});
  EXPECT_EQ(*sample_animation_pose(sequence, bones, 0.5f).at("pelvis").rotation, identity_rotation);
}

TEST(PoseSampling, TracksBeyondTheSkeletonAreSkippedAndLaterTracksWin) {
  const auto bones = pose_arm_skeleton();
  // The first track's index equals the bone count, the first value out of range. The two tracks
  // for bone 3 share one key in the map, so the later one replaces the earlier and the size stays
  // 1.
  const auto sequence = pose_sequence({pose_track(bones.size(), {}, {{5, 5, 5}}), pose_track(3, {}, {{1, 0, 0}}),
                                       pose_track(3, {}, {{2, 0, 0}})});
  const PoseMap pose = sample_animation_pose(sequence, bones, 0);
  EXPECT_EQ(pose.size(), 1u);
  EXPECT_EQ(*pose.at("upperarm_r").translation, (Vec3{2, 0, 0}));
}

TEST(PoseSampling, KeyTimeTablesShorterThanTheirKeysAreNeverReadPast) {
  const auto bones = pose_arm_skeleton();
  auto track = pose_track(1, {identity_rotation, identity_rotation, identity_rotation}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  // There are three keys in each channel but one rotation time and two translation times. Keys
  // without a time must not be reached, so x stays at or below 1, the value of the second key, and
  // never moves towards 2.
  track.rotation_key_times = std::vector<float>{0};
  track.translation_key_times = std::vector<float>{0, 1};
  auto sequence = pose_sequence({track});
  sequence.frame_count = 3;
  for (float time : {0.0f, 0.4f, 0.9f}) {
    const BoneSample sample = sample_animation_pose(sequence, bones, time).at("pelvis");
    EXPECT_EQ(*sample.rotation, identity_rotation);
    EXPECT_LE((*sample.translation)[0], 1.0f);
  }
}

TEST(PoseSampling, RetargetSourcesAndAdditiveSequencesChooseTheReference) {
  auto bones = pose_arm_skeleton();
  bones[3].retarget_mode = import::retarget_animation_relative;
  // The source pose is looked up by the sequence's retarget source name, bone by bone. Its length,
  // 20, is derived from this translation, and its rotation of length 2 is normalised on the way
  // into the sample.
  bones[3].source_translations["tall"] = {0, 0, 20};
  bones[3].source_rotations["tall"] = {0, 0, 0, 2};
  auto sequence = pose_sequence({pose_track(3, {}, {{1, 0, 0}}), pose_track(4, {}, {{1, 0, 0}})});
  sequence.retarget_source = "tall";
  PoseMap pose = sample_animation_pose(sequence, bones, 0);
  EXPECT_EQ(pose.at("upperarm_r").source_translation, (Vec3{0, 0, 20}));
  EXPECT_FLOAT_EQ(pose.at("upperarm_r").source_length, 20);
  EXPECT_EQ(pose.at("upperarm_r").source_rotation, identity_rotation);
  EXPECT_EQ(pose.at("upperarm_r").retarget_mode, import::retarget_animation_relative);
  // hand_r has no pose under that source: its own reference.
  EXPECT_EQ(pose.at("hand_r").source_translation, (Vec3{30, 0, 0}));

  // Additive keys hold offsets and not poses, so correcting them against a source reference would
  // distort them. The sample therefore uses the plain animation mode even though the bone itself
  // is set to the relative one.
  sequence.additive = true;
  pose = sample_animation_pose(sequence, bones, 0);
  EXPECT_EQ(pose.at("upperarm_r").retarget_mode, import::retarget_animation);
}

TEST(PoseComponents, EmptyPoseGivesTheReferenceInComponentSpace) {
  const auto bones = pose_arm_skeleton();
  const auto component = bone_component_pose(bones, {});
  ASSERT_EQ(component.size(), bones.size());
  // The reference translations add up from the pelvis down: x is 10 + 15 + 30 = 55 and z is 100 +
  // 40 = 140. The left hand mirrors x.
  expect_vec_near(component[4].translation, {55, 0, 140});
  expect_vec_near(component[7].translation, {-55, 0, 140});
}

TEST(PoseComponents, TranslationsFollowTheRetargetMode) {
  struct Case {
    uint8_t mode;
    float source_length;
    Vec3 sampled;
    Vec3 expected;
  };
  // The target bone's reference translation is (0, 4, 0); the source's (0, 2, 0).
  const Case cases[] = {
      {import::retarget_animation, 2, {1, 0, 0}, {1, 0, 0}},
      {import::retarget_skeleton, 2, {1, 0, 0}, {0, 4, 0}},
      {import::retarget_animation_scaled, 2, {1, 0, 0}, {2, 0, 0}},
      {import::retarget_animation_scaled, 0.000005f, {1, 0, 0}, {0, 4, 0}},
      {import::retarget_animation_relative, 2, {1, 3, 0}, {1, 5, 0}},
  };
  // The scaled mode multiplies by target length over source length, 4 / 2, so x = 1 becomes 2;
  // with a source length near zero it falls back to the reference. The relative mode adds the
  // difference of the references: (1, 3, 0) + (0, 4, 0) - (0, 2, 0) = (1, 5, 0). The root rests at
  // the origin, so component and local translation agree.
  for (const Case& c : cases) {
    const std::vector<SkeletonBone> bones{pose_bone("root", -1, {0, 0, 0}), pose_bone("Thigh", 0, {0, 4, 0}, c.mode)};
    BoneSample sample;
    sample.translation = c.sampled;
    sample.source_length = c.source_length;
    sample.source_translation = {0, 2, 0};
    sample.retarget_mode = c.mode;
    const auto component = bone_component_pose(bones, {{"thigh", sample}});
    SCOPED_TRACE(int(c.mode));
    expect_vec_near(component[1].translation, c.expected);
  }
}

TEST(PoseComponents, RelativeModeMakesTheRotationRelativeToTheSource) {
  const Quat reference = pose_axis_angle({0, 1, 0}, 0.3f);
  const Quat source = pose_axis_angle({0, 1, 0}, 0.1f);
  const Quat sampled = pose_axis_angle({0, 1, 0}, 0.5f);
  const std::vector<SkeletonBone> bones{
      pose_bone("spine", -1, {0, 0, 0}, import::retarget_animation_relative, reference)};
  BoneSample sample;
  sample.rotation = sampled;
  sample.source_rotation = source;
  sample.retarget_mode = import::retarget_animation_relative;
  // The angles add up as 0.5 + 0.3 - 0.1 = 0.7. All three turn about y, so the order of
  // multiplication does not show in this result.
  expect_quat_near(bone_component_pose(bones, {{"spine", sample}})[0].rotation, pose_axis_angle({0, 1, 0}, 0.7f));
  // Other modes take the sampled rotation as it stands.
  sample.retarget_mode = import::retarget_skeleton;
  EXPECT_EQ(bone_component_pose(bones, {{"spine", sample}})[0].rotation, sampled);
}

TEST(PoseComponents, ParentsAtOrAfterTheirBoneAndPastTheListActAsRoots) {
  // Composing in list order needs a parent that is already done. Bone b names itself and c an
  // index past the end, so both are taken as roots, while d has a valid parent and adds (0, 0, 3)
  // to (1, 1, 1).
  const std::vector<SkeletonBone> bones{pose_bone("a", -1, {1, 0, 0}), pose_bone("b", 1, {0, 2, 0}),
                                        pose_bone("c", 5, {0, 0, 3}), pose_bone("d", 2, {1, 1, 1})};
  const auto component = bone_component_pose(bones, {});
  expect_vec_near(component[1].translation, {0, 2, 0});
  expect_vec_near(component[2].translation, {0, 0, 3});
  expect_vec_near(component[3].translation, {1, 1, 4});
}

TEST(PoseBlending, WeightsAtTheEndsKeepOrCopy) {
  BoneSample bare;  // no rotation, no translation
  BoneSample moved;
  moved.rotation = pose_axis_angle({0, 0, 1}, 1.0f);
  moved.translation = Vec3{4, 0, 0};
  const PoseMap a{{"pelvis", bare}};
  const PoseMap b{{"pelvis", moved}, {"hand_r", moved}};
  EXPECT_EQ(blend_pose_maps(a, b, 0), a);
  EXPECT_EQ(blend_pose_maps(a, b, -3), a);
  EXPECT_EQ(blend_pose_maps(a, b, 1), b);

  // A channel missing on one side counts as the identity or zero, so half of a 1 radian turn is
  // 0.5 and half of x = 4 is 2. This holds both for a sample without channels and for a bone
  // absent from the first map.
  const PoseMap half = blend_pose_maps(a, b, 0.5f);
  expect_quat_near(*half.at("pelvis").rotation, pose_axis_angle({0, 0, 1}, 0.5f));
  expect_vec_near(*half.at("pelvis").translation, {2, 0, 0});
  expect_quat_near(*half.at("hand_r").rotation, pose_axis_angle({0, 0, 1}, 0.5f));
  expect_vec_near(*half.at("hand_r").translation, {2, 0, 0});
}

TEST(PoseBlending, KeysOnlyInTheSecondMapKeepTheirMissingChannels) {
  BoneSample turned;
  turned.rotation = pose_axis_angle({1, 0, 0}, 1.0f);
  turned.retarget_mode = import::retarget_skeleton;
  // Neither side has a translation, so none is made up: a zero here would replace the bone's
  // reference offset when the pose is composed. The retarget mode comes from the one sample there
  // is.
  const PoseMap half = blend_pose_maps({}, {{"hand_l", turned}}, 0.5f);
  EXPECT_FALSE(half.at("hand_l").translation);
  EXPECT_EQ(half.at("hand_l").retarget_mode, import::retarget_skeleton);
}

TEST(PoseAdditive, EmptyLayerMakesEveryRotationExplicit) {
  const auto bones = pose_arm_skeleton();
  const auto sequence = pose_sequence({pose_track(3, {pose_axis_angle({0, 0, 1}, 0.4f)})});
  PoseMap base = sample_animation_pose(sequence, bones, 0);
  const auto before = bone_component_pose(bones, base);
  // Even an empty layer passes through component space and back, which gives each bone a rotation
  // of its own. That may flip a quaternion's sign, so the comparison below accepts either one.
  const PoseMap layered = apply_additive_layer(bones, base, {});
  EXPECT_EQ(layered.size(), bones.size());
  for (const SkeletonBone& bone : bones) EXPECT_TRUE(layered.at(bone_key(bone.name)).rotation) << bone.name;
  const auto after = bone_component_pose(bones, layered);
  for (size_t i = 0; i < bones.size(); ++i) {
    expect_same_rotation(after[i].rotation, before[i].rotation);
    expect_vec_near(after[i].translation, before[i].translation);
  }
}

TEST(PoseAdditive, LayerTurnsOnlyItsOwnBoneAndOffsetsTranslations) {
  const auto bones = pose_arm_skeleton();
  const auto before = bone_component_pose(bones, {});
  const Quat lift = pose_axis_angle({0, 1, 0}, 0.6f);
  BoneSample offset;
  offset.rotation = lift;
  offset.translation = Vec3{0, 0, -5};
  const PoseMap layered = apply_additive_layer(bones, {}, {{"upperarm_r", offset}});
  const auto after = bone_component_pose(bones, layered);
  // The offset multiplies from the left, so it turns the bone about the component axes and not
  // about the bone's own.
  expect_same_rotation(after[3].rotation, quat_multiply(lift, before[3].rotation));
  // The hand keeps its component rotation; the arm's translation moved by the offset.
  expect_same_rotation(after[4].rotation, before[4].rotation);
  // The base has no sample for the arm, so the offset is added to its reference translation: (15,
  // 0, 0) + (0, 0, -5).
  EXPECT_EQ(*layered.at("upperarm_r").translation, (Vec3{15, 0, -5}));
}

TEST(PoseAdditive, RelativeBonesGiveTheirComponentRotationBack) {
  auto bones = pose_arm_skeleton();
  bones[2].retarget_mode = import::retarget_animation_relative;
  bones[2].ref_rotation = pose_axis_angle({1, 0, 0}, 0.2f);
  BoneSample sample;
  sample.rotation = pose_axis_angle({0, 0, 1}, 0.3f);
  // Composing in relative mode adds the turn from source to reference, here 0.2 - (-0.4) = 0.6
  // about x. The layer works on rotations that already include it, so it must not take effect a
  // second time when the result is composed.
  sample.source_rotation = pose_axis_angle({1, 0, 0}, -0.4f);
  sample.retarget_mode = import::retarget_animation_relative;
  PoseMap base{{"clavicle_r", sample}};
  const auto before = bone_component_pose(bones, base);
  const auto after = bone_component_pose(bones, apply_additive_layer(bones, base, {}));
  expect_same_rotation(after[2].rotation, before[2].rotation);
}

// The swing: the right upper arm turns a quarter about y over the sequence; the pelvis
// turns too, which the arm-source poses must leave out.
AnimSequenceData pose_swing() {
  // Halfway through, the arm has turned 0.75 about y on top of the pelvis's 0.5 about z, so its
  // component rotation contains both.
  return pose_sequence({pose_track(1, {identity_rotation, pose_axis_angle({0, 0, 1}, 1.0f)}),
                        pose_track(3, {identity_rotation, pose_axis_angle({0, 1, 0}, 1.5f)})});
}

TEST(PoseArmSource, OtherCodesSampleTheSequenceAsItIs) {
  const auto bones = pose_arm_skeleton();
  EXPECT_EQ(sample_pose_with_arm_source(14, pose_swing(), bones, 0.5f, nullptr),
            sample_animation_pose(pose_swing(), bones, 0.5f));
}

TEST(PoseArmSource, RightSwingMovesOnlyTheRightArmChain) {
  const auto bones = pose_arm_skeleton();
  const PoseMap main = sample_animation_pose(pose_swing(), bones, 0.5f);
  const auto moved = bone_component_pose(bones, main);
  // Without a second sequence the rest of the body stands in the reference pose. The arm still has
  // to match the full animation in component space, so the clavicle needs a rotation to make up
  // for the pelvis turn that is left out, though the swing has no track for it.
  const PoseMap pose = sample_pose_with_arm_source(right_arm_swing_pose, pose_swing(), bones, 0.5f, nullptr);
  std::vector<std::string> keys;
  for (const auto& [key, sample] : pose) {
    keys.push_back(key);
    EXPECT_EQ(sample.retarget_mode, import::retarget_skeleton);
    EXPECT_FALSE(sample.translation);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"clavicle_r", "hand_r", "upperarm_r"}));
  const auto posed = bone_component_pose(bones, pose);
  const auto reference = bone_component_pose(bones, {});
  for (size_t i : {2u, 3u, 4u}) expect_same_rotation(posed[i].rotation, moved[i].rotation);
  for (size_t i : {0u, 1u, 5u, 6u, 7u}) expect_same_rotation(posed[i].rotation, reference[i].rotation);
}

TEST(PoseArmSource, LeftSwingMirrorsTheRightArmOntoTheSecondPose) {
  auto bones = pose_arm_skeleton();
  bones.push_back(pose_bone("lowerarm_l", 6, {-10, 0, 0}));  // no right counterpart
  bones.push_back(pose_bone("forearm_twist", 8, {-5, 0, 0}));  // no side suffix
  bones.push_back(pose_bone("finger_l", 9, {-2, 0, 0}));
  bones.push_back(pose_bone("finger_r", 4, {2, 0, 0}));
  // The second pose bends the left hand; its other bones keep the reference.
  const Quat bent = pose_axis_angle({1, 0, 0}, 0.3f);
  // Both keys are equal, so the time at which the second sequence is sampled has no influence on
  // the expected values.
  const auto second = pose_sequence({pose_track(7, {bent, bent})});
  const auto moved = bone_component_pose(bones, sample_animation_pose(pose_swing(), bones, 0.5f));
  const auto still = bone_component_pose(bones, sample_animation_pose(second, bones, 0));
  const PoseMap pose = sample_pose_with_arm_source(left_arm_swing_pose, pose_swing(), bones, 0.5f, &second);
  const auto posed = bone_component_pose(bones, pose);

  // The right arm's turn away from the second pose is taken in component space and mirrored across
  // the plane x = 0. Such a mirror keeps the x part of a rotation and negates y and z, so 0.75
  // about y becomes -0.75. It is then applied on top of the left arm's own second pose.
  Quat delta = quat_normalise(quat_multiply(moved[3].rotation, quat_conjugate(still[3].rotation)));
  delta = {delta[0], -delta[1], -delta[2], delta[3]};
  expect_same_rotation(posed[6].rotation, quat_normalise(quat_multiply(delta, still[6].rotation)));
  // The chain below the twist bone still mirrors its counterpart.
  EXPECT_TRUE(pose.contains("finger_l"));
  // Bones without a counterpart keep the second pose: as the hand the second pose bends.
  EXPECT_FALSE(pose.contains("lowerarm_l"));
  // The second sequence has no track for this bone, so keeping the second pose means having no key
  // at all.
  EXPECT_FALSE(pose.contains("forearm_twist"));
  // The right arm follows the second pose, as does everything outside the chain.
  expect_same_rotation(posed[3].rotation, still[3].rotation);
  expect_same_rotation(posed[1].rotation, still[1].rotation);
}

TEST(PoseArmSource, TheChainRootIsMatchedIgnoringCaseAndWhole) {
  for (const auto& [root_name, joins] : std::vector<std::pair<std::string, bool>>{
           {"CLAVICLE_R", true}, {"Clavicle_R", true}, {"clavicle_rx", false}}) {
    auto bones = pose_arm_skeleton();
    bones[2].name = root_name;
    const PoseMap pose = sample_pose_with_arm_source(right_arm_swing_pose, pose_swing(), bones, 0.5f, nullptr);
    // The swing has a track for upperarm_r in all three cases; whether it gets a key depends on
    // the clavicle being recognised as the root above it. The name with an extra letter must fail,
    // which a prefix match would miss.
    EXPECT_EQ(pose.contains("upperarm_r"), joins) << root_name;
  }
}

}  // namespace
}  // namespace tavorin::characters
