// The colour mip chain of a 2048 x 2048 image against copying the image's bytes once
// (16 MiB, measured in the same run). Target: the chain within 16 x the copy.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "fixtures/texture_writer.hpp"
#include "keeping_reporter.hpp"
#include "stream/mip_chain.hpp"

namespace {

using namespace tavorin;

constexpr uint32_t side = 2048;

const std::vector<uint8_t>& image() {
  static const std::vector<uint8_t> pixels = fixtures::pattern_image(side, side, 7).pixels;
  return pixels;
}

void BM_CopyImage(benchmark::State& state) {
  const auto& source = image();
  std::vector<uint8_t> destination(source.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), source.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_CopyImage)->Unit(benchmark::kMillisecond);

void BM_BuildMipChain(benchmark::State& state) {
  // The chain takes the image over as its level 0; each round hands it back for the
  // next, so no copy is measured.
  std::vector<uint8_t> pixels = image();
  for (auto _ : state) {
    auto chain = stream::build_mip_chain(side, side, std::move(pixels));
    benchmark::DoNotOptimize(chain.back().bytes.data());
    pixels = std::move(chain[0].bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image().size()));
}
BENCHMARK(BM_BuildMipChain)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  image();
  benchmark::Initialize(&argc, argv);
  tavorin::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double copy = reporter.seconds("BM_CopyImage").value_or(0);
  const double chain = reporter.seconds("BM_BuildMipChain").value_or(0);
  if (copy > 0 && chain > 0) {
    std::printf("mip chain of %u x %u: %.2f ms; copying its 16 MiB: %.2f ms; ratio %.2f (target <= 16)\n", side, side,
                chain * 1e3, copy * 1e3, chain / copy);
  }
  benchmark::Shutdown();
  return 0;
}
