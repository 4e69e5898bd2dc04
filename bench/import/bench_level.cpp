// Level import of the large synthetic island's densest level (the one with the most
// export bytes: thousands of actors and foliage instances) against memcpy of the same
// export bytes into a buffer made beforehand. Each iteration times both;
// import_vs_memcpy is the import's rate over memcpy's and must stay above 1/64
// (0.0156). import_ms is what one import costs the engine thread inside a streaming
// drive.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "archive/package.hpp"
#include "fixtures/island_writer.hpp"
#include "import/levels.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

struct DenseLevel {
  archive::Package package;
  std::string path;
  size_t placements = 0;  // of the whole island
  size_t meshes = 0;
};

const DenseLevel& dense_level() {
  static const DenseLevel level = [] {
    auto island = fixtures::island_build({.seed = 1, .size = fixtures::IslandSize::large});
    const fixtures::IslandPackage* densest = nullptr;
    for (const auto& p : island.packages) {
      if (p.chunk == 0 && (!densest || p.files.exports.size() > densest->files.exports.size())) densest = &p;
    }
    const auto& files = densest->files;
    return DenseLevel{*archive::parse_package_summary(files.header, files.exports, files.bulk), densest->path,
                      island.manifest.placements.size(), island.manifest.meshes_placed};
  }();
  return level;
}

void ImportDensestLevel(benchmark::State& state) {
  const auto& level = dense_level();
  const auto& bytes = level.package.export_bytes;
  std::vector<uint8_t> copy(bytes.size());
  std::memcpy(copy.data(), bytes.data(), bytes.size());  // touch the pages once
  double import_seconds = 0;
  double copy_seconds = 0;
  size_t records = 0;
  for (auto _ : state) {
    import::AssetCache cache;
    auto start = Clock::now();
    import::import_world(cache, level.path, level.package);
    benchmark::DoNotOptimize(cache.level_objects.data());
    auto middle = Clock::now();
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    auto end = Clock::now();
    records = cache.level_objects.size();
    // The records are freed outside the timed part.
    import_seconds += std::chrono::duration<double>(middle - start).count();
    copy_seconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  const double mb = double(bytes.size()) * double(state.iterations()) / 1e6;
  state.SetLabel(level.path);
  state.counters["island_placements"] = double(level.placements);
  state.counters["island_meshes"] = double(level.meshes);
  state.counters["records"] = double(records);
  state.counters["export_MB"] = double(bytes.size()) / 1e6;
  state.counters["import_ms"] = 1e3 * import_seconds / double(state.iterations());
  state.counters["import_MB_per_s"] = mb / import_seconds;
  state.counters["memcpy_MB_per_s"] = mb / copy_seconds;
  state.counters["import_vs_memcpy"] = copy_seconds / import_seconds;
  if (level.placements < 50000 || level.meshes < 4000) state.SkipWithError("the large island is too small");
}
BENCHMARK(ImportDensestLevel)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
