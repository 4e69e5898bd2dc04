// Package parsing speed and the allocations of reading tagged properties, on a 1 MiB
// package of 2,000 exports.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "allocation_count.hpp"
#include "archive/package.hpp"
#include "archive/properties.hpp"
#include "fixtures/package_writer.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::fixtures;

// Builds a synthetic package in memory and runs two benchmarks on it. One times parsing the
// package summary and then the property block of each export; the other parses once and counts the
// allocations made while reading properties. Both take the bytes from one shared instance that is
// built on first use and then stays unchanged. The allocation figures are differences of the
// process-wide counter kept by the replaced global operators, so work on another thread would be
// counted too.
constexpr int export_count = 2000;

// Exports shaped like placed components: a mesh reference, the relative transform,
// the attachment, flags and a body struct.
WrittenPackage component_package() {
  PackageWriter writer;
  // Each import returns an index that the next one can take as its outer, so the package imports
  // must come before the class and mesh inside them; outer 0 marks a top-level import.
  int32_t engine = writer.add_import("/Script/CoreUObject", "Package", 0, "/Script/Engine");
  int32_t component_class = writer.add_import("/Script/CoreUObject", "Class", engine, "StaticMeshComponent");
  int32_t rock_package = writer.add_import("/Script/CoreUObject", "Package", 0, "/Game/Rocks/SM_Rock");
  int32_t rock = writer.add_import("/Script/Engine", "StaticMesh", rock_package, "SM_Rock");
  for (int i = 0; i < export_count; ++i) {
    float f = float(i);
    auto body = writer.properties();
    body.boolean("bSimulatePhysics", false).real("MassInKgOverride", 10 + f).end();
    auto p = writer.properties();
    // Positive package indices are 1-based for exports, so AttachParent = i names the export just
    // before this one: export 5 stores 5, which is the export at position 4. Export 0 stores 0,
    // meaning no parent.
    p.object("StaticMesh", rock)
        .vector("RelativeLocation", "Vector", {f, 2 * f, 100})
        .vector("RelativeRotation", "Rotator", {0, f, 0})
        .vector("RelativeScale3D", "Vector", {1, 1, 1})
        .object("AttachParent", i > 0 ? i : 0)
        .boolean("bHidden", i % 7 == 0)
        .enumerator("Mobility", "EComponentMobility", "EComponentMobility::Static")
        .structure("BodyInstance", "BodyInstance", body)
        .end();
    ExportEntry entry;
    entry.class_index = component_class;
    entry.object_name = "StaticMeshComponent_" + std::to_string(i);
    entry.data = p.bytes();
    writer.add_export(std::move(entry));
  }
  return writer.write("Game/Maps/Bench");
}

// Both benchmarks call this before their timing loops, so building the package is never part of a
// measurement.
const WrittenPackage& files() {
  static const WrittenPackage written = component_package();
  return written;
}

void BM_ParsePackage(benchmark::State& state) {
  const auto& f = files();
  size_t properties = 0;
  for (auto _ : state) {
    // The parser takes its buffers by move, so every iteration needs fresh copies of the shared
    // bytes; they are made while the clock is stopped.
    state.PauseTiming();
    auto header = f.header;
    auto exports = f.exports;
    state.ResumeTiming();
    auto package = archive::parse_package_summary(std::move(header), std::move(exports), {});
    if (!package) {
      state.SkipWithError("package does not parse");
      return;
    }
    for (const auto& entry : package->exports) {
      auto block = archive::parse_property_block(*package, archive::export_data(*package, entry));
      properties += block ? block->properties.size() : 0;
    }
    benchmark::DoNotOptimize(properties);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.header.size() + f.exports.size()));
  state.counters["package_bytes"] = double(f.header.size() + f.exports.size());
  state.counters["exports"] = export_count;
}
BENCHMARK(BM_ParsePackage)->Unit(benchmark::kMillisecond);

// Allocations while reading every export's properties, against the allocations that
// the returned maps own (counted by copying them).
void BM_ReadPropertiesAllocations(benchmark::State& state) {
  const auto& f = files();
  auto package = archive::parse_package_summary(f.header, f.exports, {});
  if (!package) {
    state.SkipWithError("package does not parse");
    return;
  }
  uint64_t read_allocations = 0;
  uint64_t owned_allocations = 0;
  uint64_t properties = 0;
  for (auto _ : state) {
    for (const auto& entry : package->exports) {
      auto data = archive::export_data(*package, entry);
      archive::ByteCursor cursor(data);
      // Loaded after the cursor is built and again right after the read, so only the allocations
      // of read_properties fall between the two values.
      uint64_t before = allocation_count.load(std::memory_order_relaxed);
      auto map = archive::read_properties(*package, cursor);
      uint64_t after = allocation_count.load(std::memory_order_relaxed);
      read_allocations += after - before;
      if (!map) {
        state.SkipWithError("properties do not read");
        return;
      }
      properties += map->size();
      state.PauseTiming();
      // The same variable now starts a second count, around the copy alone.
      before = allocation_count.load(std::memory_order_relaxed);
      auto copy = *map;
      owned_allocations += allocation_count.load(std::memory_order_relaxed) - before;
      benchmark::DoNotOptimize(copy);
      state.ResumeTiming();
    }
  }
  // Five iterations over 2,000 exports give 10,000 reads, so 30,000 counted allocations would
  // report as 3 per export.
  double reads = double(state.iterations()) * export_count;
  state.counters["allocs_per_export"] = double(read_allocations) / reads;
  state.counters["owned_allocs_per_export"] = double(owned_allocations) / reads;
  state.counters["properties_per_export"] = double(properties) / reads;
}
BENCHMARK(BM_ReadPropertiesAllocations)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
