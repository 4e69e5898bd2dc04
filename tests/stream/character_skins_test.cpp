/*
 * Checks how baked character meshes enter and leave the stream state as worn parts and poses
 * change. A baked mesh is a slot in meshes, found through mesh_index by a key naming its pose and
 * frame, while character_assets records which skins are baked and wanted. The drop tests fill
 * these by hand and pass the worn parts to update_character_skins, then read back slots, jobs and
 * counters. The rebuild tests start from parsed fixtures: pose codes, body, head, skeleton and
 * animations go in first, then rebuild_posed_characters bakes, and continue_character_bake carries
 * an unfinished bake into later steps.
 */
#include "stream/character_skins.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "characters/character_assembly.hpp"
#include "characters/pose_table.hpp"
#include "fixtures/character_writer.hpp"
#include "import/parse_written.hpp"
#include "import/skeletal.hpp"
#include "stream/character_hand_over.hpp"

namespace tavorin::stream {
namespace {

using import::testing::parse_written;

PoseSet pose_set(std::initializer_list<uint8_t> codes) {
  PoseSet set;
  for (uint8_t code : codes) set.set(code);
  return set;
}

// The path brings its own leading slash: pose 12, frame 3 and /game/hat give
// pose/12/3/skin/game/hat. This must match the key the streamer looks up, or the drops would find
// no slot.
std::string skin_key(uint8_t pose, uint32_t frame, std::string_view path) {
  return "pose/" + std::to_string(pose) + "/" + std::to_string(frame) + "/skin" + std::string(path);
}

// A resident, wanted slot under the key.
uint64_t add_resident_slot(StreamState& state, const std::string& key) {
  MeshSlot slot;
  slot.path = key;
  slot.wanted = true;
  slot.state = asset_resident;
  // Any non-zero size would do; it lets the tests see the bytes go to zero on a drop.
  slot.bytes = 100;
  // Must come before the push_back, while size() is still the index the new slot will get. A key
  // that is already present keeps its old index, so use each key once.
  state.mesh_index.emplace(key, state.meshes.size());
  state.meshes.push_back(std::move(slot));
  return state.meshes.size() - 1;
}

size_t drop_jobs(const StreamState& state) {
  size_t drops = 0;
  // The comparison yields a bool, which adds 1 for a mesh drop and 0 for other kinds of job.
  for (const GpuJob& job : state.pending_jobs) drops += std::holds_alternative<DropMeshJob>(job);
  return drops;
}

TEST(CharacterSkinDrops, StaleSkinsDropEveryRegisteredFrameOfTheirPose) {
  StreamState state;
  const uint32_t frames = characters::pose_animation(12).frames;
  // Leaves frames on both sides of the gap at frame 1, so a sweep that stopped at the first
  // missing key would be caught.
  ASSERT_GT(frames, 3u);
  // Frame 1 was never registered; frames past the pose's own are not looked at.
  std::vector<uint64_t> ids;
  for (uint32_t f = 0; f < frames; ++f) {
    if (f != 1) ids.push_back(add_resident_slot(state, skin_key(12, f, "/game/hat")));
  }
  // Frames count from 0, so this index is one past the pose's last frame. The slot must survive,
  // which shows the sweep goes by the pose table's frame count and not by matching keys.
  const uint64_t beyond = add_resident_slot(state, skin_key(12, frames, "/game/hat"));
  const uint64_t kept = add_resident_slot(state, skin_key(12, 0, "/game/coat"));
  // Both skins are recorded as baked in pose 12, but only the coat is handed over below, so the
  // hat is the stale one.
  state.character_assets.baked_skins = {{"/game/hat", 12}, {"/game/coat", 12}};

  const PartPoses parts[] = {{"/game/coat", pose_set({12})}};
  update_character_skins(state, parts);
  // Every frame but the skipped one, so frames - 1 drops, each with its own job.
  EXPECT_EQ(state.evictions, ids.size());
  EXPECT_EQ(drop_jobs(state), ids.size());
  for (uint64_t id : ids) {
    EXPECT_EQ(state.meshes[id].state, asset_dropped) << state.meshes[id].path;
    EXPECT_FALSE(state.meshes[id].wanted);
    EXPECT_EQ(state.meshes[id].bytes, 0u);
  }
  EXPECT_TRUE(state.meshes[beyond].wanted);
  EXPECT_TRUE(state.meshes[kept].wanted);
  EXPECT_EQ(state.character_assets.baked_skins, (std::set<std::pair<std::string, uint8_t>>{{"/game/coat", 12}}));
  // The coat was handed over with pose 12 only; pose 0 is wanted as well without being asked for.
  EXPECT_EQ(state.character_assets.wanted_skin_codes,
            (std::map<std::string, std::set<uint8_t>>{{"/game/coat", {0, 12}}}));

  // The same hand-over again changes nothing.
  state.pending_jobs.clear();
  update_character_skins(state, parts);
  EXPECT_TRUE(state.pending_jobs.empty());
  EXPECT_EQ(state.evictions, ids.size());
}

TEST(CharacterSkinDrops, ASkinStillWornInItsPoseKeepsItsMeshes) {
  StreamState state;
  const uint64_t id = add_resident_slot(state, skin_key(5, 0, "/game/hat"));
  // Pose 5 is still worn. Pose 0 is not in the set below but stays because it is wanted for any
  // worn part, and pose 7 is not recorded, since this call does not bake. So two entries remain.
  state.character_assets.baked_skins = {{"/game/hat", 5}, {"/game/hat", 0}};
  const PartPoses parts[] = {{"/game/hat", pose_set({5, 7})}};
  update_character_skins(state, parts);
  EXPECT_TRUE(state.meshes[id].wanted);
  EXPECT_EQ(state.evictions, 0u);
  EXPECT_EQ(state.character_assets.baked_skins.size(), 2u);
}

// Retargets are keyed by mesh path while parts are handed over by their own path, so the part
// definitions have to link the two before anything can be judged stale.
TEST(CharacterSkinDrops, HandRetargetsGoWithTheirSkins) {
  StreamState state;
  auto& store = state.character_assets;
  // The coat and the cape share one mesh; the hat has its own; the scarf's definition
  // has not arrived.
  store.part_definitions["/game/coat"] = {"/game/coat_mesh", {}, std::nullopt};
  store.part_definitions["/game/cape"] = {"/game/coat_mesh", {}, std::nullopt};
  store.part_definitions["/game/hat"] = {"/game/hat_mesh", {}, std::nullopt};
  const characters::HandRetarget some{characters::BoneTransform{}, std::nullopt};
  for (const characters::HandRetargetKey& key :
       std::vector<characters::HandRetargetKey>{{"/game/coat_mesh", 0, 0},
                                                {"/game/coat_mesh", 12, 4},
                                                {"/game/coat_mesh", 5, 2},
                                                {"/game/coat_mesh", 7, 0},
                                                {"/game/hat_mesh", 12, 0},
                                                {"/game/scarf_mesh", 12, 0}}) {
    store.hand_retargets[key] = some;
  }
  const PartPoses parts[] = {{"/game/coat", pose_set({12})}, {"/game/cape", pose_set({5})},
                             {"/game/scarf", pose_set({12})}};
  // The shared mesh keeps the poses of both wearers: 0 and 12 from the coat, 0 and 5 from the
  // cape. Its pose 7 goes, as does the hat, which nobody wears. The scarf is worn in pose 12, but
  // without a definition nothing ties it to its mesh, so that retarget goes too.
  update_character_skins(state, parts);
  std::set<characters::HandRetargetKey> kept;
  for (const auto& [key, value] : store.hand_retargets) kept.insert(key);
  EXPECT_EQ(kept, (std::set<characters::HandRetargetKey>{
                      {"/game/coat_mesh", 0, 0}, {"/game/coat_mesh", 12, 4}, {"/game/coat_mesh", 5, 2}}));
}

struct LoadedCharacter {
  import::SkeletalMeshData body, head;
  archive::Package skeleton, relaxed;
};

// Parsed on first use and kept until the program ends, so tests can share the result and pass the
// addresses of its packages without caring about lifetime.
const LoadedCharacter& loaded_character() {
  static const LoadedCharacter loaded = [] {
    LoadedCharacter c;
    c.body = *import::import_skeletal_mesh(
        parse_written(fixtures::skeletal_mesh_package("Game/Body", fixtures::character_body_mesh())));
    c.head = *import::import_skeletal_mesh(
        parse_written(fixtures::skeletal_mesh_package("Game/Head", fixtures::character_head_mesh())));
    c.skeleton = parse_written(fixtures::skeleton_package("Game/Skeleton", fixtures::player_skeleton()));
    for (const fixtures::CharacterAnimation& anim : fixtures::character_animations()) {
      // Picks only the animation of pose 0, the one pose the first rebuild test needs.
      if (anim.path == characters::pose_animation(0).path) {
        c.relaxed = parse_written(fixtures::anim_sequence_package("Game/Relaxed", anim.spec));
      }
    }
    return c;
  }();
  return loaded;
}

TEST(CharacterRebuild, WaitsForThePoseAnimationsThenRegistersEveryKey) {
  StreamState state;
  // No codes are asked for, yet pose 0 is baked below, so it belongs to every rebuild.
  set_pose_codes(state, pose_set({}));
  const LoadedCharacter& c = loaded_character();
  auto& store = state.character_assets;
  store.default_body = c.body;
  store.default_head = c.head;
  characters::add_player_animation_asset(store, characters::player_skeleton_path, &c.skeleton);
  // Body, head and skeleton are present but pose 0 has no animation yet. The rebuild must register
  // nothing, not even part of the character, and must not mark the store as assembled.
  rebuild_posed_characters(state);
  EXPECT_TRUE(state.meshes.empty());
  EXPECT_FALSE(store.assembled);

  characters::add_player_animation_asset(store, characters::pose_animation(0).path, &c.relaxed);
  rebuild_posed_characters(state);
  EXPECT_TRUE(store.assembled);
  for (std::string_view key : {"pose/0/0/body", "pose/0/0/head"}) {
    auto found = state.mesh_index.find(key);
    ASSERT_NE(found, state.mesh_index.end()) << key;
    EXPECT_TRUE(state.meshes[found->second].wanted);
    EXPECT_EQ(state.meshes[found->second].state, asset_resident);
  }
  // One job for the body and one for the head.
  EXPECT_EQ(state.pending_jobs.size(), 2u);

  // Pose codes already held rebuild nothing; a new code bakes its own keys.
  set_pose_codes(state, pose_set({0}));
  EXPECT_EQ(state.pending_jobs.size(), 2u);
}

// Every animation of the pose table, parsed once.
const std::vector<std::pair<std::string, archive::Package>>& all_animations() {
  static const auto animations = [] {
    std::vector<std::pair<std::string, archive::Package>> out;
    for (const fixtures::CharacterAnimation& anim : fixtures::character_animations()) {
      out.emplace_back(anim.path, parse_written(fixtures::anim_sequence_package("Game/Anim", anim.spec)));
    }
    return out;
  }();
  return animations;
}

TEST(CharacterRebuild, BakingKeepsToTheStepsVertexBudgetAndCarriesOnNextStep) {
  StreamState state;
  set_pose_codes(state, pose_set({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  const LoadedCharacter& c = loaded_character();
  auto& store = state.character_assets;
  store.default_body = c.body;
  store.default_head = c.head;
  characters::add_player_animation_asset(store, characters::player_skeleton_path, &c.skeleton);
  for (const auto& [path, package] : all_animations()) characters::add_player_animation_asset(store, path, &package);

  // What one unbounded bake of the same store gives.
  characters::CharacterAssetStore whole = store;
  std::set<std::string> want;
  uint64_t total = 0;
  for (const characters::PosedMesh& m : characters::assemble_cosmetic_character(whole)) {
    want.insert(m.key);
    // Positions are stored as three floats per vertex.
    total += m.mesh.positions.size() / 3;
  }
  // Guards the test itself: with a smaller fixture the bake could finish in the first step and the
  // checks for an unfinished one would mean nothing.
  ASSERT_GT(total, 2 * character_bake_vertices_per_step) << "the fixture bakes over more than two steps";

  // Reads the live index on each call and leaves out slots that are unwanted or not resident, so
  // it shows what is usable at that moment.
  auto registered = [&state] {
    std::set<std::string> keys;
    for (const auto& [key, id] : state.mesh_index) {
      if (state.meshes[id].wanted && state.meshes[id].state == asset_resident) keys.insert(key);
    }
    return keys;
  };
  rebuild_posed_characters(state);
  EXPECT_TRUE(store.bake_unfinished);
  EXPECT_FALSE(store.assembled);
  EXPECT_FALSE(lobby_characters_ready(state)) << "not before every pose is baked";
  EXPECT_LT(registered().size(), want.size());
  // A second bake in the same step waits for the next one.
  const size_t first = registered().size();
  // The budget belongs to the step, not to the call. Only continue_character_bake, used below,
  // moves on to a new one.
  rebuild_posed_characters(state);
  EXPECT_EQ(registered().size(), first);

  int steps = 1;
  while (store.bake_unfinished) {
    continue_character_bake(state);
    // The cap turns a bake that never finishes into a failure instead of an endless loop.
    ASSERT_LT(++steps, 1000);
  }
  // A lower bound from whole division: a total of 2.5 budgets demands at least 2 steps. Fewer
  // would mean some step baked more than its share.
  EXPECT_GE(uint64_t(steps), total / character_bake_vertices_per_step);
  EXPECT_TRUE(store.assembled);
  // Spreading the bake over steps may neither lose a key nor add one compared with baking all at
  // once.
  EXPECT_EQ(registered(), want);
  EXPECT_TRUE(lobby_characters_ready(state));
}

}  // namespace
}  // namespace tavorin::stream
