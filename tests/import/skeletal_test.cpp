/*
 * Writes small packages from specs, imports them again and compares the result with the spec, for
 * skeletons, for skeletal meshes and for packing a posed mesh. A spec usually starts from a
 * helper's plain chain or strip, the test changes the few fields it is about, the fixtures write
 * it, parse_written turns it into a Package, and the importer answers with data or an empty
 * optional. Refused input therefore shows as an empty optional, and many tests pair a refused
 * value with the nearest accepted one. The truncation tests parse once and then shorten the
 * recorded export size. Tests share no state, so each can be run or changed alone.
 */
#include "import/skeletal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "archive/package.hpp"
#include "fixtures/anim_writer.hpp"
#include "fixtures/mesh_writer.hpp"
#include "fixtures/skeletal_writer.hpp"
#include "parse_written.hpp"

namespace tavorin::import {
namespace {

using archive::Package;
using fixtures::BonePose;
using fixtures::BoneTreeForm;
using fixtures::SkeletalMeshSpec;
using fixtures::SkeletonSpec;
using testing::parse_written;
using Bytes = std::vector<uint8_t>;

// A chain of `count` bones: "root", then "bone_1" (a numbered name) and on, each a
// child of the one before, with poses that differ per bone.
std::vector<fixtures::BoneSpec> chain_bones(size_t count) {
  std::vector<fixtures::BoneSpec> bones;
  for (size_t i = 0; i < count; ++i) {
    BonePose pose;
    // Bone 4, for instance, gets the translation (4, 8, -4). The differing axes let a swapped
    // component or a shifted bone show up in the comparisons.
    pose.translation = {float(i), 2.0f * float(i), -float(i)};
    pose.rotation = fixtures::axis_angle_quaternion({0, 0, 1}, 0.01f * float(i));
    pose.scale = {1, 1, 1.0f + float(i % 3)};
    // The index is cast to a signed type before 1 is taken off, so the root gets parent -1 instead
    // of an unsigned wrap-around; bone 3 gets parent 2.
    bones.push_back({i == 0 ? "root" : "bone_" + std::to_string(i), int32_t(i) - 1, pose});
  }
  return bones;
}

// Sets nothing but the bones. The other fields keep the defaults of SkeletonSpec, and tests
// override them afterwards.
SkeletonSpec chain_skeleton(size_t count) {
  SkeletonSpec spec;
  spec.skeleton.bones = chain_bones(count);
  return spec;
}

// The overload is picked by the spec's type, so a test calls import_spec for either kind of asset
// and gets an empty optional when the importer refuses the package.
std::optional<SkeletonData> import_spec(const SkeletonSpec& spec) {
  return import_skeleton(parse_written(fixtures::skeleton_package("Game/Skeleton", spec)));
}

std::optional<SkeletalMeshData> import_spec(const SkeletalMeshSpec& spec) {
  return import_skeletal_mesh(parse_written(fixtures::skeletal_mesh_package("Game/SK_Test", spec)));
}

std::vector<uint8_t> modes_of(const SkeletonData& skeleton) {
  std::vector<uint8_t> modes;
  for (const auto& bone : skeleton.bones) modes.push_back(bone.retarget_mode);
  return modes;
}

// The same package with its first export's data cut to `length` bytes.
Package cut_export(Package package, size_t length) {
  package.exports.at(0).serial_size = int64_t(length);
  return package;
}

// Measures the first export, the same one that cut_export shortens, so this value is the upper end
// for the cuts.
size_t export_size(const Package& package) { return archive::export_data(package, package.exports.at(0)).size(); }

// ---------------------------------------------------------------------------------
// Skeletons.

TEST(Skeleton, BonesPosesAndNamesReadBack) {
  SkeletonSpec spec = chain_skeleton(5);
  spec.skeleton.bones[3].parent = 7;  // parents are kept as stored, good or not
  spec.object_guid = true;
  spec.sockets = {{"weapon_r", "bone_2", {1, 2, 3}, {0, 90, 0}}};
  auto skeleton = import_spec(spec);
  ASSERT_TRUE(skeleton);
  ASSERT_EQ(skeleton->bones.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const auto& bone = skeleton->bones[i];
    const auto& want = spec.skeleton.bones[i];
    EXPECT_EQ(bone.name, want.name);
    EXPECT_EQ(bone.parent, want.parent);
    EXPECT_EQ(bone.ref_rotation, want.pose.rotation);
    EXPECT_EQ(bone.ref_translation, want.pose.translation);
    EXPECT_EQ(bone.ref_scale, want.pose.scale);
    // The spec has no retarget sources, so no bone may gain an entry.
    EXPECT_TRUE(bone.source_translations.empty());
  }
  // The bone named "root" gets 0 and the other four get 1, the same pattern the case without a
  // BoneTree expects further down.
  EXPECT_EQ(modes_of(*skeleton), (std::vector<uint8_t>{0, 1, 1, 1, 1}));
}

TEST(Skeleton, BoneCountLimits) {
  // The limit is inclusive: max_skeleton_bones imports and one more is refused, with only the bone
  // list changed between the two calls.
  auto big = chain_skeleton(max_skeleton_bones);
  big.bone_tree = BoneTreeForm::none;
  auto imported = import_spec(big);
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->bones.size(), size_t(max_skeleton_bones));

  big.skeleton.bones = chain_bones(max_skeleton_bones + 1);
  EXPECT_FALSE(import_spec(big));

  // A negative count is an empty skeleton; the pose records and the name map after it
  // are still read, and the retarget sources after those.
  SkeletonSpec negative;
  negative.bone_tree = BoneTreeForm::none;
  negative.skeleton.written_bone_count = -3;
  negative.skeleton.poses = std::vector<BonePose>(2);
  negative.retarget_sources = {{"Source", "None", std::vector<BonePose>(3)}};
  auto empty = import_spec(negative);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bones.empty());
  // The same spec has just imported, so the one new element is a source count above the maximum.
  // It can cause a refusal only if the reader has consumed the two pose records and the name map
  // correctly and arrives at the count.
  negative.written_source_count = max_retarget_sources + 1;
  EXPECT_FALSE(import_spec(negative)) << "the sources are read after the pose";
}

// Every case is a skeleton of three bones. From the expected values, Animation is 0, Skeleton 1,
// AnimationScaled 2 and AnimationRelative 3, with or without the enum prefix. A list element
// without a mode gives 0, which differs from having no list at all, where the bone's name decides.
// A mode that can't be recognised refuses the whole skeleton and does not fall back to a default.
TEST(Skeleton, RetargetingModesFromTheBoneTree) {
  const std::string prefix = "EBoneTranslationRetargetingMode::";
  struct Case {
    const char* label;
    BoneTreeForm form;
    // An empty optional stands for an element written without a mode.
    std::vector<std::optional<std::string>> modes;
    std::optional<std::vector<uint8_t>> expected;  // none: absent
    bool as_byte = false;
    // Overrides the number of elements written. Against three bones, both 2 and 4 are refused, so
    // the list must match the bone count exactly.
    std::optional<size_t> length;
  };
  const Case cases[] = {
      {"no BoneTree: by name", BoneTreeForm::none, {}, std::vector<uint8_t>{0, 1, 1}},
      {"elements without a mode", BoneTreeForm::list, {std::nullopt, std::nullopt, std::nullopt},
       std::vector<uint8_t>{0, 0, 0}},
      {"every mode, with and without the enum",
       BoneTreeForm::list,
       {prefix + "AnimationScaled", "AnimationScaled", prefix + "AnimationRelative"},
       std::vector<uint8_t>{2, 2, 3}},
      {"skeleton and animation", BoneTreeForm::list, {prefix + "Skeleton", prefix + "Animation", "Skeleton"},
       std::vector<uint8_t>{1, 0, 1}},
      {"lower case", BoneTreeForm::list, {"animation", std::nullopt, std::nullopt}, std::nullopt},
      {"ends in ::", BoneTreeForm::list, {std::nullopt, prefix, std::nullopt}, std::nullopt},
      {"an unknown mode", BoneTreeForm::list, {std::nullopt, std::nullopt, "OrientAndScale"}, std::nullopt},
      {"not a name", BoneTreeForm::list, {"Skeleton", "Skeleton", "Skeleton"}, std::nullopt, true},
      {"one element short", BoneTreeForm::list, {}, std::nullopt, false, 2},
      {"one element over", BoneTreeForm::list, {}, std::nullopt, false, 4},
      {"a single struct is ignored", BoneTreeForm::single_struct, {prefix + "AnimationScaled"},
       std::vector<uint8_t>{0, 1, 1}},
  };
  for (const auto& c : cases) {
    SkeletonSpec spec = chain_skeleton(3);
    // The cases decided by name still expect 0 for this bone, so the match with "root" has to
    // ignore case; an exact comparison would give it 1.
    spec.skeleton.bones[0].name = "ROOT";
    spec.bone_tree = c.form;
    spec.bone_tree_modes = c.modes;
    spec.mode_as_byte = c.as_byte;
    spec.bone_tree_length = c.length;
    auto skeleton = import_spec(spec);
    // A mismatch ends the test here, which is what makes it valid to dereference the expected list
    // whenever a skeleton came back.
    ASSERT_EQ(skeleton.has_value(), c.expected.has_value()) << c.label;
    if (skeleton) {
      EXPECT_EQ(modes_of(*skeleton), *c.expected) << c.label;
    }
  }
}

TEST(Skeleton, ReferencePoseShorterOrLongerThanTheBones) {
  // One pose for four bones leaves bones 1 to 3 at identity. Six poses fill all four bones, and
  // the last two records have no bone to go to.
  for (size_t poses : {size_t(1), size_t(6)}) {
    SkeletonSpec spec = chain_skeleton(4);
    std::vector<BonePose> list(poses);
    // Starting at 100 keeps these translations apart from the identity and from the poses
    // chain_bones gives, so the check shows which list was used.
    for (size_t j = 0; j < poses; ++j) list[j].translation = {100.0f + float(j), 0, 0};
    spec.skeleton.poses = list;
    spec.skeleton.name_map = false;
    auto skeleton = import_spec(spec);
    ASSERT_TRUE(skeleton) << poses;
    for (size_t i = 0; i < 4; ++i) {
      const auto& bone = skeleton->bones[i];
      if (i < poses) {
        EXPECT_EQ(bone.ref_translation[0], 100.0f + float(i));
      } else {
        EXPECT_EQ(bone.ref_translation, (std::array<float, 3>{0, 0, 0})) << "identity beyond the pose";
        EXPECT_EQ(bone.ref_rotation, (std::array<float, 4>{0, 0, 0, 1}));
        EXPECT_EQ(bone.ref_scale, (std::array<float, 3>{1, 1, 1}));
      }
    }
  }
}

// The translation counts up from x, so pose_at(5) is (5, 6, 7). The rotation has unit length, as
// 0.36 + 0.64 = 1.
BonePose pose_at(float x) {
  BonePose pose;
  pose.translation = {x, x + 1, x + 2};
  pose.rotation = {0, 0, 0.6f, 0.8f};
  return pose;
}

TEST(Skeleton, RetargetSourcesByLowerCasedName) {
  SkeletonSpec spec = chain_skeleton(2);
  // Records beyond the bones are read and dropped; a later source with the same
  // lower-cased name replaces the earlier one's values.
  spec.retarget_sources = {{"Tall_Body", "Pose_A", {pose_at(1), pose_at(2), pose_at(3)}},
                           {"Short", "None", {pose_at(7)}},
                           {"TALL_body", "Pose_B", {pose_at(5)}}};
  // "Tall_Body" first gives the root (1, 2, 3) and the second bone (2, 3, 4); its third record has
  // no bone. "TALL_body" falls on the same key but holds a single pose, so it replaces the root's
  // values with (5, 6, 7) and leaves the second bone alone. Replacement works bone by bone, not by
  // clearing the earlier source.
  auto skeleton = import_spec(spec);
  ASSERT_TRUE(skeleton);
  const auto& root = skeleton->bones[0];
  const auto& second = skeleton->bones[1];
  // Three sources were written, but two of them share a key.
  EXPECT_EQ(root.source_translations.size(), 2u);
  EXPECT_EQ(root.source_translations.at("tall_body"), (std::array<float, 3>{5, 6, 7}));
  EXPECT_EQ(root.source_rotations.at("tall_body"), (std::array<float, 4>{0, 0, 0.6f, 0.8f}));
  EXPECT_EQ(root.source_translations.at("short"), (std::array<float, 3>{7, 8, 9}));
  EXPECT_EQ(second.source_translations.at("tall_body"), (std::array<float, 3>{2, 3, 4})) << "kept from the first";
  // "Short" holds one pose, so a bone beyond it gets no entry at all, not an identity one. Code
  // that looks up a source has to expect a missing key.
  EXPECT_EQ(second.source_translations.count("short"), 0u);
}

TEST(Skeleton, RetargetSourceLimits) {
  // The smallest float greater than the limit. Floats near 1000000 are 0.0625 apart, so this is
  // 1000000.0625 and the bound is tested as closely as the type allows.
  const float above = std::nextafter(max_retarget_magnitude, std::numeric_limits<float>::infinity());
  struct Case {
    const char* label;
    uint32_t sources;
    uint32_t poses;
    float value;
    bool imports;
  };
  // Counts and magnitudes are accepted up to and including their limits, in both signs. NaN needs
  // its own row because every ordered comparison with it is false: a check that merely asked
  // whether a value exceeds the limit would let it through.
  const Case cases[] = {
      {"64 sources of 2000 poses", max_retarget_sources, max_retarget_poses, 1.0f, true},
      {"65 sources", max_retarget_sources + 1, 1, 1.0f, false},
      {"2001 poses", 1, max_retarget_poses + 1, 1.0f, false},
      {"a value of 1000000", 1, 2, max_retarget_magnitude, true},
      {"a value of -1000000", 1, 2, -max_retarget_magnitude, true},
      {"the next value above", 1, 2, above, false},
      {"infinity", 1, 2, std::numeric_limits<float>::infinity(), false},
      {"NaN", 1, 2, std::numeric_limits<float>::quiet_NaN(), false},
  };
  for (const auto& c : cases) {
    SkeletonSpec spec = chain_skeleton(2);
    for (uint32_t s = 0; s < c.sources; ++s) {
      // Each case needs at least one pose, since the next line takes the last one. The skeleton
      // has two bones, so in the 2000-pose case most records lie beyond them.
      std::vector<BonePose> poses(c.poses);
      poses.back().scale[2] = c.value;  // the last value of the last record
      spec.retarget_sources.push_back({"Source" + std::to_string(s), "None", poses});
    }
    auto skeleton = import_spec(spec);
    EXPECT_EQ(skeleton.has_value(), c.imports) << c.label;
    // This applies to the case of 64 sources. The numbered names stay distinct when lower-cased,
    // so the second bone must hold 64 entries.
    if (skeleton && c.sources > 1) {
      EXPECT_EQ(skeleton->bones[1].source_rotations.size(), size_t(c.sources)) << c.label;
    }
  }
}

TEST(Skeleton, EveryCutOfTheDataIsAbsent) {
  SkeletonSpec spec = chain_skeleton(3);
  spec.object_guid = true;
  spec.retarget_sources = {{"Source", "None", {pose_at(1), pose_at(2)}}};
  Package package = parse_written(fixtures::skeleton_package("Game/Skeleton", spec));
  // The uncut package has to import first, otherwise the refusals below would prove nothing about
  // the cuts.
  ASSERT_TRUE(import_skeleton(package));
  // The writer ends the skeleton with 8 bytes that nothing reads.
  const size_t end = export_size(package) - 8;
  // This is the shortest length that still imports, so the loop below stops one byte before it.
  EXPECT_TRUE(import_skeleton(cut_export(package, end)));
  // cut_export takes its package by value, so each round shortens a fresh copy and the cuts don't
  // add up. Length 0 covers an empty export.
  for (size_t length = 0; length < end; ++length) {
    EXPECT_FALSE(import_skeleton(cut_export(package, length))) << length;
  }
}

// Both packages are well formed but hold other asset classes, and the importer must answer with an
// empty optional.
TEST(Skeleton, OnlyFromASkeletonExport) {
  EXPECT_FALSE(import_skeleton(parse_written(fixtures::skeletal_mesh_package("Game/SK", fixtures::bone_strip_mesh(2, 4)))));
  EXPECT_FALSE(import_skeleton(parse_written(fixtures::static_mesh_package("Game/SM", fixtures::box_mesh(1, 1, 1)))));
}

// ---------------------------------------------------------------------------------
// Skeletal meshes.

// What the mesh's influences must come to: each through its section's bone map.
void expect_influences(const SkeletalMeshSpec& spec, const SkeletalMeshData& mesh, const std::string& label) {
  // Positions are flat, three floats to a vertex.
  const size_t n = spec.positions.size() / 3;
  // The mesh holds eight slots per vertex whatever the file stored. A failed ASSERT returns from
  // this helper only, so the calling test carries on.
  ASSERT_EQ(mesh.bone_indices.size(), 8 * n) << label;
  ASSERT_EQ(mesh.bone_weights.size(), 8 * n) << label;
  // Sections are walked in order, so a later one overwrites an earlier owner, and a vertex outside
  // all of them stays null and is expected to hold zeros. The ranges must lie within n, because
  // the loop below writes to owner without checking.
  std::vector<const fixtures::SkinnedSectionSpec*> owner(n, nullptr);
  for (const auto& section : spec.sections) {
    for (uint32_t v = section.base_vertex_index; v < section.base_vertex_index + section.vertex_count; ++v) {
      owner[v] = &section;
    }
  }
  // Storage comes in two widths: up to four influences take 4 slots and more than four take 8. The
  // slots past the stored width are expected to be zero.
  const uint32_t stored = spec.influences > 4 ? 8 : 4;
  for (size_t v = 0; v < n; ++v) {
    for (uint32_t j = 0; j < 8; ++j) {
      uint8_t bone = 0, weight = 0;
      if (owner[v] != nullptr && j < stored && j < spec.influences) {
        uint8_t local = spec.influence_bones[v * spec.influences + j];
        weight = spec.influence_weights[v * spec.influences + j];
        // The local number goes through the map of the vertex's own section and is cut to its low
        // byte, so an entry of 300 becomes 44. A number beyond the map becomes bone 0 while its
        // weight stays as read.
        bone = local < owner[v]->bone_map.size() ? uint8_t(owner[v]->bone_map[local]) : 0;
      }
      EXPECT_EQ(mesh.bone_indices[8 * v + j], bone) << label << " vertex " << v << " slot " << j;
      EXPECT_EQ(mesh.bone_weights[8 * v + j], weight) << label << " vertex " << v << " slot " << j;
    }
  }
}

void expect_round_trip(const SkeletalMeshSpec& spec, const SkeletalMeshData& mesh, const std::string& label) {
  const size_t n = spec.positions.size() / 3;
  EXPECT_EQ(mesh.positions, spec.positions) << label;
  ASSERT_EQ(mesh.normals.size(), 3 * n) << label;
  ASSERT_EQ(mesh.uvs.size(), 2 * n) << label;
  for (size_t i = 0; i < mesh.normals.size(); ++i) {
    // Normals are stored in coarse steps of 1/127.5, so rounding may move a component by half a
    // step, about 0.0039.
    EXPECT_NEAR(mesh.normals[i], spec.normals[i], 0.5f / 127.5f + 1e-6f) << label << " normal " << i;
  }
  for (size_t i = 0; i < mesh.uvs.size(); ++i) {
    // Half-precision floats carry 11 significant bits, so the rounding error is at most the value
    // divided by 2048: 0.5 may be off by about 0.00024. The small constant covers values near
    // zero. Full-precision coordinates must come back exactly.
    float step = spec.full_precision_uvs ? 0.0f : std::abs(spec.uvs[i]) / 2048 + 1e-7f;
    EXPECT_NEAR(mesh.uvs[i], spec.uvs[i], step) << label << " uv " << i;
  }
  EXPECT_EQ(mesh.colours, spec.colours) << label;
  EXPECT_EQ(mesh.indices, spec.indices) << label;
  ASSERT_EQ(mesh.sections.size(), spec.sections.size()) << label;
  for (size_t s = 0; s < spec.sections.size(); ++s) {
    const auto& want = spec.sections[s];
    EXPECT_EQ(mesh.sections[s], (SkinnedSection{want.bone_map, want.base_index, want.triangle_count,
                                                want.base_vertex_index, want.vertex_count, want.material_index}))
        << label;
  }
  std::vector<std::string> names;
  for (const auto& slot : spec.slots) names.push_back(slot.material);
  EXPECT_EQ(mesh.slot_names, names) << label;
  ASSERT_EQ(mesh.bones.size(), spec.skeleton.bones.size()) << label;
  for (size_t b = 0; b < mesh.bones.size(); ++b) {
    EXPECT_EQ(mesh.bones[b].name, spec.skeleton.bones[b].name) << label;
    EXPECT_EQ(mesh.bones[b].parent, spec.skeleton.bones[b].parent) << label;
    EXPECT_EQ(mesh.bones[b].ref_translation, spec.skeleton.bones[b].pose.translation) << label;
  }
  // This is the stored width, not the number of influences in use, so it is either 4 or 8.
  EXPECT_EQ(mesh.influences_per_vertex, spec.influences > 4 ? 8 : 4) << label;
  expect_influences(spec, mesh, label);
}

// Runs 2 x 3 x 2 x 3 = 36 layouts. Colours, the number of LODs and the object GUID follow from the
// running case number instead of adding more loops. The index size also repeats every three cases,
// so sizes 0, 2 and 4 go with 1, 2 and 3 LODs respectively; reordering the loops changes which
// combinations are covered.
TEST(SkeletalMesh, EveryLayoutReadsBack) {
  int case_number = 0;
  for (uint32_t influences : {4u, 8u}) {
    for (uint32_t channels : {0u, 1u, 2u}) {
      for (bool full : {false, true}) {
        for (uint8_t index_size : {uint8_t(0), uint8_t(2), uint8_t(4)}) {
          SkeletalMeshSpec spec = fixtures::bone_strip_mesh(3, influences);
          spec.uv_channels = channels;
          spec.full_precision_uvs = full;
          spec.index_size = index_size;
          if (case_number % 2 == 1) {
            // Adding the vertex number gives every vertex its own colour, so values read in the
            // wrong order would be noticed.
            for (size_t v = 0; v < spec.positions.size() / 3; ++v) spec.colours.push_back(0x0A141E28u + uint32_t(v));
          }
          spec.lod_count = 1 + uint32_t(case_number % 3);
          spec.object_guid = case_number % 4 == 0;
          ++case_number;
          std::string label = "W" + std::to_string(influences) + " T" + std::to_string(channels) + " F" +
                              std::to_string(full) + " index size " + std::to_string(index_size) + " lods " +
                              std::to_string(spec.lod_count);
          auto mesh = import_spec(spec);
          ASSERT_TRUE(mesh) << label;
          expect_round_trip(spec, *mesh, label);
        }
      }
    }
  }
}

// The accepted vertex sizes fit 20 bytes plus 4 per UV channel at half precision or 8 at full
// precision: 20 + 2 x 8 = 36 and 20 + 2 x 4 = 28. Zero channels still take the room of one, hence
// 24. A size that would suit other flags is refused, as are weight elements of 0, 12 and 32 bytes.
TEST(SkeletalMesh, ElementSizesMustMatchTheirFlags) {
  struct Case {
    uint32_t channels;
    bool full;
    int32_t vertex_size;
    int32_t weight_size;
    bool imports;
  };
  const Case cases[] = {
      {0, false, 24, 8, true},  {2, true, 36, 8, true},   {2, false, 28, 8, true},  {0, false, 28, 8, false},
      {2, true, 28, 8, false},  {1, false, 24, 12, false}, {1, false, 24, 0, false},  {1, false, 24, 32, false},
  };
  for (const auto& c : cases) {
    SkeletalMeshSpec spec = fixtures::bone_strip_mesh(2, 4);
    spec.uv_channels = c.channels;
    spec.full_precision_uvs = c.full;
    spec.vertex_element_size = c.vertex_size;
    spec.weight_element_size = c.weight_size;
    EXPECT_EQ(import_spec(spec).has_value(), c.imports) << c.channels << " " << c.full << " " << c.vertex_size << " "
                                                         << c.weight_size;
  }
}

TEST(SkeletalMesh, BoneMapsAreReadThroughTheirLowByteAndLength) {
  SkeletalMeshSpec spec = fixtures::bone_strip_mesh(2, 4);
  // Section 1: a map of three entries, the middle one 300; its first vertex names local
  // bone 5 (beyond the map) and local bone 1 (the entry 300).
  auto& section = spec.sections[1];
  section.bone_map = {2, 300, 1};
  // The spec holds four influences per vertex and the imported mesh eight, so the same vertex
  // starts at 4 * v on the way in and at 8 * v on the way out.
  const size_t v = section.base_vertex_index;
  spec.influence_bones[4 * v] = 5;
  spec.influence_weights[4 * v] = 77;
  spec.influence_bones[4 * v + 1] = 1;
  spec.influence_weights[4 * v + 1] = 66;
  auto mesh = import_spec(spec);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->bone_indices[8 * v], 0) << "a number beyond the map names bone 0";
  EXPECT_EQ(mesh->bone_weights[8 * v], 77) << "with its weight";
  // 300 is 256 + 44, so the low byte names bone 44.
  EXPECT_EQ(mesh->bone_indices[8 * v + 1], 300 & 0xFF);
  EXPECT_EQ(mesh->bone_weights[8 * v + 1], 66);
  for (int j = 4; j < 8; ++j) {
    EXPECT_EQ(mesh->bone_indices[8 * v + size_t(j)], 0) << "8-byte elements hold 4 influences";
    EXPECT_EQ(mesh->bone_weights[8 * v + size_t(j)], 0);
  }
}

TEST(SkeletalMesh, SectionsCoverTheirVerticesLaterOnesWinning) {
  SkeletalMeshSpec spec = fixtures::bone_strip_mesh(4, 4);
  // Section 0 is made to reach over the first vertex of section 1, and a third section
  // over nothing; vertices outside every section keep zeros.
  spec.sections[0].vertex_count += 1;
  // Moving the start up by two and taking two off the count leaves the section's end where it was.
  spec.sections[1].base_vertex_index += 2;
  spec.sections[1].vertex_count -= 2;
  auto mesh = import_spec(spec);
  ASSERT_TRUE(mesh);
  expect_influences(spec, *mesh, "overlapping sections");
  // The first vertex after section 0's longer range. If section 1 began at vertex B, section 0 now
  // ends on B and section 1 begins at B + 2, which leaves B + 1 uncovered.
  const size_t gap = spec.sections[0].base_vertex_index + spec.sections[0].vertex_count;
  EXPECT_EQ(mesh->bone_weights[8 * gap], 0) << "a vertex no section covers";
}

TEST(SkeletalMesh, VertexColoursNeedTheFlagAndNoStripBit) {
  // In little-endian order the bytes are 1E, 0A, 14, 28, so blue is 1E and alpha is 28. All four
  // differ, which would reveal a swapped channel.
  const uint32_t colour = 0x28140A1E;  // stored as B, G, R, A bytes
  struct Case {
    const char* label;
    // An empty optional means the flag is not written at all, and that must act like false.
    std::optional<bool> flag;
    bool strip;
    int32_t stride;
    bool imports;
    bool coloured;
  };
  // A missing or false flag and the strip bit only drop the colours; the mesh still imports. A
  // stride other than 4 in the flagged cases refuses the whole mesh.
  const Case cases[] = {
      {"flagged", true, false, 4, true, true},
      {"flag false", false, false, 4, true, false},
      {"flag missing", std::nullopt, false, 4, true, false},
      {"stripped", true, true, 4, true, false},
      {"stride 8", true, false, 8, false, false},
      {"negative stride", true, false, -4, false, false},
  };
  for (const auto& c : cases) {
    SkeletalMeshSpec spec = fixtures::bone_strip_mesh(2, 4);
    // The colour data follows the weights whatever the flag says.
    spec.colours.assign(spec.positions.size() / 3, colour);
    spec.has_vertex_colors = c.flag.value_or(false);
    spec.colour_flag_written = c.flag.has_value();
    spec.colour_strip_bit = c.strip;
    spec.colour_stride = c.stride;
    auto mesh = import_spec(spec);
    ASSERT_EQ(mesh.has_value(), c.imports) << c.label;
    // A refusal was expected if this point is reached without a mesh, since the ASSERT has already
    // compared the two.
    if (!mesh) continue;
    if (c.coloured) {
      EXPECT_EQ(mesh->colours, spec.colours) << c.label;
    } else {
      EXPECT_TRUE(mesh->colours.empty()) << c.label;
    }
  }
}

TEST(SkeletalMesh, SlotNamesOnePerSlot) {
  SkeletalMeshSpec spec = fixtures::bone_strip_mesh(2, 4);
  spec.slots = {{"", "Material", -3, "A"}, {"", "Material", 0, "B"}, {"", "Material", 2, "C"}};
  // The writer is used directly because the extra imports must be in place before write is called.
  // In the slots, -3 refers to the third import, 0 to nothing and 2, being positive, to an export.
  // Only the first yields a name, but the others keep their empty entries so that a section's
  // material index still finds its own slot.
  auto writer = fixtures::skeletal_mesh_writer(spec);
  // Imports 1 and 2 are the engine package and the mesh class; 3 is a material.
  int32_t package = writer.add_import("/Script/CoreUObject", "Package", 0, "/Game/M_Third");
  writer.add_import("/Script/Engine", "Material", package, "M_Third");
  auto mesh = import_skeletal_mesh(parse_written(writer.write("Game/SK")));
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->slot_names, (std::vector<std::string>{"/Game/M_Third", "", ""}));
}

TEST(SkeletalMesh, IndicesAndSectionsMustStayWithinTheVertices) {
  SkeletalMeshSpec spec = fixtures::bone_strip_mesh(2, 4);
  const uint32_t n = uint32_t(spec.positions.size() / 3);
  // The highest valid index is one below the vertex count.
  spec.indices.back() = n - 1;
  EXPECT_TRUE(import_spec(spec));
  spec.indices.back() = n;
  EXPECT_FALSE(import_spec(spec)) << "an index at the vertex count";
  // Four-byte indices are needed here, as the value below doesn't fit in two.
  spec.index_size = 4;
  spec.indices.back() = 0xFFFFFFFFu;
  EXPECT_FALSE(import_spec(spec)) << "a 32-bit index far beyond";

  SkeletalMeshSpec reach = fixtures::bone_strip_mesh(2, 4);
  reach.sections.back().vertex_count += 1;
  EXPECT_FALSE(import_spec(reach)) << "a section whose vertices run past the mesh";
  // Restores the count, so the next refusal comes from the base index alone.
  reach.sections.back().vertex_count -= 1;
  // Added in 32 bits, this base and a count of 20 would wrap round to 4 and look like a valid end.
  // The range check must not depend on such a sum.
  reach.sections.back().base_vertex_index = 0xFFFFFFF0u;
  EXPECT_FALSE(import_spec(reach)) << "a base vertex index that would wrap";
}

// Meshes carry their own bones and keep to the same inclusive limit as skeletons.
TEST(SkeletalMesh, BoneCountLimit) {
  SkeletalMeshSpec spec = fixtures::bone_strip_mesh(1, 4);
  spec.skeleton.bones = chain_bones(size_t(max_skeleton_bones));
  EXPECT_TRUE(import_spec(spec));
  spec.skeleton.bones = chain_bones(size_t(max_skeleton_bones) + 1);
  EXPECT_FALSE(import_spec(spec));
}

TEST(SkeletalMesh, EveryCutOfTheDataIsAbsent) {
  // Eight influences and vertex colours are both present, so the cuts also fall inside those
  // blocks.
  SkeletalMeshSpec spec = fixtures::bone_strip_mesh(1, 8);
  spec.colours.assign(spec.positions.size() / 3, 0x11223344u);
  Package package = parse_written(fixtures::skeletal_mesh_package("Game/SK", spec));
  const size_t size = export_size(package);
  ASSERT_TRUE(import_skeletal_mesh(cut_export(package, size)));
  // Unlike the skeleton, the mesh needs its export to the last byte, so even a cut of a single
  // byte is refused.
  for (size_t length = 0; length < size; ++length) {
    EXPECT_FALSE(import_skeletal_mesh(cut_export(package, length))) << length;
  }
}

TEST(SkeletalMesh, ImportersKeepToTheirOwnClass) {
  auto skeletal = parse_written(fixtures::skeletal_mesh_package("Game/SK", fixtures::bone_strip_mesh(2, 4)));
  // The refusal works in both directions: the static importer turns down a skeletal mesh as well.
  EXPECT_FALSE(import_static_mesh(skeletal));
  EXPECT_TRUE(import_skeletal_mesh(skeletal));
  auto fixed = parse_written(fixtures::static_mesh_package("Game/SM", fixtures::box_mesh(1, 1, 1)));
  EXPECT_FALSE(import_skeletal_mesh(fixed));
}

TEST(PackSkinnedMesh, KeepsTheMeshAroundTheGivenPose) {
  SkeletalMeshSpec spec = fixtures::bone_strip_mesh(2, 4);
  spec.colours.assign(spec.positions.size() / 3, 0xFF00FF00u);
  // The largest 16-bit value has to come out as 65535 below, not as -1 through a signed
  // conversion.
  spec.sections[1].material_index = 65535;
  auto mesh = import_spec(spec);
  ASSERT_TRUE(mesh);
  // Constant values that stand out from the mesh's own show that the packed arrays come from the
  // arguments, not from the reference pose.
  std::vector<float> posed(mesh->positions.size(), 2.5f);
  std::vector<float> normals(mesh->normals.size(), -1.0f);
  MeshArrays packed = pack_skinned_mesh(*mesh, posed, normals);
  EXPECT_EQ(packed.positions, posed);
  EXPECT_EQ(packed.normals, normals);
  EXPECT_EQ(packed.uvs, mesh->uvs);
  EXPECT_EQ(packed.colours, mesh->colours);
  EXPECT_EQ(packed.indices, mesh->indices);
  ASSERT_EQ(packed.sections.size(), 2u);
  // A packed section keeps the material index and the triangle range; the bone map and the vertex
  // range are not carried over.
  EXPECT_EQ(packed.sections[0], (MeshSection{0, mesh->sections[0].base_index, mesh->sections[0].triangle_count}));
  EXPECT_EQ(packed.sections[1], (MeshSection{65535, mesh->sections[1].base_index, mesh->sections[1].triangle_count}));
  // Every slot gets -1 as its reference, so materials are identified through slot_names alone.
  EXPECT_EQ(packed.slot_material_refs, (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(packed.slot_names, mesh->slot_names);
}

}  // namespace
}  // namespace tavorin::import
