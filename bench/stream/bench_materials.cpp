// Material resolution against its floor: resolving 2,000 material packages (instances
// with 6 to 12 parameters, base materials with vector parameter expressions) against
// reading every export's tagged properties of the same packages once. Allocations per
// package are counted for both.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include <unistd.h>

#include "allocation_count.hpp"
#include "archive/package.hpp"
#include "archive/properties.hpp"
#include "fixtures/material_writer.hpp"
#include "keeping_reporter.hpp"
#include "stream/materials.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::fixtures;

// Generates material packages in memory, parses their summaries once and keeps them for the whole
// run. Both benchmarks go through `per_package`, which passes over the full set in each iteration
// and charges the growth of a shared allocation counter to the packages. They differ just in the
// work done on a package, so the ratio printed by `main` compares equal input.
constexpr int package_count = 2000;

std::vector<archive::Package> make_packages() {
  std::vector<archive::Package> out;
  out.reserve(package_count);
  for (int i = 0; i < package_count; ++i) {
    const std::string n = std::to_string(i);
    WrittenPackage files;
    // Even numbers become instances and odd ones base materials, 1,000 of each, interleaved so
    // that a pass keeps switching between the two kinds.
    if (i % 2 == 0) {
      MaterialInstanceSpec spec;
      spec.parent = "/Game/Materials/M_Base_" + std::to_string(i % 17);
      const int parameters = 6 + i % 7;  // 6..12
      for (int p = 0; p < parameters; ++p) {
        // Kinds rotate with p, so 6 parameters give two of each kind and 12 give four. The
        // textures fall on p = 0, 3, 6 and 9, named Diffuse, Normal, Detail_6 and Detail_9.
        switch (p % 3) {
          case 0:
            spec.textures.push_back({p == 0 ? "Diffuse" : p == 3 ? "Normal" : "Detail_" + std::to_string(p),
                                     "/Game/Tex/T_" + n + "_" + std::to_string(p)});
            break;
          case 1:
            spec.vectors.push_back({p == 1 ? "Emissive Color" : "Tint_" + std::to_string(p), {0.5f, 0.25f, 1, 1}});
            break;
          default:
            spec.scalars.push_back({"Roughness_" + std::to_string(p), 0.5f});
        }
      }
      spec.blend_mode = "BLEND_Masked";
      files = material_instance_package(spec, "MI_" + n).write("Materials/MI_" + n);
    } else {
      BaseMaterialSpec spec;
      // Among the odd numbers, multiples of 3 are translucent: 3, 9 and 15 are, while 1, 5 and 7
      // are opaque.
      spec.blend_mode = i % 3 ? "BLEND_Opaque" : "BLEND_Translucent";
      spec.shading_model = "MSM_DefaultLit";
      spec.textures = {"/Game/Tex/T_" + n + "_N", "/Game/Tex/T_" + n + "_D", "/Game/Tex/T_" + n + "_D_M"};
      // Refers by name to the second of the three expressions below, Paint; going by position and
      // taking the first would yield Glow Color.
      spec.base_color_expression = "MaterialExpressionVectorParameter_1";
      spec.vector_parameters = {{"MaterialExpressionVectorParameter_0", "Glow Color", {1, 1, 1, 1}},
                                {"MaterialExpressionVectorParameter_1", "Paint", {0.5f, 0.5f, 0.5f, 1}},
                                {"MaterialExpressionVectorParameter_2", "Edge", {0, 0, 0, 1}}};
      files = base_material_package(spec, "M_" + n).write("Materials/M_" + n);
    }
    auto package = archive::parse_package_summary(files.header, files.exports, files.bulk);
    // A package that fails to parse ends the run, because the per-package figures divide by the
    // fixed `package_count` and would be off with a shorter list.
    if (!package) std::abort();
    out.push_back(std::move(*package));
  }
  return out;
}

const std::vector<archive::Package>& packages() {
  static const std::vector<archive::Package> made = make_packages();
  return made;
}

// Runs `work` on every package per iteration, counting allocations per package.
template <class Work>
void per_package(benchmark::State& state, Work work) {
  const auto& all = packages();
  uint64_t allocations = 0;
  for (auto _ : state) {
    // The difference between two readings is what the pass allocated. Relaxed order is enough, as
    // just the number matters and no other memory is synchronised through it.
    const uint64_t before = allocation_count.load(std::memory_order_relaxed);
    size_t seen = 0;
    // The sum gives each result a use, so that the compiler cannot drop the work as dead code.
    for (const auto& package : all) seen += work(package);
    allocations += allocation_count.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(seen);
  }
  // For example, 60,000 allocations over 10 iterations of 2,000 packages come to 3 per package.
  state.counters["allocs_per_package"] = double(allocations) / (double(state.iterations()) * package_count);
}

void BM_ReadPropertiesFloor(benchmark::State& state) {
  per_package(state, [](const archive::Package& package) {
    size_t seen = 0;
    for (const auto& entry : package.exports) {
      auto block = archive::parse_property_block(package, archive::export_data(package, entry));
      // An export whose block does not parse adds nothing to the sum, but the attempt is still
      // timed.
      if (block) seen += block->properties.size();
    }
    return seen;
  });
}
BENCHMARK(BM_ReadPropertiesFloor)->Unit(benchmark::kMillisecond);

void BM_ResolveMaterials(benchmark::State& state) {
  per_package(state, [](const archive::Package& package) {
    auto record = stream::resolve_section_material(package);
    // A material without a diffuse texture returns 0 yet has been resolved in full, so its cost is
    // counted all the same.
    return record && record->diffuse ? record->diffuse->size() : size_t(0);
  });
}
BENCHMARK(BM_ResolveMaterials)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Writing and parsing the packages happens here, before any benchmark starts, so neither is
  // charged with it.
  packages();
  benchmark::Initialize(&argc, argv);
  bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ncores: %u (online %ld); figures are noisy on a shared machine\n", std::thread::hardware_concurrency(),
              sysconf(_SC_NPROCESSORS_ONLN));
  const auto floor = reporter.seconds("BM_ReadPropertiesFloor");
  const auto resolve = reporter.seconds("BM_ResolveMaterials");
  if (floor && resolve) {
    std::printf("resolving %d material packages: %.2f ms; reading their properties once: %.2f ms; ratio %.2f "
                "(target <= 2)\n",
                package_count, *resolve * 1e3, *floor * 1e3, *resolve / *floor);
  }
  benchmark::Shutdown();
  return 0;
}
