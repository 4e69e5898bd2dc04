// Reading and validating a build's custom-cosmetics.json at its largest: 2 MiB holding
// 256 items, most of them outfits with twelve accessories and long asset paths.
//
// Measured against simdjson's parse of the same bytes in the same run: a general reader
// that only builds its own value tree. The two take turns in each iteration, so that the
// load of a shared machine falls on both alike. Reading and validating should stay
// within 4 times that parse.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>

#include <simdjson.h>

#include "characters/cosmetics_check.hpp"
#include "characters/cosmetics_document.hpp"
#include "fixtures/cosmetics_writer.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

// The largest document of 256 items within the size limit, its paths as long as that
// allows; the last few bytes are line ends.
std::string largest_document() {
  auto document = [](size_t path_bytes) {
    return fixtures::write_cosmetics_document(fixtures::sample_cosmetics_catalog(256, path_bytes));
  };
  size_t fits = 32;  // paths this long keep the document within the limit
  size_t too_long = 513;
  while (too_long - fits > 1) {
    const size_t middle = (fits + too_long) / 2;
    (document(middle).size() <= characters::custom_cosmetics_size_limit ? fits : too_long) = middle;
  }
  std::string text = document(fits);
  text.append(characters::custom_cosmetics_size_limit - text.size(), '\n');
  return text;
}

void read_and_validate(benchmark::State& state) {
  const std::string text = largest_document();
  const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  double read_seconds = 0;
  double anchor_seconds = 0;
  // The fastest iteration of each as well: on a loaded machine the means wander with
  // whatever else runs, while the least times hold steady.
  double read_least = 1e9;
  double anchor_least = 1e9;
  size_t items = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto catalog = characters::deserialize_catalog(bytes);
    const bool valid = catalog && characters::validate_custom_cosmetics(*catalog, "1.8.1");
    benchmark::DoNotOptimize(catalog);
    const auto middle = Clock::now();
    simdjson::dom::element root;
    const bool parsed = parser.parse(padded).get(root) == simdjson::SUCCESS;
    benchmark::DoNotOptimize(root);
    const auto end = Clock::now();
    if (!valid || !parsed) {
      state.SkipWithError(!catalog ? catalog.error().c_str() : "the document does not pass");
      break;
    }
    items = catalog->outfits.size() + catalog->pickaxes.size() + catalog->gliders.size() + catalog->banners.size() +
            catalog->music.size();
    const double read_time = std::chrono::duration<double>(middle - start).count();
    const double anchor_time = std::chrono::duration<double>(end - middle).count();
    read_seconds += read_time;
    anchor_seconds += anchor_time;
    read_least = std::min(read_least, read_time);
    anchor_least = std::min(anchor_least, anchor_time);
    state.SetIterationTime(read_time);
  }
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["items"] = static_cast<double>(items);
  state.counters["read_us"] = read_seconds / n * 1e6;
  state.counters["simdjson_us"] = anchor_seconds / n * 1e6;
  state.counters["read_vs_simdjson"] = read_seconds / anchor_seconds;
  state.counters["least_read_us"] = read_least * 1e6;
  state.counters["least_simdjson_us"] = anchor_least * 1e6;
  state.counters["least_vs_simdjson"] = read_least / anchor_least;
}
BENCHMARK(read_and_validate)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\ntarget: read_and_validate read_vs_simdjson <= 4\n");
  benchmark::Shutdown();
  return 0;
}
