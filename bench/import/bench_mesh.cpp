// Static mesh import of a 200,000-vertex mesh (half-float UVs, 32-bit indices) against
// memcpy of the same export bytes into a buffer made beforehand. Each iteration times
// both; import_vs_memcpy is the import's rate over memcpy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "archive/package.hpp"
#include "fixtures/mesh_writer.hpp"
#include "import/mesh.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

const archive::Package& mesh_package() {
  static const archive::Package package = [] {
    auto spec = fixtures::grid_mesh(447, 100000);  // 448 x 448 = 200,704 vertices
    auto files = fixtures::static_mesh_package("Game/SM_Bench", spec);
    return *archive::parse_package_summary(files.header, files.exports, files.bulk);
  }();
  return package;
}

void ImportStaticMesh(benchmark::State& state) {
  const auto& package = mesh_package();
  const auto data = archive::export_data(package, package.exports[0]);
  std::vector<uint8_t> copy(data.size());
  std::memcpy(copy.data(), data.data(), data.size());  // touch the pages once
  double import_seconds = 0;
  double copy_seconds = 0;
  size_t vertices = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto mesh = import::import_static_mesh(package);
    benchmark::DoNotOptimize(mesh);
    auto middle = Clock::now();
    std::memcpy(copy.data(), data.data(), data.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    auto end = Clock::now();
    if (!mesh) {
      state.SkipWithError("the mesh does not import");
      return;
    }
    vertices = mesh->positions.size() / 3;
    // The result is freed outside the timed part.
    import_seconds += std::chrono::duration<double>(middle - start).count();
    copy_seconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  const double mb = double(data.size()) * double(state.iterations()) / 1e6;
  state.counters["vertices"] = double(vertices);
  state.counters["export_MB"] = double(data.size()) / 1e6;
  state.counters["import_MB_per_s"] = mb / import_seconds;
  state.counters["memcpy_MB_per_s"] = mb / copy_seconds;
  state.counters["import_vs_memcpy"] = copy_seconds / import_seconds;
}
BENCHMARK(ImportStaticMesh)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
