// DXT1 and DXT5 decoding of a 2048 x 2048 texture against libsquish's DecompressImage
// on the same blocks, both on one thread. Each iteration times both, so the ratio is
// measured under the same load; it reports both rates and ours_vs_libsquish (above 1:
// ours is faster).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <squish.h>

#include <chrono>
#include <vector>

#include "fixtures/texture_writer.hpp"
#include "import/texture.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

// A multiple of 4, so the 4 x 4 blocks cover the image exactly. One decode writes 2048 x 2048 x 4
// = 16,777,216 bytes.
constexpr uint32_t side = 2048;

// The first call encodes both formats, whichever is asked for; later calls reuse them. The statics
// live until exit, so the returned reference stays valid, and the encoding falls outside the timed
// loop.
const std::vector<uint8_t>& blocks_of(fixtures::TextureFormat format) {
  static const auto image = fixtures::pattern_image(side, side, 17);
  static const auto dxt1 = fixtures::encode_pixels(image, fixtures::TextureFormat::dxt1);
  static const auto dxt5 = fixtures::encode_pixels(image, fixtures::TextureFormat::dxt5);
  return format == fixtures::TextureFormat::dxt1 ? dxt1 : dxt5;
}

void decode_against_libsquish(benchmark::State& state, fixtures::TextureFormat format) {
  const auto& blocks = blocks_of(format);
  const int flags = format == fixtures::TextureFormat::dxt1 ? squish::kDxt1 : squish::kDxt5;
  omp_set_num_threads(1);
  // Made once and reused, while our decoder returns a new result each iteration; that result is
  // destroyed after `end`, outside both timings.
  std::vector<uint8_t> theirs(size_t(side) * side * 4);
  double ours_seconds = 0;
  double squish_seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto ours = format == fixtures::TextureFormat::dxt1 ? import::decode_dxt1(blocks, side, side)
                                                        : import::decode_dxt5(blocks, side, side);
    benchmark::DoNotOptimize(ours->data());
    auto middle = Clock::now();
    squish::DecompressImage(theirs.data(), int(side), int(side), blocks.data(), flags);
    benchmark::DoNotOptimize(theirs.data());
    auto end = Clock::now();
    ours_seconds += std::chrono::duration<double>(middle - start).count();
    squish_seconds += std::chrono::duration<double>(end - middle).count();
    // Only our decode counts as the benchmark's time, and so towards MinTime; libsquish's share
    // makes the real run longer.
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  // Rates count decoded RGBA bytes, not compressed input: 10 iterations give about 167.8 MB.
  const double output_mb = double(side) * side * 4 * double(state.iterations()) / 1e6;
  state.counters["ours_MB_per_s"] = output_mb / ours_seconds;
  state.counters["libsquish_MB_per_s"] = output_mb / squish_seconds;
  // Both sides decode the same bytes, so the rate ratio is the inverse time ratio: 0.2 s against
  // 0.1 s gives 2.
  state.counters["ours_vs_libsquish"] = squish_seconds / ours_seconds;
}

void DecodeDxt1(benchmark::State& state) { decode_against_libsquish(state, fixtures::TextureFormat::dxt1); }
void DecodeDxt5(benchmark::State& state) { decode_against_libsquish(state, fixtures::TextureFormat::dxt5); }
BENCHMARK(DecodeDxt1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(DecodeDxt5)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
