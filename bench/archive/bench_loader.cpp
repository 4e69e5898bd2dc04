// Package loading on the archive-reader threads.
//
// LoadPackages loads 5,000 packages whose export data is 64 KiB each (zlib blocks,
// content that compresses about 2:1) from a synthetic build of four archives, with
// one and with four reader threads, all requests queued at once; it reports packages
// and inflated bytes per second. Compare the two rates for the speed-up of four
// readers (on a machine with at least four cores).
//
// Drain measures the engine thread's call that takes finished replies, with 24
// requests kept in flight as the streamer keeps them; it reports the mean, the 99th
// percentile and the largest time of one call.
//
// The build is written into a fresh temporary folder, which is deleted at exit.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/remote.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/package_writer.hpp"
#include "fixtures/pak_writer.hpp"

namespace {

using namespace tavorin::archive;
using Clock = std::chrono::steady_clock;

constexpr int package_count = 5000;
constexpr size_t export_bytes = 64 * 1024;
constexpr int archive_count = 4;
constexpr size_t in_flight = 24;

std::filesystem::path bench_folder;

// Appended rather than added to a literal, which gcc 12 wrongly warns about here.
std::string entry_name(int i) { return std::string("P").append(std::to_string(i)); }
std::string package_path(int i) { return std::string("/game/bench/p").append(std::to_string(i)); }

// Export data that compresses about 2:1, like cooked meshes.
std::vector<uint8_t> export_data(std::mt19937& rng) {
  std::vector<uint8_t> out(export_bytes);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t((rng() & 0x0F) | ((i >> 4) & 0xF0));
  return out;
}

void write_build() {
  std::mt19937 rng(7);
  for (int a = 0; a < archive_count; ++a) {
    auto path = bench_folder / ("pakchunk" + std::to_string(a) + ".pak");
    std::ofstream out(path, std::ios::binary);
    tavorin::fixtures::PakLayout layout;
    layout.compression_level = 1;
    tavorin::fixtures::PakWriter writer(layout, [&](std::span<const uint8_t> bytes) {
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    });
    for (int i = a; i < package_count; i += archive_count) {
      tavorin::fixtures::PackageWriter package;
      int32_t script = package.add_import("/Script/CoreUObject", "Package", 0, "/Script/Engine");
      tavorin::fixtures::ExportEntry entry;
      entry.class_index = package.add_import("/Script/CoreUObject", "Class", script, "StaticMesh");
      entry.object_name = entry_name(i);
      entry.data = export_data(rng);
      package.add_export(std::move(entry));
      auto written = package.write(std::string("Bench/").append(entry_name(i)));
      std::vector<tavorin::fixtures::PakFileSpec> files;
      tavorin::fixtures::add_package_files(files, written, true);
      for (const auto& file : files) writer.add(file);
    }
    writer.finish();
  }
}

std::shared_ptr<const PakSet> bench_paks() {
  static std::shared_ptr<const PakSet> paks = [] {
    auto mounted = mount_pak_set(bench_folder.string());
    if (!mounted) {
      std::fprintf(stderr, "bench: %s\n", mounted.error().c_str());
      std::exit(1);
    }
    return mounted->paks;
  }();
  return paks;
}

void LoadPackages(benchmark::State& state) {
  const int readers = int(state.range(0));
  auto paks = bench_paks();
  uint64_t loaded = 0;
  for (auto _ : state) {
    auto loader = start_package_loader(paks, "1.8.1", readers).value();
    for (int i = 0; i < package_count; ++i) request_package(loader, {package_path(i), 0, 0, load_mesh});
    size_t replies = 0;
    while (replies < size_t(package_count)) {
      for (auto& reply : take_loaded_packages(loader)) {
        if (!reply.main || !*reply.main) state.SkipWithError("a package did not load");
        ++replies;
      }
      std::this_thread::yield();
    }
    loaded += replies;
  }
  state.counters["readers"] = readers;
  state.counters["cores"] = std::thread::hardware_concurrency();
  state.counters["packages_per_s"] = benchmark::Counter(double(loaded), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(loaded * export_bytes));
}
BENCHMARK(LoadPackages)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Drain(benchmark::State& state) {
  auto loader = start_package_loader(bench_paks(), "1.8.1", 4).value();
  size_t sent = 0;
  size_t outstanding = 0;
  std::vector<double> times_us;
  times_us.reserve(size_t(state.max_iterations));
  for (auto _ : state) {
    while (outstanding < in_flight) {
      request_package(loader, {package_path(int(sent++ % package_count)), 0, 0, load_mesh});
      ++outstanding;
    }
    auto start = Clock::now();
    auto replies = take_loaded_packages(loader);
    auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The packages are freed outside the measured call, as the streamer frees them
    // after applying them.
    outstanding -= replies.size();
    replies.clear();
    state.SetIterationTime(seconds);
    times_us.push_back(seconds * 1e6);
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // a frame's other work
  }
  std::sort(times_us.begin(), times_us.end());
  if (!times_us.empty()) {
    state.counters["p99_us"] = times_us[times_us.size() * 99 / 100];
    state.counters["largest_us"] = times_us.back();
  }
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(Drain)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace

int main(int argc, char** argv) {
  char folder_template[] = "/tmp/tavorin-bench-loader-XXXXXX";
  if (mkdtemp(folder_template) == nullptr) return 1;
  bench_folder = folder_template;
  write_build();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_folder);
  return 0;
}
