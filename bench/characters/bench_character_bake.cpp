// Baking one outfit: every frame of every pose of the default body and head, a held
// pickaxe and a skin part, as the streamer bakes them once the character assets have
// arrived.
//
// Measured against an anchor in the same run, turn about in every iteration: plain
// `skin_vertices` of the body mesh, repeated until it has skinned as many vertices as
// the bake produced. The bake also samples the animations, composes the bone poses and
// packs the meshes; it should stay within 4 times the anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "characters/character_assembly.hpp"
#include "characters/pose_table.hpp"
#include "characters/skinning.hpp"
#include "fixtures/character_writer.hpp"
#include "import/skeletal.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

archive::Package parsed(const fixtures::WrittenPackage& files) {
  return *archive::parse_package_summary(files.header, files.exports, files.bulk);
}

// The store as the streamer holds it once every character asset has arrived: nothing
// baked yet, every pose but the additive ones wanted.
characters::CharacterAssetStore loaded_store() {
  characters::CharacterAssetStore store;
  store.default_body = *import::import_skeletal_mesh(
      parsed(fixtures::skeletal_mesh_package("Game/Body", fixtures::character_body_mesh())));
  store.default_head = *import::import_skeletal_mesh(
      parsed(fixtures::skeletal_mesh_package("Game/Head", fixtures::character_head_mesh())));
  const archive::Package skeleton = parsed(fixtures::skeleton_package("Game/Skeleton", fixtures::player_skeleton()));
  characters::add_player_animation_asset(store, characters::player_skeleton_path, &skeleton);
  for (const fixtures::CharacterAnimation& anim : fixtures::character_animations()) {
    const archive::Package package = parsed(fixtures::anim_sequence_package("Game/Anim", anim.spec));
    characters::add_player_animation_asset(store, anim.path, &package);
  }
  store.held_meshes.emplace(std::string(characters::default_pickaxe_mesh), *store.default_head);
  store.part_meshes.emplace("/game/bench/hat_mesh", *store.default_head);
  store.part_definitions["/game/bench/hat"] = {"/game/bench/hat_mesh", {}, std::nullopt};
  return store;
}

void bake_outfit(benchmark::State& state) {
  const characters::CharacterAssetStore loaded = loaded_store();
  const import::SkeletalMeshData& body = *loaded.default_body;
  const auto reference = characters::bone_component_pose(body.bones, {});
  double work = 0, anchor = 0;
  size_t meshes = 0, vertices = 0;
  for (auto _ : state) {
    characters::CharacterAssetStore store = loaded;
    const auto start = Clock::now();
    std::vector<characters::PosedMesh> baked = characters::assemble_cosmetic_character(store);
    const auto middle = Clock::now();
    vertices = 0;
    for (const auto& posed : baked) vertices += posed.mesh.positions.size() / 3;
    meshes = baked.size();
    benchmark::DoNotOptimize(baked.data());
    const auto anchor_start = Clock::now();
    for (size_t skinned = 0; skinned < vertices; skinned += body.positions.size() / 3) {
      characters::SkinnedVertices plain = characters::skin_vertices(body, reference, reference);
      benchmark::DoNotOptimize(plain.positions.data());
    }
    const auto end = Clock::now();
    work += seconds(start, middle);
    anchor += seconds(anchor_start, end);
    state.SetIterationTime(seconds(start, middle));
  }
  const double n = double(state.iterations());
  state.counters["meshes"] = double(meshes);
  state.counters["vertices"] = double(vertices);
  state.counters["bake_ms"] = work / n * 1e3;
  state.counters["skin_ms"] = anchor / n * 1e3;
  state.counters["vs_skin"] = work / anchor;
}
BENCHMARK(bake_outfit)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\ntarget: bake_outfit vs_skin <= 4 (every pose of body, head, pickaxe and one part)\n");
  benchmark::Shutdown();
  return 0;
}
