// The block-compressed mip chain of a 2048 x 2048 DXT1 texture whose whole chain sits
// in the bulk data file, as streaming takes every block-compressed texture, against
// memcpy of the same mips' bytes into fresh buffers. Each iteration times both and
// frees their results outside the timed parts; export_vs_memcpy is the chain's rate
// over memcpy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/package.hpp"
#include "fixtures/texture_writer.hpp"
#include "import/asset_cache.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

const archive::Package& texture_package() {
  static const archive::Package package = [] {
    fixtures::TextureSpec spec;
    spec.image = fixtures::pattern_image(2048, 2048, 11);
    spec.format = fixtures::TextureFormat::dxt1;
    spec.place = fixtures::MipPlace::bulk_file;
    auto files = fixtures::texture_package("Game/T_Bench_D", spec);
    return *archive::parse_package_summary(files.header, files.exports, files.bulk);
  }();
  return package;
}

void ImportTextureExport(benchmark::State& state) {
  const auto& package = texture_package();
  auto reference = import::import_texture_export(package, 4096, true);
  if (!reference || reference->mips.front().width != 2048) {
    state.SkipWithError("the texture does not import");
    return;
  }
  std::vector<std::vector<uint8_t>> sources;
  size_t bytes = 0;
  for (const auto& mip : reference->mips) {
    sources.push_back(mip.blocks);
    bytes += mip.blocks.size();
  }
  double export_seconds = 0;
  double copy_seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto texture = import::import_texture_export(package, 4096, true);
    benchmark::DoNotOptimize(texture);
    auto middle = Clock::now();
    // Fresh buffers left uninitialised, so the anchor writes each byte once.
    std::vector<std::unique_ptr<uint8_t[]>> copies;
    copies.reserve(sources.size());
    for (const auto& source : sources) {
      copies.emplace_back(new uint8_t[source.size()]);
      std::memcpy(copies.back().get(), source.data(), source.size());
    }
    benchmark::DoNotOptimize(copies.data());
    benchmark::ClobberMemory();
    auto end = Clock::now();
    export_seconds += std::chrono::duration<double>(middle - start).count();
    copy_seconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  const double mb = double(bytes) * double(state.iterations()) / 1e6;
  state.counters["mips"] = double(reference->mips.size());
  state.counters["mip_MB"] = double(bytes) / 1e6;
  state.counters["export_MB_per_s"] = mb / export_seconds;
  state.counters["memcpy_MB_per_s"] = mb / copy_seconds;
  state.counters["export_vs_memcpy"] = copy_seconds / export_seconds;
}
BENCHMARK(ImportTextureExport)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
