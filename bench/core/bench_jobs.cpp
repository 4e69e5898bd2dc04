// One frame's GPU jobs on the headless back end: about 12 MiB of mesh uploads and
// materials (RGBA8 chains with a surface normal), run as the frame runs them, against
// a memcpy of the same bytes in the same iterations. The jobs are made before each
// timed run, outside the time.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/frame_jobs.hpp"
#include "fixtures/adapter_profiles.hpp"
#include "fixtures/height_map.hpp"
#include "gpu/gpu.hpp"
#include "gpu/headless.hpp"
#include "gpu/panel.h"
#include "render/renderer.hpp"

namespace {

using namespace tavorin;

struct Setup {
  Shared<render::Renderer> renderer;
  std::deque<stream::GpuJob> frame;  // the frame's jobs, copied for each run
  uint64_t bytes = 0;
};

std::vector<MipLevel> chain(uint32_t edge, uint8_t value) {
  std::vector<MipLevel> levels;
  for (uint32_t e = edge; e >= 1; e /= 2) levels.push_back({e, e, std::vector<uint8_t>(size_t(e) * e * 4, value)});
  return levels;
}

Setup& setup() {
  static Setup s = [] {
    Setup out;
    static tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
    const auto height_map = fixtures::height_map_file(fixtures::island_height_map(16, 1000));
    auto started = render::create_gpu_on(gpu::create_headless_instance(fixtures::full_adapter()), &panel, 64, 64,
                                         height_map);
    if (!started) {
      std::fprintf(stderr, "bench: the start failed: %s\n", started.error().c_str());
      std::exit(1);
    }
    out.renderer = started->first;
    // Six meshes of 1 MiB (32768 vertices, 65536 indices) and four 512 x 512
    // materials with a 256 x 256 normal: the last starts below the allowance, so all run.
    for (int32_t id = 0; id < 6; ++id) {
      stream::UploadMeshJob mesh;
      mesh.mesh_id = id;
      mesh.vertex_bytes.assign(32768 * sizeof(MeshVertex), uint8_t(id));
      mesh.indices.resize(65536);
      for (size_t i = 0; i < mesh.indices.size(); ++i) mesh.indices[i] = uint32_t(i % 32768);
      out.frame.push_back(std::move(mesh));
    }
    for (uint32_t id = 0; id < 4; ++id) {
      stream::CreateMaterialJob material;
      material.material_id = id;
      material.albedo = chain(512, uint8_t(100 + id));
      material.normal = chain(256, 128);
      out.frame.push_back(std::move(material));
    }
    for (const auto& job : out.frame) out.bytes += core::job_bytes(job);
    return out;
  }();
  return s;
}

void BM_FrameOfGpuJobs(benchmark::State& state) {
  Setup& s = setup();
  using Clock = std::chrono::steady_clock;
  std::vector<uint8_t> from(s.bytes, 3), to(s.bytes, 0);
  double job_seconds = 0, copy_seconds = 0;
  uint64_t refused = 0, run_jobs = 0;
  auto r = s.renderer.borrow_mut();
  for (auto _ : state) {
    std::deque<stream::GpuJob> jobs = s.frame;  // made outside the time, as streaming makes them
    const auto t0 = Clock::now();
    const core::JobRun run = core::run_gpu_jobs({r->scene, r->device, r->queue}, jobs, [&refused](std::string) {
      ++refused;
    });
    const auto t1 = Clock::now();
    std::memcpy(to.data(), from.data(), s.bytes);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    run_jobs += run.jobs;
    job_seconds += std::chrono::duration<double>(t1 - t0).count();
    copy_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  if (refused > 0 || run_jobs != state.iterations() * s.frame.size()) state.SkipWithError("jobs were refused or left");
  state.counters["frame_MiB"] = double(s.bytes) / 1048576.0;
  state.counters["jobs_vs_memcpy"] = job_seconds / copy_seconds;  // at most 3
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}
BENCHMARK(BM_FrameOfGpuJobs)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
