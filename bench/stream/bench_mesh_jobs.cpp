// Producing a frame's worth of mesh jobs: registering streamed meshes whose upload
// jobs hold 12 MiB (vertex records and indices, reduced ranges included), with their
// reductions and colliders, against copying those 12 MiB once in the same run. The
// meshes are bumpy grids of 100 x 100 vertices in two sections, solid world props; a
// second run registers them as foliage, which has no collider, to show what the
// streamer's own steps cost.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keeping_reporter.hpp"
#include "stream/meshes.hpp"

namespace {

using namespace tavorin;

// Sizes a set of generated grid meshes so that their upload jobs reach a fixed number of bytes,
// then times registering that set and copying as many bytes. `frame` settles the set once by
// registering it in throwaway streamers and adding up the queued jobs; the benchmarks all take
// their size from it. Registration uses up its arrays and fills the streamer, so `register_all`
// makes fresh ones for each iteration with the timer paused.
constexpr uint64_t frame_job_bytes = 12 << 20;
constexpr uint32_t grid = 100;

import::MeshArrays grid_mesh(uint32_t seed) {
  import::MeshArrays mesh;
  for (uint32_t j = 0; j < grid; ++j) {
    for (uint32_t i = 0; i < grid; ++i) {
      // The seed shifts the wave's phase, so the meshes differ in shape while their vertex and
      // index counts stay the same.
      const float z = 30 * std::sin(float(i) * 0.3f + float(seed)) * std::cos(float(j) * 0.2f);
      mesh.positions.insert(mesh.positions.end(), {float(i) * 10, float(j) * 10, z});
      mesh.normals.insert(mesh.normals.end(), {0.1f * std::cos(float(i)), 0.1f * std::sin(float(j)), 0.99f});
      mesh.uvs.insert(mesh.uvs.end(), {float(i) / grid, float(j) / grid});
      // Doubling keeps the coordinates within a byte as long as `grid` is at most 128. With i = 5
      // and j = 3 the colour is 0xFF000A06.
      mesh.colours.push_back(0xFF000000u | (i * 2) << 8 | j * 2);
    }
  }
  for (uint32_t j = 0; j + 1 < grid; ++j) {
    for (uint32_t i = 0; i + 1 < grid; ++i) {
      const uint32_t a = j * grid + i;
      // Two triangles per cell with the same winding: the cell at 0 gives (0, 1, 100) and (1, 101,
      // 100). The 99 x 99 cells make 19,602 triangles.
      mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + grid, a + 1, a + grid + 1, a + grid});
    }
  }
  const auto triangles = uint32_t(mesh.indices.size() / 3);
  // Slot, first index and triangle count: both halves have 9,801 triangles and the second starts
  // at index 29,403. Subtracting for the last count keeps an odd triangle from being lost.
  mesh.sections = {{0, 0, triangles / 2}, {1, 3 * (triangles / 2), triangles - triangles / 2}};
  mesh.slot_names = {"/Game/Props/Materials/M_Wall.M_Wall", "/Game/Props/Materials/M_Trim.M_Trim"};
  return mesh;
}

struct Frame {
  std::vector<import::MeshArrays> meshes;
  uint64_t job_bytes = 0;
};

uint64_t queued_job_bytes(const stream::StreamState& state) {
  uint64_t bytes = 0;
  for (const auto& job : state.pending_jobs) {
    // Other kinds of job may be queued as well and are passed over; an index counts as 4 bytes.
    if (const auto* upload = std::get_if<stream::UploadMeshJob>(&job)) {
      bytes += upload->vertex_bytes.size() + 4 * upload->indices.size();
    }
  }
  return bytes;
}

stream::StreamState streamer_for(size_t mesh_count, const char* kind = "sm_wall_") {
  stream::StreamState state = stream::new_world_streamer(uint64_t(1) << 30, 20000);
  for (size_t i = 0; i < mesh_count; ++i) {
    stream::MeshSlot slot;
    slot.path = "/game/props/" + std::string(kind) + std::to_string(i);
    slot.placements = {make_transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {float(i) * 2000, 0, 0})};
    slot.state = stream::asset_requested;
    // Has to come before the push: the current size is the position the slot is about to take, and
    // the move empties `slot.path`.
    state.mesh_index.emplace(slot.path, state.meshes.size());
    state.meshes.push_back(std::move(slot));
  }
  return state;
}

// Meshes are added until their upload jobs reach 12 MiB.
const Frame& frame() {
  static const Frame made = [] {
    Frame f;
    stream::StreamState probe = streamer_for(1);
    stream::register_streamed_mesh(probe, 0, probe.meshes[0].path, grid_mesh(0));
    // One probe mesh gives the size to plan with. At 5 MiB a mesh, the loop below would add three,
    // since 10 MiB is still short of 12.
    const uint64_t per_mesh = queued_job_bytes(probe);
    for (uint32_t i = 0; uint64_t(i) * per_mesh < frame_job_bytes; ++i) f.meshes.push_back(grid_mesh(i));
    stream::StreamState state = streamer_for(f.meshes.size());
    for (size_t i = 0; i < f.meshes.size(); ++i) {
      // Passed without a move, so that `f` keeps its meshes for the benchmarks.
      stream::register_streamed_mesh(state, i, state.meshes[i].path, f.meshes[i]);
    }
    // Measured again over the whole set rather than multiplied up, as the jobs need not be equally
    // large for differently shaped meshes.
    f.job_bytes = queued_job_bytes(state);
    std::printf("%zu meshes of %u vertices; their upload jobs hold %.2f MiB\n", f.meshes.size(), grid * grid,
                double(f.job_bytes) / (1 << 20));
    return f;
  }();
  return made;
}

void BM_CopyJobBytes(benchmark::State& state) {
  // Filling both buffers here touches their memory before timing starts, so first-use page faults
  // stay out of the copy.
  std::vector<uint8_t> source(frame().job_bytes, 3), destination(frame().job_bytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), source.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyJobBytes)->Unit(benchmark::kMillisecond);

void register_all(benchmark::State& state, const char* kind) {
  const Frame& f = frame();
  for (auto _ : state) {
    state.PauseTiming();
    stream::StreamState streamer = streamer_for(f.meshes.size(), kind);
    // Copied while the timer stands, because the loop below moves the arrays away and the next
    // iteration needs them whole.
    std::vector<import::MeshArrays> arrays = f.meshes;
    state.ResumeTiming();
    for (size_t i = 0; i < arrays.size(); ++i) {
      stream::register_streamed_mesh(streamer, i, streamer.meshes[i].path, std::move(arrays[i]));
    }
    benchmark::DoNotOptimize(streamer.pending_jobs.data());
    state.PauseTiming();
    // The streamer and its jobs are freed outside the measured time.
    { auto gone = std::move(streamer); }
    // The timer must be running when the iteration ends, since the next one begins by pausing it.
    state.ResumeTiming();
  }
}

void BM_RegisterMeshes(benchmark::State& state) { register_all(state, "sm_wall_"); }
BENCHMARK(BM_RegisterMeshes)->Unit(benchmark::kMillisecond);

void BM_RegisterFoliage(benchmark::State& state) { register_all(state, "sm_bush_"); }
BENCHMARK(BM_RegisterFoliage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Builds the set and prints its size ahead of the results table.
  frame();
  benchmark::Initialize(&argc, argv);
  tavorin::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark that did not run counts as 0, which the check below turns into no summary instead
  // of a division by zero.
  const double copy = reporter.seconds("BM_CopyJobBytes").value_or(0);
  const double registering = reporter.seconds("BM_RegisterMeshes").value_or(0);
  const double foliage = reporter.seconds("BM_RegisterFoliage").value_or(0);
  if (copy > 0 && registering > 0 && foliage > 0) {
    std::printf("registering meshes for %.2f MiB of upload jobs: %.2f ms with colliders, %.2f ms without; copying "
                "those bytes: %.3f ms; ratios %.1f and %.1f\n",
                double(frame().job_bytes) / (1 << 20), registering * 1e3, foliage * 1e3, copy * 1e3,
                registering / copy, foliage / copy);
  }
  benchmark::Shutdown();
  return 0;
}
