// Static mesh import of a 200,000-vertex mesh (half-float UVs, 32-bit indices) against
// memcpy of the same export bytes into a buffer made beforehand. Each iteration times
// both; import_vs_memcpy is the import's rate over memcpy's.
#include <benchmark/benchmark.h>

#include "against_memcpy.hpp"
#include "archive/package.hpp"
#include "fixtures/mesh_writer.hpp"
#include "import/mesh.hpp"

namespace {

using namespace tavorin;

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
  size_t vertices = 0;
  auto times = bench::time_against_memcpy(
      state, data.size(),
      [&] {
        auto mesh = import::import_static_mesh(package);
        if (mesh) vertices = mesh->positions.size() / 3;
        return mesh;
      },
      "the mesh does not import");
  state.counters["vertices"] = double(vertices);
  state.counters["export_MB"] = double(data.size()) / 1e6;
  bench::report_rates(state, data.size(), times, "import_MB_per_s");
}
BENCHMARK(ImportStaticMesh)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
