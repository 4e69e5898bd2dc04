// The renderer's start on the headless back end.
//
// Time: building the lobby's three GPU sets, the lobby noise texture and the distance
// fields from blobs already decoded, against allocating and copying the same bytes
// (about 53 MB) in the same run (target: at most 2x).
//
// Memory: after a start, the process's anonymous resident memory has grown by at most
// 1.15x what the headless back end holds in its buffers and textures, so no decoded
// copy of the lobby blobs is left behind.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "decoded_lobby_blobs.hpp"
#include "fixtures/adapter_profiles.hpp"
#include "fixtures/height_map.hpp"
#include "gpu/headless.hpp"
#include "gpu/panel.h"
#include "gpu_upload/textures.hpp"
#include "keeping_reporter.hpp"
#include "render/post.hpp"
#include "render/renderer.hpp"

namespace {

using namespace tavorin;

// Every byte array the GPU set-up copies out of the decoded blobs.
std::vector<std::span<const uint8_t>> uploaded_arrays(const bench::DecodedLobbyBlobs& blobs) {
  std::vector<std::span<const uint8_t>> arrays = {blobs.fog_texture.pixels, blobs.distance_fields,
                                                  blobs.platform.vertex_colors};
  for (const auto* t : {&blobs.fog.flow, &blobs.fog.distortion, &blobs.fog.cloud, &blobs.sky.storm, &blobs.sky.stars,
                        &blobs.sky.noise, &blobs.sky.galaxy, &blobs.sky.tiling, &blobs.platform.normal,
                        &blobs.platform.surface, &blobs.platform.gradient}) {
    for (const auto& mip : t->mips) arrays.push_back(mip.bytes);
  }
  arrays.emplace_back(reinterpret_cast<const uint8_t*>(blobs.sky.horizon_coordinates.data()),
                      blobs.sky.horizon_coordinates.size() * sizeof(float));
  for (const auto& level : blobs.reflection.mips) arrays.push_back(level.texels);
  return arrays;
}

const bench::DecodedLobbyBlobs& decoded() {
  static const bench::DecodedLobbyBlobs blobs = bench::decode_all_lobby_blobs().value();
  return blobs;
}

void BM_CopyLobbyBytes(benchmark::State& state) {
  const auto arrays = uploaded_arrays(decoded());
  size_t bytes = 0;
  for (const auto& a : arrays) bytes += a.size();
  for (auto _ : state) {
    std::vector<std::vector<uint8_t>> copies;
    copies.reserve(arrays.size());
    for (const auto& a : arrays) {
      copies.emplace_back(a.begin(), a.end());
    }
    benchmark::DoNotOptimize(copies.data());
    benchmark::ClobberMemory();
  }
  state.counters["MB"] = double(bytes) / 1e6;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_CopyLobbyBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BuildLobbyGpuResources(benchmark::State& state) {
  const bench::DecodedLobbyBlobs& blobs = decoded();
  const gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  gpu::Queue queue = device.queue();
  const gpu::Texture depth =
      device
          .create_texture({"scene postprocessing", {1280, 720, 1}, 1, 1, gpu::TextureDimension::e2D,
                           gpu::TextureFormat::R32Float, gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment})
          .value();
  const gpu::TextureView depth_view = depth.create_view().value();
  for (auto _ : state) {
    auto fog = lobby::create_lobby_fog_resources_from(device, queue, depth_view, blobs.fog);
    auto sky = lobby::create_lobby_sky_resources_from(device, queue, blobs.sky);
    auto pad = lobby::create_lobby_platform_resources_from(device, queue, blobs.platform, blobs.reflection);
    auto noise = gpu_upload::create_overlay_texture(device, queue, blobs.fog_texture.pixels, blobs.fog_texture.width,
                                                    blobs.fog_texture.height, gpu::TextureFormat::RGBA8Unorm);
    auto field = render::create_distance_field_texture(device, queue, blobs.distance_fields);
    if (!fog || !sky || !pad || !noise || !field) {
      state.SkipWithError("a lobby set failed");
      break;
    }
    benchmark::DoNotOptimize(fog);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildLobbyGpuResources)->Unit(benchmark::kMillisecond)->MinTime(2.0);


// Anonymous resident bytes of the process: its own memory, without the pages of its
// files (the embedded blobs are read from the program's image as they are inflated,
// and those pages are the file's, not copies).
uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "RssAnon:") {
      uint64_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);

  // The start first, in a fresh process: what it leaves resident, once the allocator
  // has handed back the pages of what was freed, against what the back end holds.
  double memory_ratio = 0;
  uint64_t grown = 0, held = 0, untrimmed = 0;
  {
    tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
    const auto height_map = fixtures::height_map_file(fixtures::island_height_map(64, 1000));
    malloc_trim(0);
    const uint64_t before = resident_bytes();
    auto started = render::create_gpu_on(gpu::create_headless_instance(fixtures::full_adapter()), &panel, 1280, 720,
                                         height_map);
    if (!started) {
      std::fprintf(stderr, "bench: the start failed: %s\n", started.error().c_str());
      return 1;
    }
    untrimmed = resident_bytes() - before;
    malloc_trim(0);
    grown = resident_bytes() - before;
    held = gpu::held_bytes(started->first.borrow()->device);
    memory_ratio = double(grown) / double(held);
  }

  tavorin::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\ncores: %u (online %ld)\n", std::thread::hardware_concurrency(), sysconf(_SC_NPROCESSORS_ONLN));
  const auto build = reporter.seconds("BM_BuildLobbyGpuResources");
  const auto copy = reporter.seconds("BM_CopyLobbyBytes");
  if (build && copy) {
    std::printf("lobby sets, noise and distance fields: %.2f ms; allocating and copying their bytes: %.2f ms; "
                "ratio %.3f (target <= 2)\n",
                *build * 1e3, *copy * 1e3, *build / *copy);
  }
  std::printf("start: anonymous resident memory grew %.2f MB; the back end holds %.2f MB; ratio %.3f (target <= 1.15)\n",
              double(grown) / 1e6, double(held) / 1e6, memory_ratio);
  std::printf("       (%.2f MB before the allocator handed back the pages of freed blocks)\n", double(untrimmed) / 1e6);
  benchmark::Shutdown();
  return 0;
}
