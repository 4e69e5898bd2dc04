/*
 * Checks how meshes are posed on the CPU: vertices blended from bone transforms, whole meshes
 * moved rigidly, and a weapon placed by its handle. The helpers build small meshes by hand, as
 * flat lists with three floats per position or normal and eight influence slots per vertex, and
 * expect_triple_near reads one vertex back out of such a list. Many of the expected numbers are
 * quarter or half turns that can be worked out on paper. The tests share no state, so each may cut
 * up or extend its own mesh freely.
 */
#include "characters/skinning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace tavorin::characters {
namespace {

using import::SkeletalMeshData;
using import::SkeletonBone;

// The translation is relative to the parent, and the parent is an index into the same bone list,
// with -1 for a root.
SkeletonBone skin_bone(std::string name, int32_t parent, Vec3 translation) {
  SkeletonBone bone;
  bone.name = std::move(name);
  bone.parent = parent;
  bone.ref_translation = translation;
  bone.retarget_mode = import::retarget_animation;
  return bone;
}

// The quaternion for a turn about an axis, in the order x, y, z, w. The axis must have unit
// length, or the quaternion will not either. A quarter turn about z gives (0, 0, 0.707, 0.707).
Quat skin_axis_angle(Vec3 axis, float radians) {
  const float s = std::sin(radians / 2);
  return {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(radians / 2)};
}

// root, pelvis 100 up, and a spine 50 above the pelvis; one vertex per bone at its
// joint, each weighted wholly to its bone.
SkeletalMeshData skin_three_bone_mesh() {
  SkeletalMeshData mesh;
  // Translations add up along the chain, so the joints lie at heights 0, 100 and 150.
  mesh.bones = {skin_bone("Root", -1, {0, 0, 0}), skin_bone("Pelvis", 0, {0, 0, 100}),
                skin_bone("Spine", 1, {0, 0, 50})};
  // The last vertex sits 10 along x from the spine's joint. That offset is what makes a turn about
  // z visible on it.
  mesh.positions = {0, 0, 0, 0, 0, 100, 10, 0, 150};
  mesh.normals = {1, 0, 0, 1, 0, 0, 1, 0, 0};
  mesh.bone_indices.assign(24, 0);
  mesh.bone_weights.assign(24, 0);
  // The first of a vertex's eight slots takes the full weight of 255; the other seven keep weight
  // 0, so the bone index 0 in them has no effect.
  for (uint8_t v = 0; v < 3; ++v) {
    mesh.bone_indices[8 * v] = v;
    mesh.bone_weights[8 * v] = 255;
  }
  mesh.indices = {0, 1, 2};
  return mesh;
}

// The size check comes first so that a list that is too short fails the test instead of being read
// past its end. A tolerance of 0 asks for the exact value.
void expect_triple_near(const std::vector<float>& values, size_t vertex, Vec3 expected, float tolerance = 1e-3f) {
  ASSERT_LE(3 * vertex + 3, values.size());
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(values[3 * vertex + k], expected[k], tolerance) << "vertex " << vertex;
}

// Weights are shares of 255, and 128 + 64 + 63 makes exactly that. Each bone moves 255 along an
// axis of its own, so the shift on each axis equals that bone's weight. Translations must leave
// the normal alone.
TEST(SkinVertices, WeightsShareThePositionByTheirBytes) {
  SkeletalMeshData mesh;
  mesh.bones = {skin_bone("a", -1, {0, 0, 0}), skin_bone("b", -1, {0, 0, 0}), skin_bone("c", -1, {0, 0, 0})};
  mesh.positions = {1, 1, 1};
  mesh.normals = {0, 0, 1};
  mesh.bone_indices = {0, 1, 2, 0, 0, 0, 0, 0};
  mesh.bone_weights = {128, 64, 63, 0, 0, 0, 0, 0};
  const std::vector<BoneTransform> reference(3);
  const std::vector<BoneTransform> pose{{identity_rotation, {255, 0, 0}},
                                        {identity_rotation, {0, 255, 0}},
                                        {identity_rotation, {0, 0, 255}}};
  const SkinnedVertices skinned = skin_vertices(mesh, pose, reference);
  expect_triple_near(skinned.positions, 0, {1 + 128, 1 + 64, 1 + 63});
  expect_triple_near(skinned.normals, 0, {0, 0, 1});
}

TEST(SkinVertices, VerticesWithoutAUsableInfluenceStayAsTheyAre) {
  SkeletalMeshData mesh = skin_three_bone_mesh();
  mesh.bone_weights[0] = 0;    // vertex 0: every weight 0
  mesh.bone_indices[8] = 200;  // vertex 1: its one influence names bone 200
  mesh.normals = {0, 3, 0, 0, 3, 0, 0, 3, 0};
  // This pose turns and moves every bone, so a vertex that was skinned after all would not keep
  // its place.
  const std::vector<BoneTransform> pose(3, BoneTransform{skin_axis_angle({0, 0, 1}, 1.0f), {5, 5, 5}});
  const SkinnedVertices skinned = skin_vertices(mesh, pose, bone_component_pose(mesh.bones, {}));
  // The tolerance is 0 because such vertices are copied, not computed. Their normals even keep the
  // length of 3, whereas skinned normals are made unit. Vertex 2 has a valid influence and is left
  // out.
  for (size_t v : {0u, 1u}) {
    expect_triple_near(skinned.positions, v, {mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]}, 0);
    expect_triple_near(skinned.normals, v, {0, 3, 0}, 0);
  }
}

TEST(SkinVertices, ShortListsAreNeverReadPast) {
  SkeletalMeshData mesh = skin_three_bone_mesh();
  mesh.positions.push_back(7);  // ten values: three vertices
  mesh.normals.resize(4);       // vertex 1 has only x; vertex 2 none
  // Twelve entries end halfway through the slots of vertex 1, but its one weighted slot, the
  // first, is still there, so it is skinned like any other.
  mesh.bone_indices.resize(12);  // vertex 1 has half its slots; vertex 2 none
  const auto reference = bone_component_pose(mesh.bones, {});
  // The pose equals the reference, so no position moves and only the handling of the short lists
  // can show.
  const SkinnedVertices skinned = skin_vertices(mesh, reference, reference);
  EXPECT_EQ(skinned.positions.size(), 9u);
  EXPECT_EQ(skinned.normals.size(), 9u);
  // Vertex 1 is skinned with a normal of (1, 0, 1), made unit.
  expect_triple_near(skinned.normals, 1, {std::numbers::sqrt2_v<float> / 2, 0, std::numbers::sqrt2_v<float> / 2});
  // Vertex 2 has weights but no indices: unchanged, normal (0, 0, 1).
  expect_triple_near(skinned.positions, 2, {10, 0, 150}, 0);
  expect_triple_near(skinned.normals, 2, {0, 0, 1}, 0);
}

TEST(SkinMesh, EmptyPoseGivesTheSourceBack) {
  SkeletalMeshData mesh = skin_three_bone_mesh();
  // Normals of length 2 show that an empty pose still goes through skinning: they come back with
  // unit length, while positions and indices stay the same.
  mesh.normals = {2, 0, 0, 0, 2, 0, 0, 0, 2};
  const import::MeshArrays arrays = skin_mesh_in_pose(mesh, {});
  for (size_t i = 0; i < mesh.positions.size(); ++i) EXPECT_NEAR(arrays.positions[i], mesh.positions[i], 1e-4f);
  expect_triple_near(arrays.normals, 2, {0, 0, 1});
  EXPECT_EQ(arrays.indices, mesh.indices);
}

TEST(SkinMesh, PoseTurnsTheSubtreeOfAPosedBone) {
  const SkeletalMeshData mesh = skin_three_bone_mesh();
  BoneSample bend;
  // Only the rotation is set. The pelvis keeps its reference height of 100, as vertex 1 shows, and
  // the pose names it in lower case although the mesh spells it "Pelvis".
  bend.rotation = skin_axis_angle({0, 1, 0}, std::numbers::pi_v<float> / 2);
  const import::MeshArrays arrays = skin_mesh_in_pose(mesh, {{"pelvis", bend}});
  expect_triple_near(arrays.positions, 0, {0, 0, 0});
  expect_triple_near(arrays.positions, 1, {0, 0, 100});
  // (10, 0, 50) from the pelvis turned a quarter about y is (50, 0, -10).
  expect_triple_near(arrays.positions, 2, {50, 0, 90});
  expect_triple_near(arrays.normals, 2, {0, 0, -1});
}

TEST(SkinMesh, OverrideMovesTheWholeSubtreeBelowIt) {
  SkeletalMeshData mesh = skin_three_bone_mesh();
  // The thigh hangs from the root, beside the pelvis, so an override of the pelvis must not reach
  // it.
  mesh.bones.push_back(skin_bone("thigh", 0, {20, 0, 0}));
  mesh.positions.insert(mesh.positions.end(), {20, 0, 0});
  mesh.normals.insert(mesh.normals.end(), {1, 0, 0});
  // Room for the eight slots of a fourth vertex, which begin at 8 * 3 = 24.
  mesh.bone_indices.resize(32, 0);
  mesh.bone_weights.resize(32, 0);
  mesh.bone_indices[24] = 3;
  mesh.bone_weights[24] = 255;
  // The override replaces the pelvis's place instead of adding to it: the joint goes to 200, not
  // 300. The spine's vertex, (10, 0, 50) from the pelvis, is turned half about z to (-10, 0, 50)
  // and ends at (-10, 0, 250).
  const BoneTransformMap overrides{{"pelvis", {skin_axis_angle({0, 0, 1}, std::numbers::pi_v<float>), {0, 0, 200}}}};
  const import::MeshArrays arrays = skin_mesh_with_bone_overrides(mesh, overrides);
  expect_triple_near(arrays.positions, 1, {0, 0, 200});
  expect_triple_near(arrays.positions, 2, {-10, 0, 250});
  expect_triple_near(arrays.positions, 3, {20, 0, 0});  // outside the subtree
  expect_triple_near(arrays.positions, 0, {0, 0, 0});
}

TEST(SkinMesh, BoneTransformMapPairsByLowerCasedNameUpToTheShorterList) {
  const std::vector<SkeletonBone> bones{skin_bone("Hand_R", -1, {}), skin_bone("hand_r", -1, {}),
                                        skin_bone("foot", -1, {})};
  // One transform fewer than there are bones, so "foot" gets no entry. The two hands fold into one
  // lower-cased name, and the later transform, 2 along x, wins.
  const std::vector<BoneTransform> transforms{{identity_rotation, {1, 0, 0}}, {identity_rotation, {2, 0, 0}}};
  const BoneTransformMap map = bone_transform_map(bones, transforms);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("hand_r").translation, (Vec3{2, 0, 0}));
}

TEST(SkinRigid, MovesPositionsAndTurnsNormalsInWholeTriples) {
  SkeletalMeshData mesh;
  // Seven and four floats: the incomplete triples at the end are dropped, leaving two positions
  // and one normal.
  mesh.positions = {1, 0, 0, 0, 1, 0, 9};
  mesh.normals = {1, 0, 0, 5};
  const import::MeshArrays arrays =
      transform_mesh_rigid(mesh, {skin_axis_angle({0, 0, 1}, std::numbers::pi_v<float> / 2), {10, 0, 0}});
  ASSERT_EQ(arrays.positions.size(), 6u);
  ASSERT_EQ(arrays.normals.size(), 3u);
  // The turn comes before the shift: (1, 0, 0) turns to (0, 1, 0) and then moves 10 along x. The
  // normal is turned but not moved.
  expect_triple_near(arrays.positions, 0, {10, 1, 0});
  expect_triple_near(arrays.positions, 1, {9, 0, 0});
  expect_triple_near(arrays.normals, 0, {0, 1, 0});
}

// No bones and no weights, as fitting moves the mesh as one rigid piece.
SkeletalMeshData skin_point_mesh(Vec3 point, Vec3 normal) {
  SkeletalMeshData mesh;
  mesh.positions = {point[0], point[1], point[2]};
  mesh.normals = {normal[0], normal[1], normal[2]};
  return mesh;
}

// The middles of the segments, (0, 0, 5) and (5, 10, 5), are laid on each other. The point is (1,
// 2, -2) from the first middle; turning +z onto +y makes that (1, -2, -2), which ends at (6, 8,
// 3).
TEST(SkinFit, FitsOneSegmentOntoAnother) {
  const auto fitted = fit_mesh_to_segment(skin_point_mesh({1, 2, 3}, {0, 0, 1}), {{{0, 0, 0}, {0, 0, 10}}},
                                          {{{5, 5, 5}, {5, 15, 5}}});
  ASSERT_TRUE(fitted);
  expect_triple_near(fitted->positions, 0, {6, 8, 3});
  expect_triple_near(fitted->normals, 0, {0, 1, 0});
}

TEST(SkinFit, LengthRatiosOutsideHalfToDoubleAreRefused) {
  struct Case {
    float target_length;
    bool fits;
  };
  // The source is 10 long, so 20 and 5 are the limits, and both still fit; 25 is too long and 4.9
  // too short.
  for (const Case& c : {Case{25, false}, Case{20, true}, Case{5, true}, Case{4.9f, false}}) {
    const auto fitted = fit_mesh_to_segment(skin_point_mesh({0, 0, 0}, {0, 0, 1}), {{{0, 0, 0}, {0, 0, 10}}},
                                            {{{0, 0, 0}, {c.target_length, 0, 0}}});
    EXPECT_EQ(fitted.has_value(), c.fits) << c.target_length;
  }
  // Two segments without length have neither a direction nor a ratio and are refused, and so is an
  // end at infinity.
  EXPECT_FALSE(fit_mesh_to_segment(skin_point_mesh({0, 0, 0}, {0, 0, 1}), {{{1, 1, 1}, {1, 1, 1}}},
                                   {{{0, 0, 0}, {0, 0, 0}}}));
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(fit_mesh_to_segment(skin_point_mesh({0, 0, 0}, {0, 0, 1}), {{{0, 0, 0}, {0, 0, 10}}},
                                   {{{0, 0, 0}, {0, inf, 10}}}));
}

// For opposite directions the cross product that normally gives the axis is zero, so an axis at
// right angles has to be chosen. The expected points fix which one it is, as any perpendicular
// axis would line up the segments.
TEST(SkinFit, OppositeDirectionsTurnHalfAboutARightAngle) {
  // +z onto -z turns about y; +x onto -x about z; both about the midpoints.
  const auto about_y = fit_mesh_to_segment(skin_point_mesh({1, 2, 3}, {1, 0, 0}), {{{0, 0, 0}, {0, 0, 10}}},
                                           {{{0, 0, 10}, {0, 0, 0}}});
  ASSERT_TRUE(about_y);
  expect_triple_near(about_y->positions, 0, {-1, 2, 7});
  expect_triple_near(about_y->normals, 0, {-1, 0, 0});
  const auto about_z = fit_mesh_to_segment(skin_point_mesh({1, 2, 3}, {0, 1, 0}), {{{0, 0, 0}, {10, 0, 0}}},
                                           {{{10, 0, 0}, {0, 0, 0}}});
  ASSERT_TRUE(about_z);
  expect_triple_near(about_z->positions, 0, {9, -2, 3});
  expect_triple_near(about_z->normals, 0, {0, -1, 0});
}

TEST(SkinWeapon, HandleLandsOnTheTarget) {
  SkeletalMeshData weapon;
  weapon.bones = {skin_bone("root", -1, {0, 0, 0}), skin_bone("Melee_TwoHanded_Handle", 0, {0, 0, 30})};
  weapon.positions = {0, 0, 30, 0, 0, 60};
  weapon.normals = {1, 0, 0, 1, 0, 0};
  // Both vertices hang on bone 1, the handle: one at its joint, the other 30 above.
  weapon.bone_indices = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  weapon.bone_weights = {255, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0};
  import::AnimSequenceData swing;
  swing.frame_count = 2;
  swing.sequence_length = 1;
  import::AnimTrack track;
  track.bone_index = 1;
  // The track slides the handle along x during the swing. None of that shows in the result,
  // because the handle ends on the target wherever the animation has taken it, and the second
  // vertex keeps its 30 above.
  track.translation_keys = {{0, 0, 30}, {10, 0, 30}};
  swing.tracks.push_back(track);
  const auto posed = pose_weapon_at_handle(weapon, swing, 0.5f, {100, 100, 100});
  ASSERT_TRUE(posed);
  expect_triple_near(posed->positions, 0, {100, 100, 100});
  expect_triple_near(posed->positions, 1, {100, 100, 130});

  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(pose_weapon_at_handle(weapon, swing, 0.5f, {nan, 0, 0}));
  EXPECT_FALSE(pose_weapon_at_handle(weapon, swing, 0.5f, {0, std::numeric_limits<float>::infinity(), 0}));
  // Renamed last, since the earlier checks need the handle to be found. The bare name "handle" is
  // not taken for one, so there is nothing to place the weapon by.
  weapon.bones[1].name = "handle";
  EXPECT_FALSE(pose_weapon_at_handle(weapon, swing, 0.5f, {0, 0, 0}));
}

}  // namespace
}  // namespace tavorin::characters
