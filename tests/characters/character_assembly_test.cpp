/*
 * Checks that the character bake turns a store of delivered assets into posed meshes, keyed by
 * pose code, frame and item, and that later calls return just what is new. The tests fill a
 * CharacterAssetStore from fixture packages, call assemble_cosmetic_character on it once or more,
 * and compare the returned keys and the store's records. Progress lives in the store between
 * calls, so the order of deliveries and calls matters within a test. Further cases cover pending
 * outfit parts, the grip points of gliders and bakes split up by a vertex budget.
 */
#include "characters/character_assembly.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "characters/characters.hpp"
#include "characters/custom_cosmetics.hpp"
#include "characters/pose_table.hpp"
#include "fixtures/character_writer.hpp"
#include "import/parse_written.hpp"
#include "import/skeletal.hpp"

namespace tavorin::characters {
namespace {

using import::testing::parse_written;

constexpr std::string_view relaxed_path = "/game/animation/game/mainplayer/poses/medium/male/m_nowep_relaxed";
constexpr std::string_view rifle_path = "/game/weapons/fort_rifles/mesh/sk_scar";

struct BakeAssets {
  import::SkeletalMeshData body, head;
  archive::Package skeleton;
  std::vector<std::pair<std::string, archive::Package>> animations;
};

// Builds the assets on first use and keeps them in a function-local static, so parsing and
// importing happen once per process. Callers get a const reference, and the stores take copies of
// the meshes.
const BakeAssets& bake_assets() {
  static const BakeAssets assets = [] {
    BakeAssets a;
    a.body = *import::import_skeletal_mesh(
        parse_written(fixtures::skeletal_mesh_package("Game/Body", fixtures::character_body_mesh())));
    a.head = *import::import_skeletal_mesh(
        parse_written(fixtures::skeletal_mesh_package("Game/Head", fixtures::character_head_mesh())));
    a.skeleton = parse_written(fixtures::skeleton_package("Game/Skeleton", fixtures::player_skeleton()));
    for (const fixtures::CharacterAnimation& anim : fixtures::character_animations()) {
      a.animations.emplace_back(anim.path, parse_written(fixtures::anim_sequence_package("Game/Anim", anim.spec)));
    }
    return a;
  }();
  return assets;
}

// The default body, head and skeleton, with the animations named (all when empty).
CharacterAssetStore assembly_store(std::set<uint8_t> codes, std::vector<std::string_view> animations) {
  const BakeAssets& assets = bake_assets();
  CharacterAssetStore store;
  store.default_body = assets.body;
  store.default_head = assets.head;
  add_player_animation_asset(store, player_skeleton_path, &assets.skeleton);
  for (const auto& [path, package] : assets.animations) {
    // An empty list lets each animation through. Otherwise a path must equal one of the listed
    // names, and a name that matches no fixture animation is silently left out.
    if (animations.empty() || std::find(animations.begin(), animations.end(), path) != animations.end()) {
      add_player_animation_asset(store, path, &package);
    }
  }
  store.lobby_pose_codes = std::move(codes);
  return store;
}

// Sorting makes comparisons independent of the order in which the bake returns its meshes.
// Duplicates stay in, so a mesh baked twice shows up as a mismatch.
std::vector<std::string> keys_of(const std::vector<PosedMesh>& meshes) {
  std::vector<std::string> keys;
  for (const PosedMesh& m : meshes) keys.push_back(m.key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(CharacterAssemblyKeys, BodyAndHeadOnceThenOnlyWhatArrives) {
  CharacterAssetStore store = assembly_store({0}, {relaxed_path});
  EXPECT_EQ(keys_of(assemble_cosmetic_character(store)),
            (std::vector<std::string>{"pose/0/0/body", "pose/0/0/head"}));
  EXPECT_TRUE(store.assembled);
  EXPECT_TRUE(store.pose_lengths.contains(0));
  EXPECT_TRUE(assemble_cosmetic_character(store).empty());

  store.held_meshes.emplace(std::string(rifle_path), bake_assets().head);
  EXPECT_EQ(keys_of(assemble_cosmetic_character(store)),
            (std::vector<std::string>{"pose/0/0/held" + std::string(rifle_path)}));
  EXPECT_TRUE(store.baked_held.contains({std::string(rifle_path), 0}));
  EXPECT_TRUE(assemble_cosmetic_character(store).empty());
}

TEST(CharacterAssemblyKeys, NothingWithoutTheBaseAssets) {
  CharacterAssetStore store = assembly_store({0}, {relaxed_path});
  store.skeleton_bones.reset();
  EXPECT_TRUE(assemble_cosmetic_character(store).empty());
  EXPECT_FALSE(store.assembled);
  EXPECT_TRUE(store.baked_body_codes.empty());
}

// Asks for code 13 alone, yet the ridden glider comes out under code 3: body and head use pose/13
// and the glider pose/3, for frames 0 to 7, which makes 24 keys.
TEST(CharacterAssemblyKeys, RidingPoseBakesEightFramesAndItsGliderUnderCodeThree) {
  constexpr std::string_view riding = "/game/fake/riding_glider";
  Catalog catalog;
  catalog.gliders.push_back({.template_id = "AthenaGlider:Ride", .name = "Ride", .mesh = std::string(riding),
                             .riding = true});
  // The installed catalogue is shared state that tells the bake this glider is ridden, so it has
  // to be in place before assembling. It is cleared right afterwards to keep it out of other
  // tests.
  install_custom_cosmetics(catalog);
  CharacterAssetStore store = assembly_store({13}, {relaxed_path});
  store.glider_meshes.emplace(std::string(riding), bake_assets().head);
  const std::vector<std::string> keys = keys_of(assemble_cosmetic_character(store));
  clear_custom_cosmetics();
  std::vector<std::string> want;
  for (int k = 0; k < 8; ++k) {
    want.push_back("pose/13/" + std::to_string(k) + "/body");
    want.push_back("pose/13/" + std::to_string(k) + "/head");
    want.push_back("pose/3/" + std::to_string(k) + "/glider" + std::string(riding));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(keys, want);
  EXPECT_TRUE(store.baked_gliders.contains(std::string(riding)));
  EXPECT_TRUE(store.baked_body_codes.contains(13));
}

// A head part of a built-in outfit, worn over its owner's body mesh, as "/game/fake/hat_mesh";
// body and head are baked already.
const std::string owned_head = "/game/athena/heroes/meshes/heads/f_med_head1_ath";

// Delivers the meshes for an owned part but no definition, which each test adds itself. Marking
// code 0 as baked keeps body and head out of the results, so what comes back is the parts alone.
CharacterAssetStore owned_part_store() {
  CharacterAssetStore store = assembly_store({0}, {relaxed_path});
  store.baked_body_codes.insert(0);
  const std::optional<std::string> owner = part_owner_body_mesh(owned_head);
  EXPECT_TRUE(owner);
  if (owner) store.part_meshes.emplace(*owner, bake_assets().body);
  store.part_meshes.emplace("/game/fake/hat_mesh", bake_assets().head);
  return store;
}

TEST(CharacterAssemblySkins, OwnedPartsSocketsAndMaterialOverrides) {
  CharacterAssetStore store = owned_part_store();
  store.part_meshes.emplace("/game/fake/torso_mesh", bake_assets().body);
  const size_t slots = bake_assets().head.slot_names.size();
  ASSERT_GE(slots, 1u);
  // Two entries more than the mesh has slots, to show that overrides past the end are ignored.
  // With one slot the list has three entries: index 0 applies, index 1 stays unset and index 2 is
  // dropped.
  std::vector<std::optional<std::string>> overrides(slots + 2);
  overrides[0] = "/game/fake/m_gold";
  overrides[slots + 1] = "/game/fake/m_ignored";
  store.part_definitions[owned_head] = {"/game/fake/hat_mesh", overrides, std::nullopt};
  store.part_definitions["/game/fake/hat_on_socket"] = {"/game/fake/hat_mesh", {}, std::string("weapon_r")};
  store.part_definitions["/game/fake/torso"] = {"/game/fake/torso_mesh", {}, std::nullopt};
  store.part_definitions["/game/fake/lost_socket"] = {"/game/fake/hat_mesh", {}, std::string("nosuchsocket")};

  const std::vector<PosedMesh> baked = assemble_cosmetic_character(store);
  std::vector<std::string> keys = keys_of(baked);
  // Parts no outfit owns bake as body parts, whatever socket they name.
  EXPECT_TRUE(std::count(keys.begin(), keys.end(), "pose/0/0/skin/game/fake/lost_socket"));
  EXPECT_TRUE(std::count(keys.begin(), keys.end(), "pose/0/0/skin" + owned_head));
  EXPECT_TRUE(std::count(keys.begin(), keys.end(), "pose/0/0/skin/game/fake/torso"));
  for (const PosedMesh& m : baked) {
    if (m.key != "pose/0/0/skin" + owned_head) continue;
    ASSERT_EQ(m.mesh.slot_names.size(), slots);
    EXPECT_EQ(m.mesh.slot_names[0], "/game/fake/m_gold");
    for (size_t i = 1; i < slots; ++i) EXPECT_EQ(m.mesh.slot_names[i], bake_assets().head.slot_names[i]);
  }
  // Body parts leave their hand retargets behind.
  const auto retarget = store.hand_retargets.find({"/game/fake/torso_mesh", 0, 0});
  // The lookup uses the mesh path, not the part path that baked_skins and the bake keys use.
  ASSERT_NE(retarget, store.hand_retargets.end());
  EXPECT_TRUE(retarget->second.right && retarget->second.left);
  EXPECT_TRUE(store.baked_skins.contains({owned_head, 0}));
  EXPECT_TRUE(assemble_cosmetic_character(store).empty());
}

// A part that could not be attached is not recorded as baked, so it stays pending and a changed
// definition is picked up by the next call on the same store.
TEST(CharacterAssemblySkins, AnOwnedPartOnAMissingSocketStaysPending) {
  CharacterAssetStore store = owned_part_store();
  store.part_definitions[owned_head] = {"/game/fake/hat_mesh", {}, std::string("nosuchsocket")};
  EXPECT_TRUE(assemble_cosmetic_character(store).empty());
  EXPECT_EQ(pending_skin_parts(store, 0).size(), 1u);

  // The skeleton's own socket places it rigidly.
  store.part_definitions[owned_head].attach_socket = "weapon_r";
  EXPECT_EQ(keys_of(assemble_cosmetic_character(store)), (std::vector<std::string>{"pose/0/0/skin" + owned_head}));
  EXPECT_TRUE(pending_skin_parts(store, 0).empty());
}

// While wanted_skin_codes is unset, the three parts are pending for code 5. Once set, it filters:
// /a lists 5 and stays, /b has an empty set and /c no entry, so both drop out. Baked records count
// per code, so /a baked at 0 is still pending at 5 until {/a, 5} is added.
TEST(CharacterAssemblySkins, WantedCodesChooseThePendingParts) {
  CharacterAssetStore store;
  store.part_definitions["/a"] = {};
  store.part_definitions["/b"] = {};
  store.part_definitions["/c"] = {};
  EXPECT_EQ(pending_skin_parts(store, 5).size(), 3u);
  store.wanted_skin_codes = std::map<std::string, std::set<uint8_t>>{{"/a", {5}}, {"/b", {}}};
  store.baked_skins.insert({"/a", 0});
  auto pending = pending_skin_parts(store, 5);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].first, "/a");
  store.baked_skins.insert({"/a", 5});
  EXPECT_TRUE(pending_skin_parts(store, 5).empty());
}

import::SkeletalMeshData handle_glider(std::vector<std::array<float, 3>> points, std::vector<uint8_t> weights) {
  import::SkeletalMeshData mesh;
  mesh.bones = {{.name = "root"}, {.name = "HANDLES"}};
  for (size_t i = 0; i < points.size(); ++i) {
    mesh.positions.insert(mesh.positions.end(), points[i].begin(), points[i].end());
    for (int slot = 0; slot < 8; ++slot) {
      // Eight influences per vertex: the first binds to HANDLES with the given weight, the other
      // seven are zero weights on the root. weights is indexed by the point's number, so it must
      // be at least as long as points.
      mesh.bone_indices.push_back(slot == 0 ? 1 : 0);
      mesh.bone_weights.push_back(slot == 0 ? weights[i] : 0);
    }
  }
  return mesh;
}

// On the negative x side the points at heights 0 and 4 are averaged to (-11, 1, 2); the one at x
// -30 is lower, but its weight of 100 is too weak to count. On the positive side (10, 0, 1) counts
// with a weight of 200, and the point at height 50 is too far above it to be included.
TEST(CharacterAssemblyGliders, HandlePointsAreTheLowestFirmVerticesOnEitherSide) {
  const auto points = glider_handle_points(handle_glider(
      {{-10, 0, 0}, {-12, 2, 4}, {10, 0, 1}, {8, 0, 50}, {-30, 0, -1}}, {255, 255, 200, 255, 100}));
  ASSERT_TRUE(points);
  EXPECT_EQ((*points)[0], (Vec3{-11, 1, 2}));
  EXPECT_EQ((*points)[1], (Vec3{10, 0, 1}));
  // One side only, or no firm vertex: none.
  EXPECT_FALSE(glider_handle_points(handle_glider({{-10, 0, 0}, {-5, 0, 0}}, {255, 255})));
  EXPECT_FALSE(glider_handle_points(handle_glider({{-10, 0, 0}, {5, 0, 0}}, {100, 50})));
  import::SkeletalMeshData no_handle = handle_glider({{-10, 0, 0}, {5, 0, 0}}, {255, 255});
  no_handle.bones[1].name = "handle";
  EXPECT_FALSE(glider_handle_points(no_handle));
}

// Byte for byte: every float's bits, the indices, sections and slots.
bool same_mesh(const import::MeshArrays& a, const import::MeshArrays& b) {
  // Comparing memory instead of values tells 0.0 from -0.0 and lets identical NaNs match, which ==
  // would not. The size check comes first to keep memcmp inside both vectors.
  auto bits = [](const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
  };
  return bits(a.positions, b.positions) && bits(a.normals, b.normals) && bits(a.uvs, b.uvs) &&
         a.colours == b.colours && a.indices == b.indices && a.sections == b.sections &&
         a.slot_material_refs == b.slot_material_refs && a.slot_names == b.slot_names;
}

// Everything a match wants baked: the plain codes with a pickaxe, a rifle, a glider and
// a body part of an outfit of its own.
CharacterAssetStore full_store() {
  CharacterAssetStore store = assembly_store({0, 1, 3, 14, 30}, {});
  auto mesh = [](const fixtures::SkeletalMeshSpec& spec) {
    return *import::import_skeletal_mesh(parse_written(fixtures::skeletal_mesh_package("Game/Item", spec)));
  };
  store.held_meshes.emplace(fixtures::pickaxe_mesh_path, mesh(fixtures::pickaxe_mesh()));
  store.held_meshes.emplace(fixtures::rifle_mesh_path, mesh(fixtures::rifle_mesh()));
  store.glider_meshes.emplace(fixtures::glider_mesh_path, mesh(fixtures::glider_mesh()));
  store.part_meshes.emplace("/game/fake/torso_mesh", bake_assets().body);
  store.part_definitions["/game/fake/torso"] = {"/game/fake/torso_mesh", {}, std::nullopt};
  return store;
}

TEST(CharacterAssemblyBudget, BoundedBakesGiveWhatOneUnboundedBakeGives) {
  CharacterAssetStore whole = full_store();
  const std::vector<PosedMesh> unbounded = assemble_cosmetic_character(whole);
  EXPECT_FALSE(whole.bake_unfinished);
  size_t largest_frame = 0;  // the most vertices one frame of one row bakes
  std::map<std::string, size_t> frame_vertices;
  for (const PosedMesh& m : unbounded) {
    // Cuts the key after its frame number. The search starts at 5 to skip pose/, so pose/1/0/body
    // has its next slashes at 6 and 8 and gives pose/1/0.
    const std::string frame = m.key.substr(0, m.key.find('/', m.key.find('/', 5) + 1));
    largest_frame = std::max(largest_frame, frame_vertices[frame] += m.mesh.positions.size() / 3);
  }
  ASSERT_GT(largest_frame, 0u);

  CharacterAssetStore store = full_store();
  // For a largest frame of 100 vertices the budget is 150. A call that has baked 149 may still
  // take one more frame and end at 249, which is under the bound of 250 checked below.
  const uint64_t budget = 3 * largest_frame / 2;
  std::vector<PosedMesh> bounded;
  int calls = 0;
  do {
    EXPECT_FALSE(store.assembled) << "assembled only once everything is baked";
    std::vector<PosedMesh> step = assemble_cosmetic_character(store, budget);
    uint64_t vertices = 0;
    for (const PosedMesh& m : step) vertices += m.mesh.positions.size() / 3;
    // A bake stops after the frame that reaches the budget.
    EXPECT_LT(vertices, budget + largest_frame);
    // Each call has to make progress, or the loop would gain nothing by going on. The cap on calls
    // below ends it if bake_unfinished never clears.
    EXPECT_FALSE(step.empty());
    bounded.insert(bounded.end(), std::make_move_iterator(step.begin()), std::make_move_iterator(step.end()));
    ASSERT_LT(++calls, 100000);
  } while (store.bake_unfinished);
  EXPECT_GT(calls, 10);
  EXPECT_TRUE(store.assembled);

  ASSERT_EQ(bounded.size(), unbounded.size());
  std::map<std::string, const import::MeshArrays*> want;
  for (const PosedMesh& m : unbounded) want[m.key] = &m.mesh;
  for (const PosedMesh& m : bounded) {
    auto found = want.find(m.key);
    ASSERT_NE(found, want.end()) << m.key;
    EXPECT_TRUE(same_mesh(m.mesh, *found->second)) << m.key;
  }
  EXPECT_EQ(store.baked_body_codes, whole.baked_body_codes);
  EXPECT_EQ(store.baked_held, whole.baked_held);
  EXPECT_EQ(store.baked_gliders, whole.baked_gliders);
  EXPECT_EQ(store.baked_skins, whole.baked_skins);
  EXPECT_EQ(store.pose_lengths, whole.pose_lengths);
  EXPECT_EQ(store.hand_retargets, whole.hand_retargets);
  EXPECT_TRUE(assemble_cosmetic_character(store, budget).empty());
}

// A budget of 1 is reached by the first frame, so each call bakes one frame of the jog, and the
// store keeps the row together with the next frame to bake.
TEST(CharacterAssemblyBudget, ARowLeftPartWayGoesWhenItsAnimationGoes) {
  const PoseAnimation& jog = pose_animation(1);
  ASSERT_GT(jog.frames, 2u);
  CharacterAssetStore store = assembly_store({1}, {jog.path});
  // One frame a call: the jog is left part-way.
  ASSERT_EQ(keys_of(assemble_cosmetic_character(store, 1)), (std::vector<std::string>{"pose/1/0/body", "pose/1/0/head"}));
  ASSERT_TRUE(store.row_in_progress);
  EXPECT_EQ(store.row_in_progress->pose, 1);
  EXPECT_EQ(store.row_in_progress->next_frame, 1u);
  EXPECT_TRUE(store.bake_unfinished);
  // A code counts as baked only after its last frame, so a half-finished row is not taken for a
  // complete one.
  EXPECT_FALSE(store.baked_body_codes.contains(1));
  EXPECT_EQ(keys_of(assemble_cosmetic_character(store, 1)), (std::vector<std::string>{"pose/1/1/body", "pose/1/1/head"}));
  // Without its animation the row cannot go on: it is dropped, and nothing else bakes.
  store.animations.erase(std::string(jog.path));
  // Dropping the row has to clear bake_unfinished as well. A caller that loops on that flag, as
  // the budget test does, would otherwise keep calling for nothing.
  EXPECT_TRUE(assemble_cosmetic_character(store, 1).empty());
  EXPECT_FALSE(store.row_in_progress);
  EXPECT_FALSE(store.bake_unfinished);
}

}  // namespace
}  // namespace tavorin::characters
