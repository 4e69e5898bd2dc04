// The import of a foliage sub-level of 3,000 instances that foundations place 100 times
// (the anchor) and 200 times: it is replayed once per placement. per_placement_ratio is
// the cost of one placement in the long replay over its cost in the short one: it stays
// near 1 (at most 1.5) while the records grow linearly in placements. (Both replays hold
// far more records than the caches do; a short replay that fits them would be quicker
// per placement for that reason alone.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "archive/package.hpp"
#include "fixtures/world_writer.hpp"
#include "import/cache_import.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

const archive::Package& foliage_level() {
  static const archive::Package package = [] {
    fixtures::WorldSpec world;
    fixtures::FoliageSpec foliage{.mesh = "/Game/Foliage/SM_Grass"};
    for (int i = 0; i < 3000; ++i) {
      foliage.instances.push_back(fixtures::instance_matrix(float(i % 360), 1, {float(i % 60), float(i / 60), 0}));
    }
    world.foliage = {foliage};
    auto files = fixtures::world_package(world).write("Game/Sub/Meadow", true);
    return *archive::parse_package_summary(files.header, files.exports, files.bulk);
  }();
  return package;
}

// Seconds for the import of the level placed at `placements` places, as foundations
// place it.
double replay_seconds(size_t placements) {
  import::AssetCache cache;
  auto& places = cache.world_placements["/game/sub/meadow"];
  for (size_t i = 0; i < placements; ++i) places.emplace_back().set_translation({float(i) * 1000, 0, 0});
  const auto start = Clock::now();
  import::import_package_into_cache(cache, "/Game/Sub/Meadow", &foliage_level());
  benchmark::DoNotOptimize(cache.level_objects.data());
  if (cache.level_objects.size() != placements * 3000) std::abort();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void ReplaySubLevel(benchmark::State& state) {
  constexpr size_t few = 100;
  constexpr size_t many = 200;
  double few_seconds = 0;
  double many_seconds = 0;
  for (auto _ : state) {
    few_seconds += replay_seconds(few);
    const double seconds = replay_seconds(many);
    many_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = double(state.iterations());
  state.counters["ms_per_placement_100"] = 1e3 * few_seconds / n / few;
  state.counters["ms_per_placement_200"] = 1e3 * many_seconds / n / many;
  state.counters["per_placement_ratio"] = (many_seconds / many) / (few_seconds / few);
}
BENCHMARK(ReplaySubLevel)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
