// Streaming the lobby sequence: the figures' assets wanted once the lobby map is read
// and stored as they arrive (also when the characters share them), and every frame the
// figures baked, uploaded (the newest pose only) and drawn where the sequence puts them.

#include "stream/lobby_sequence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "../import/parse_written.hpp"
#include "base/text.hpp"
#include "characters/sequence_playback.hpp"
#include "fixtures/character_writer.hpp"
#include "fixtures/lobby_writer.hpp"
#include "fixtures/sequence_writer.hpp"
#include "fixtures/skeletal_writer.hpp"
#include "import/skeletal.hpp"
#include "non_finite.hpp"
#include "stream/apply.hpp"
#include "stream/texture_keys.hpp"
#include "streamer_setup.hpp"

namespace tavorin::stream {
namespace {

using characters::LobbySequence;
using characters::LobbySequenceActor;
using import::testing::parse_written;

// The paths are in lower case because they serve directly as lookup keys: the mesh and the jog are
// stored in the sequence under them, and a mesh's slot names must equal the material path exactly.
// The jog path must also match one of the fixture character animations, since that comparison is
// how the jog is found below.
constexpr std::string_view figure_mesh = "/game/figures/sk_figure";
constexpr std::string_view figure_material = "/game/figures/mi_figure";
constexpr std::string_view figure_texture = "/game/figures/t_figure";
constexpr std::string_view figure_jog = "/game/animation/game/mainplayer/locomotion/medium/male/jog/noweapon/m_jog_nowep_n_core";

// The sample build's figure assets, parsed and imported once.
struct FigurePackages {
  // If no fixture animation carries the jog's path, jog stays a default-constructed package.
  archive::Package mesh, skeleton, jog;
  import::SkeletalMeshData imported_mesh;
};
// Built on the first call and shared by the tests after that, so it is handed out const. A test
// that needs other slot names copies imported_mesh and changes the copy.
const FigurePackages& figure_packages() {
  static const FigurePackages packages = [] {
    FigurePackages p;
    p.mesh = parse_written(fixtures::skeletal_mesh_package("Game/Figures/SK_Figure", fixtures::lobby_figure_mesh()));
    p.skeleton = parse_written(fixtures::skeleton_package("Game/Skeleton", fixtures::player_skeleton()));
    for (const fixtures::CharacterAnimation& animation : fixtures::character_animations()) {
      if (animation.path == figure_jog) p.jog = parse_written(fixtures::anim_sequence_package("Game/Jog", animation.spec));
    }
    p.imported_mesh = *import::import_skeletal_mesh(p.mesh);
    return p;
  }();
  return packages;
}

// A figure standing at `at` (a second point at 10 s moves it along x), jogging from 0 s.
LobbySequenceActor jogging_figure(std::string name, characters::SequenceVector at, std::string mesh = std::string(figure_mesh)) {
  LobbySequenceActor actor;
  // The key is built while name still holds its text; the next line moves it away, so the two
  // cannot swap. The baked mesh is later found in mesh_index under this key.
  actor.key = "lobby-sequence/" + name;
  actor.name = std::move(name);
  actor.mesh = std::move(mesh);
  actor.material = std::string(figure_material);
  // This is 10 units of x per second: a figure starting at x = 5 is at 15 after 1 s, and one
  // starting at 0 is at 50 after 5 s. The other two coordinates stay put.
  actor.position = {{"CIM_Linear", 0, at}, {"CIM_Linear", 10, {at[0] + 100, at[1], at[2]}}};
  actor.animation = {{std::string(figure_jog), 0, 1, 0, 0, true, false}};
  return actor;
}

// A streamer holding a 20-second sequence of the figures with every asset stored, and
// the figure material ready to draw.
StreamState figure_streamer(std::vector<LobbySequenceActor> actors) {
  StreamState state;
  LobbySequence sequence;
  // Longer than the 10 s the position points cover, and the period at which time wraps: 25 s is
  // shown as 5 s.
  sequence.length = 20;
  sequence.actors = std::move(actors);
  // The assets go in while the sequence is still a local. Further down it is moved into the state,
  // and from then on it is reached through state.lobby_sequence.
  characters::store_animation_package(sequence, characters::player_skeleton_path, figure_packages().skeleton);
  characters::store_animation_package(sequence, figure_jog, figure_packages().jog);
  import::SkeletalMeshData mesh = figure_packages().imported_mesh;
  // Materials are looked up by slot name, so each slot has to carry the path under which the
  // resolved material is entered below.
  for (std::string& slot : mesh.slot_names) slot = std::string(figure_material);
  characters::store_sequence_asset(sequence, figure_mesh, mesh);
  state.lobby_sequence = std::move(sequence);
  ResolvedMaterial material = testing::textured(std::string(figure_texture));
  state.resolved_materials.emplace(std::string(figure_material), material);
  // The texture is registered under the key made from the whole resolved material, not under the
  // texture's path, so the material has to be complete before its key is taken.
  testing::add_texture(state, *material_key(material), 4096, 0);
  return state;
}

// Instances lie packed in one buffer, mesh_instance_floats apart, and i must be below
// instance_count(). The reference points into the list's own storage, so it must not outlive the
// list.
const MeshInstance& instance_at(const DrawList& list, size_t i) {
  return *reinterpret_cast<const MeshInstance*>(list.instances.data() + i * mesh_instance_floats);
}

// The queue mixes job types; get_if gives null for those that are not mesh uploads, which keeps
// them out of the count.
size_t uploads_of(const StreamState& state, uint64_t mesh_id) {
  return size_t(std::count_if(state.pending_jobs.begin(), state.pending_jobs.end(), [&](const GpuJob& job) {
    const auto* upload = std::get_if<UploadMeshJob>(&job);
    return upload && uint64_t(upload->mesh_id) == mesh_id;
  }));
}

TEST(LobbySequenceStep, DrawsEachVisibleFigureWhereTheSequencePutsItInTheLobby) {
  StreamState state = figure_streamer({jogging_figure("a", {100, 200, 50}), jogging_figure("b", {-40, 0, 0})});
  // Only the second figure is turned, a quarter turn given in degrees in the third component. Its
  // x axis should then point along y, while the first figure keeps the axis (1, 0, 0).
  state.lobby_sequence->actors[1].rotation = {{"CIM_Linear", 0, {0, 0, 90}}};
  // The 12 is the index the first instance gets in the shared instance buffer, so the batches
  // below start at 12 and 13 while the list's own instances still count from 0.
  const DrawList list = step_lobby_sequence(state, 0, 12);
  ASSERT_EQ(list.instance_count(), 2u);
  const MeshInstance& a = instance_at(list, 0);
  // The lobby lies 300000 along y from the sequence's origin: y = 200 becomes 300200, and the
  // second figure's 0 becomes 300000. x and z pass through unchanged.
  EXPECT_EQ(a.at, (std::array<float, 3>{100, 300200, 50}));
  EXPECT_EQ(a.ax, (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(a.tint, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(a.material_time_offset, 0);
  const MeshInstance& b = instance_at(list, 1);
  EXPECT_EQ(b.at, (std::array<float, 3>{-40, 300000, 0}));
  // Compared with a tolerance because the sine of 90 degrees goes through rounded floating-point
  // angles.
  EXPECT_NEAR(b.ax[1], 1, 1e-6f);
  // Each figure's batches draw its own baked mesh over its own instance.
  const uint64_t a_id = state.mesh_index.at("lobby-sequence/a");
  const uint64_t b_id = state.mesh_index.at("lobby-sequence/b");
  ASSERT_FALSE(list.batches.empty());
  for (const DrawBatch& batch : list.batches) {
    EXPECT_EQ(batch.instance_count, 1u);
    EXPECT_EQ(batch.first_instance, uint64_t(batch.mesh_id) == a_id ? 12u : 13u);
    EXPECT_TRUE(uint64_t(batch.mesh_id) == a_id || uint64_t(batch.mesh_id) == b_id);
  }
  // The baked mesh counts as resident at once, although its upload is still waiting in
  // pending_jobs. Drawing in the same step depends on that.
  EXPECT_TRUE(state.meshes[a_id].wanted);
  EXPECT_EQ(state.meshes[a_id].state, asset_resident);
  EXPECT_EQ(uploads_of(state, a_id), 1u);
}

TEST(LobbySequenceStep, TheSequenceLoopsAndANegativeTimeCountsAsZero) {
  StreamState state = figure_streamer({jogging_figure("a", {0, 0, 0})});
  // One streamer serves all the calls, so equal results also show that the steps taken earlier
  // leave no trace in where the figure stands.
  auto places = [&](float time) {
    const DrawList list = step_lobby_sequence(state, time, 0);
    EXPECT_EQ(list.instance_count(), 1u);
    return list.instances;
  };
  EXPECT_EQ(places(5), places(25));
  EXPECT_EQ(places(-3), places(0));
  // Guards the two checks above, which would also hold if time were ignored altogether.
  EXPECT_NE(places(5), places(0));
  // 25 s wraps to 5 s, halfway between the points at 0 s and 10 s, so x is 50. The temporary list
  // lives until the end of the expression that reads it.
  EXPECT_FLOAT_EQ(instance_at(step_lobby_sequence(state, 25, 0), 0).at[0], 50);
}

TEST(LobbySequenceStep, OnlyTheNewestPoseOfAFigureWaitsForUpload) {
  StreamState state = figure_streamer({jogging_figure("a", {0, 0, 0})});
  // Unrelated jobs are queued on both sides of the upload to show that replacing it removes
  // nothing else and keeps their order.
  state.pending_jobs.push_back(DropMaterialJob{7});
  step_lobby_sequence(state, 0, 0);
  const uint64_t id = state.mesh_index.at("lobby-sequence/a");
  state.pending_jobs.push_back(DropMeshJob{99});
  // The same frame of the jog bakes nothing new; the next frame replaces the upload.
  step_lobby_sequence(state, 0.01f, 0);
  EXPECT_EQ(uploads_of(state, id), 1u);
  // Taken as a copy, because the next step removes the job it comes from. The upload sits at index
  // 1, between the two drop jobs.
  const auto before = std::get<UploadMeshJob>(state.pending_jobs[1]).vertex_bytes;
  step_lobby_sequence(state, 0.05f, 0);
  // The old upload is taken out and the new one goes to the end: material drop, upload, mesh drop
  // becomes material drop, mesh drop, upload. The count therefore stays at three.
  ASSERT_EQ(state.pending_jobs.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<DropMaterialJob>(state.pending_jobs[0]));
  EXPECT_TRUE(std::holds_alternative<DropMeshJob>(state.pending_jobs[1]));
  ASSERT_TRUE(std::holds_alternative<UploadMeshJob>(state.pending_jobs[2]));
  EXPECT_NE(std::get<UploadMeshJob>(state.pending_jobs[2]).vertex_bytes, before);
}

TEST(LobbySequenceStep, AFigureThatCannotBeDrawnYetShiftsNoOtherInstance) {
  // The first figure's mesh never arrived; the second wears a material still loading;
  // the third draws, as the first instance.
  StreamState state = figure_streamer({jogging_figure("a", {0, 0, 0}, "/game/figures/missing"),
                                       jogging_figure("b", {0, 0, 0}, "/game/figures/sk_loading"),
                                       jogging_figure("c", {5, 0, 0})});
  import::SkeletalMeshData loading = figure_packages().imported_mesh;
  // This mesh gets its own material path, so the second figure can be held back without touching
  // the material the third one wears.
  for (std::string& slot : loading.slot_names) slot = "/game/figures/mi_loading";
  characters::store_sequence_asset(*state.lobby_sequence, "/game/figures/sk_loading", loading);
  ResolvedMaterial material = testing::textured("/game/figures/t_loading");
  state.resolved_materials.emplace("/game/figures/mi_loading", material);
  // The key is known but its texture is only requested, which is what keeps the second figure from
  // being drawn.
  testing::add_texture(state, *material_key(material), 0, 0, asset_requested);

  const DrawList list = step_lobby_sequence(state, 1, 4);
  // Without a stored mesh there is nothing to bake, so no entry is made. The second figure does
  // get one: baking does not wait for the material, only drawing does.
  EXPECT_FALSE(state.mesh_index.contains("lobby-sequence/a"));
  EXPECT_TRUE(state.mesh_index.contains("lobby-sequence/b"));
  ASSERT_EQ(list.instance_count(), 1u);
  // The third figure starts at x = 5 and moves 10 in the first second. Its place in the list is 0
  // and its batches start at 4, the index passed in, not at 6 as they would if the two undrawn
  // figures had kept their places.
  EXPECT_FLOAT_EQ(instance_at(list, 0).at[0], 15);
  for (const DrawBatch& batch : list.batches) EXPECT_EQ(batch.first_instance, 4u);
}

TEST(LobbySequenceStep, NothingIsDrawnWithoutASequenceOrAFiniteTime) {
  StreamState empty;
  EXPECT_TRUE(step_lobby_sequence(empty, 1, 0).instances.empty());
  StreamState state = figure_streamer({jogging_figure("a", {0, 0, 0})});
  for (float time : {tavorin::testing::nan, tavorin::testing::inf}) {
    const DrawList list = step_lobby_sequence(state, time, 0);
    EXPECT_TRUE(list.instances.empty());
    EXPECT_TRUE(list.batches.empty());
  }
  // A time that is not finite must stop the step before anything is baked, so no upload is queued.
  // The next line shows that the same state still draws once the time is usable.
  EXPECT_TRUE(state.pending_jobs.empty());
  EXPECT_EQ(step_lobby_sequence(state, 1, 0).instance_count(), 1u);
}

TEST(LobbySequenceAssets, TheSequenceWantsItsMeshesAndListsItsAnimationsOnce) {
  StreamState state;
  // With no sequence in the state the call must do nothing, since it may come before the lobby map
  // has been read.
  want_lobby_sequence_assets(state);
  EXPECT_TRUE(state.meshes.empty());
  LobbySequence sequence;
  // Two figures share one mesh and the third has another, so three actors give two mesh entries.
  sequence.actors = {jogging_figure("a", {0, 0, 0}), jogging_figure("b", {0, 0, 0}),
                     jogging_figure("c", {0, 0, 0}, "/game/figures/other")};
  sequence.asset_paths = {std::string(figure_jog), "/game/anims/idle"};
  state.lobby_sequence = std::move(sequence);
  // This animation is already listed and resident. It must be neither added again nor set back to
  // not loaded.
  state.wanted_assets.push_back({"/game/anims/idle", asset_resident});
  want_lobby_sequence_assets(state);
  // The second call checks that wanting is repeatable: the counts below must not grow.
  want_lobby_sequence_assets(state);
  EXPECT_TRUE(state.meshes.at(state.mesh_index.at(std::string(figure_mesh))).wanted);
  EXPECT_TRUE(state.meshes.at(state.mesh_index.at("/game/figures/other")).wanted);
  EXPECT_EQ(state.meshes.size(), 2u);
  ASSERT_EQ(state.wanted_assets.size(), 2u);
  // The jog is the one path that was missing, so it is appended behind the existing entry and
  // starts out not loaded.
  EXPECT_EQ(state.wanted_assets[1].path, figure_jog);
  EXPECT_EQ(state.wanted_assets[1].state, asset_not_loaded);
}

// The kind decides how apply_loaded_package reads the package, and the path decides where the
// result is stored.
archive::LoadRequest sequence_request(std::string_view path, uint8_t kind) {
  return archive::LoadRequest{std::string(path), 0, 0, kind};
}

TEST(LobbySequenceAssets, TheLobbyMapsFiguresArriveAndStandReadyToBake) {
  StreamState state = testing::bare_streamer(uint64_t(1) << 30, 20000);
  want_mesh(state, characters::default_body_mesh_path);
  const archive::Package map = parse_written(fixtures::lobby_content().map);
  // The map has to come first: reading it creates the sequence into which the mesh and the
  // animations are stored afterwards.
  apply_loaded_package(state, sequence_request(lowercase_ascii(fixtures::lobby_map_object_path), archive::load_map), &map);
  ASSERT_TRUE(state.lobby_sequence);
  ASSERT_EQ(state.lobby_sequence->actors.size(), 3u);
  const std::string mesh = lowercase_ascii(fixtures::lobby_figure_mesh_path);
  ASSERT_TRUE(state.mesh_index.contains(mesh));
  EXPECT_TRUE(state.meshes[state.mesh_index.at(mesh)].wanted);
  // Its three animations are player animations too: the characters listed them already.
  for (const std::string& path : state.lobby_sequence->asset_paths) {
    // Exactly one entry per path: zero would mean the asset is never asked for, two that it is
    // listed twice.
    EXPECT_EQ(std::count_if(state.wanted_assets.begin(), state.wanted_assets.end(),
                            [&](const WantedAsset& asset) { return asset.path == path; }),
              1)
        << path;
  }

  // The figure mesh is kept by the sequence and wears the figures' material.
  const archive::Package figure = parse_written(fixtures::skeletal_mesh_package("Game/Ghoul", fixtures::lobby_figure_mesh()));
  apply_loaded_package(state, sequence_request(mesh, archive::load_mesh), &figure);
  ASSERT_TRUE(state.lobby_sequence->meshes.contains(mesh));
  // The slot names written in the mesh package are replaced as the mesh is stored, so the figures
  // draw with the material the sequence gives them.
  for (const std::string& slot : state.lobby_sequence->meshes.at(mesh).slot_names) {
    EXPECT_EQ(slot, lowercase_ascii(fixtures::lobby_figure_material_path));
  }
  EXPECT_EQ(state.meshes[state.mesh_index.at(mesh)].state, asset_resident);

  // The jog serves both: the characters' pose animations and the figures.
  apply_loaded_package(state, sequence_request(figure_jog, archive::load_animation), &figure_packages().jog);
  EXPECT_TRUE(state.lobby_sequence->animations.contains(std::string(figure_jog)));
  ASSERT_TRUE(state.character_assets.animations.contains(std::string(figure_jog)));
  // The entry is an optional, so finding the path is not enough; it must also hold a value.
  EXPECT_TRUE(state.character_assets.animations.at(std::string(figure_jog)).has_value());
  EXPECT_TRUE(state.lobby_sequence->asset_paths.contains(std::string(characters::player_skeleton_path)));

  // The player skeleton arrives for the characters; the figures pose with it.
  apply_loaded_package(state, sequence_request(characters::player_skeleton_path, archive::load_animation),
                       &figure_packages().skeleton);
  // The skeleton goes to the character assets, which is why they are passed to the bake below.
  EXPECT_TRUE(state.character_assets.skeleton_bones.has_value());
  const std::vector<characters::BakedSequencePose> baked =
      characters::bake_lobby_sequence_poses(*state.lobby_sequence, 0.5f, &state.character_assets);
  ASSERT_EQ(baked.size(), 2u);  // the walker and the lurker jog; the dancer's idle has not arrived
  EXPECT_EQ(baked[0].key, "lobby-sequence/ghoul_walker");
  EXPECT_EQ(baked[1].key, "lobby-sequence/ghoul_lurker");
}

TEST(LobbySequenceAssets, AnAnimationOnlyTheSequenceNamesStaysWithTheSequence) {
  StreamState state;
  LobbySequence sequence;
  // No character lists this path, so the loaded animation has a single owner. In the test above
  // the jog had two, and one load had to reach both.
  sequence.asset_paths = {"/game/anims/ghoul_shamble"};
  state.lobby_sequence = std::move(sequence);
  apply_loaded_package(state, sequence_request("/game/anims/ghoul_shamble", archive::load_animation),
                       &figure_packages().jog);
  EXPECT_TRUE(state.lobby_sequence->animations.contains("/game/anims/ghoul_shamble"));
  EXPECT_TRUE(state.character_assets.animations.empty());
}

}  // namespace
}  // namespace tavorin::stream
