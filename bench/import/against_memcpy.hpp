#pragma once
// Times an import against memcpy in the same iterations, so that the machine's load
// weighs on both alike: each iteration runs the import, then copies `bytes` bytes
// between two buffers made beforehand. Only the import's time is the iteration time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavorin::bench {

struct ImportTimes {
  double import_seconds = 0;
  double copy_seconds = 0;
};

// `import` returns its result, which tests true when it succeeded; the result is freed
// outside the timed parts. A failure stops the benchmark with `failure`.
template <class Import>
ImportTimes time_against_memcpy(benchmark::State& state, size_t bytes, Import import, const char* failure) {
  using Clock = std::chrono::steady_clock;
  std::vector<uint8_t> source(bytes, 7), destination(bytes, 0);
  std::memcpy(destination.data(), source.data(), bytes);  // touch the pages once
  ImportTimes times;
  for (auto _ : state) {
    auto start = Clock::now();
    auto result = import();
    benchmark::DoNotOptimize(result);
    auto middle = Clock::now();
    std::memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
    auto end = Clock::now();
    if (!result) {
      state.SkipWithError(failure);
      return times;
    }
    times.import_seconds += std::chrono::duration<double>(middle - start).count();
    times.copy_seconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  return times;
}

// Rates in MB/s of `bytes` a run, and the import's rate over memcpy's.
inline void report_rates(benchmark::State& state, size_t bytes, const ImportTimes& times, const char* import_rate) {
  const double mb = double(bytes) * double(state.iterations()) / 1e6;
  state.counters[import_rate] = mb / times.import_seconds;
  state.counters["memcpy_MB_per_s"] = mb / times.copy_seconds;
  state.counters["import_vs_memcpy"] = times.copy_seconds / times.import_seconds;
}

}  // namespace tavorin::bench
