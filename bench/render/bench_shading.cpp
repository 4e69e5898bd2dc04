// Shading cost on the native back end: rendering and reading back a 640 x 360 frame
// of the island (the golden scene's island and meshes, from the start camera) and of
// the lobby with the engine's terrain, scene and post modules, against the same frames
// drawn with the flat modules of bench/render/flat (the anchor). Two renderers, one
// with each set of modules, draw in turn within every iteration, so a change in the
// machine's load falls on both; and the time of each lobby post pass drawn alone.
//
// Targets: at most 10x the anchor for the island and 40x for the lobby, whose fog
// marches 12 steps per pixel. Without the native back end every benchmark reports
// that it was skipped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/facade.hpp"
#include "core/frame.hpp"
#include "fixtures/golden_scene.hpp"
#include "fixtures/height_map.hpp"
#include "gpu/panel.h"
#include "gpu/readback.hpp"
#include "render/golden_scene.hpp"
#include "render/post.hpp"
#include "render/renderer.hpp"
#include "render/scene.hpp"
#include "render/terrain.hpp"
#include "keeping_reporter.hpp"

// The flat modules joined at build time (bench/render/CMakeLists.txt).
extern "C" {
extern const unsigned char bench_flat_terrain_wgsl[];
extern const uint64_t bench_flat_terrain_wgsl_size;
extern const unsigned char bench_flat_scene_wgsl[];
extern const uint64_t bench_flat_scene_wgsl_size;
extern const unsigned char bench_flat_post_wgsl[];
extern const uint64_t bench_flat_post_wgsl_size;
}

namespace {

using namespace tavorin;

constexpr uint32_t width = 640;
constexpr uint32_t height = 360;

struct Drawn {
  std::vector<uint8_t> pixels;
  tavorin_gpu_panel panel{};
  Shared<render::Renderer> renderer;
  Shared<InputState> input;
  ViewCamera start_camera;
  std::string failure;
};

std::string_view text_of(const unsigned char* bytes, uint64_t size) {
  return {reinterpret_cast<const char*>(bytes), size_t(size)};
}

// Puts the flat modules' pipelines in place of the renderer's own: the terrain's four,
// the scene's 23, and the post chain's six with groups over their layout.
Status use_flat_modules(render::Renderer& r) {
  render::TerrainResources terrain = r.terrain;
  TAVORIN_CHECK(render::create_terrain_pipelines(r.device, r.frame.layout, r.post.scene_format, r.sample_count,
                                                 text_of(bench_flat_terrain_wgsl, bench_flat_terrain_wgsl_size),
                                                 terrain));
  TAVORIN_CHECK(render::create_terrain_shadow_pipeline(r.device, r.frame.shadow_layout, terrain));
  TAVORIN_CHECK(render::create_scene_pipelines(render::scene_setup(r),
                                               text_of(bench_flat_scene_wgsl, bench_flat_scene_wgsl_size), r.scene));
  render::PostChain flat = r.post;
  TAVORIN_CHECK(render::create_post_pipelines(r.device, r.frame.layout, r.surface_config.format,
                                              text_of(bench_flat_post_wgsl, bench_flat_post_wgsl_size), flat));
  TAVORIN_TRY(flat.sets, render::create_composite_bind_groups(r.device, flat.layout, flat.sampler, flat.parameters,
                                                              render::composite_inputs(r.post)));
  r.terrain = std::move(terrain);
  r.post = std::move(flat);
  return {};
}

// A renderer on the native back end at the benchmark's size over the golden island,
// with the golden scene's meshes in the world and the engine's modules or the flat
// ones, started once per program.
Drawn& renderer_of(bool flat) {
  static std::map<bool, std::unique_ptr<Drawn>> made;
  auto& slot = made[flat];
  if (slot) return *slot;
  slot = std::make_unique<Drawn>();
  Drawn& d = *slot;
  d.pixels.resize(size_t(width) * height * 4);
  d.panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  d.panel.pixels = d.pixels.data();
  d.panel.pixels_capacity = d.pixels.size();
  const auto island = fixtures::height_map_file(fixtures::golden_island());
  auto started = render::create_gpu(&d.panel, width, height, island, "dawn");
  const std::string unavailable = "the native back end is not available here: ";
  if (!started) {
    d.failure = unavailable + started.error();
    return d;
  }
  d.renderer = started->first;
  d.input = started->second;
  auto r = d.renderer.borrow_mut();
  if (!r->gpu_warning.empty()) d.failure = unavailable + r->gpu_warning;
  d.start_camera = r->camera;
  if (d.failure.empty()) {
    if (auto scene = render::golden::install_golden_scene(*r); !scene) d.failure = "the golden scene: " + scene.error();
  }
  if (d.failure.empty() && flat) {
    if (auto swapped = use_flat_modules(*r); !swapped) d.failure = "the flat modules: " + swapped.error();
  }
  return d;
}

// Mean milliseconds of each kind of frame, by benchmark, for the summary.
struct Pair {
  double real_ms = 0;
  double flat_ms = 0;
};
std::map<std::string, Pair>& pairs() {
  static std::map<std::string, Pair> kept;
  return kept;
}

// Shows the island from the start camera or the lobby, and draws the first frame (the
// lobby's first frame resets its exposure; the measured ones adapt).
void show(Drawn& d, bool lobby) {
  core::set_lobby_visible(d.renderer, lobby);
  if (!lobby) d.renderer.borrow_mut()->camera = d.start_camera;
  core::render_frame(d.renderer, d.input, 1.0f / 60, width, height);
}

double frame_ms(Drawn& d) {
  const auto start = std::chrono::steady_clock::now();
  core::render_frame(d.renderer, d.input, 1.0f / 60, width, height);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Every iteration draws and reads back one frame with each set of modules, in turn
// first, and times each.
void frames(benchmark::State& state, const char* name, bool lobby) {
  Drawn& real = renderer_of(false);
  Drawn& flat = renderer_of(true);
  for (Drawn* d : {&real, &flat}) {
    if (!d->failure.empty()) {
      state.SkipWithError(d->failure.c_str());
      return;
    }
  }
  show(real, lobby);
  show(flat, lobby);
  if (!lobby) {
    for (Drawn* d : {&real, &flat}) {
      if (d->renderer.borrow()->scene.world.batches.size() != fixtures::golden_meshes({0, 0, 0}).size()) {
        state.SkipWithError("the golden meshes are not in the world list");
        return;
      }
    }
  }
  if (real.pixels == flat.pixels) {
    state.SkipWithError("the flat modules drew the engine's frame");
    return;
  }
  double real_total = 0, flat_total = 0;
  bool real_first = true;
  for (auto _ : state) {
    if (real_first) {
      real_total += frame_ms(real);
      flat_total += frame_ms(flat);
    } else {
      flat_total += frame_ms(flat);
      real_total += frame_ms(real);
    }
    real_first = !real_first;
  }
  for (Drawn* d : {&real, &flat}) {
    if (d->panel.pixel_bytes != d->pixels.size()) {
      state.SkipWithError("the frame was not read back");
      return;
    }
  }
  const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const Pair pair{real_total / n, flat_total / n};
  pairs()[name] = pair;
  state.counters["real_ms"] = pair.real_ms;
  state.counters["flat_ms"] = pair.flat_ms;
  state.counters["ratio"] = pair.real_ms / pair.flat_ms;
}

void BM_IslandFrames(benchmark::State& state) { frames(state, "island", false); }
void BM_LobbyFrames(benchmark::State& state) { frames(state, "lobby", true); }
BENCHMARK(BM_IslandFrames)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseRealTime();
BENCHMARK(BM_LobbyFrames)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseRealTime();

// One lobby post pass drawn alone into a target of its size and format, waited for by
// reading back a 1 x 1 texture after it.
struct Pass {
  const char* name;
  render::PostPipeline pipeline;
  size_t set;
};

const Pass passes[] = {
    {"meter_scene", render::PostPipeline::MeterScene, 0}, {"meter", render::PostPipeline::Meter, 5},
    {"downsample", render::PostPipeline::Downsample, 6},  {"blur", render::PostPipeline::Blur, 1},
    {"far_blur", render::PostPipeline::FarBlur, 5},       {"composite", render::PostPipeline::Composite, 4},
};

gpu::TextureView pass_target(const render::Renderer& r, render::PostPipeline pipeline) {
  switch (pipeline) {
    case render::PostPipeline::MeterScene: return r.post.fogged_scene.view;
    case render::PostPipeline::Meter: return r.post.exposure[1].view;
    case render::PostPipeline::Downsample: return r.post.bloom_a.view;
    case render::PostPipeline::Blur: return r.post.bloom_b.view;
    case render::PostPipeline::FarBlur: return r.post.far_blur.view;
    case render::PostPipeline::Composite: break;
  }
  // The composite draws into the surface's format at full size.
  return render::create_post_target(r.device, r.post.width, r.post.height, r.surface_config.format).value().view;
}

void BM_LobbyPass(benchmark::State& state) {
  Drawn& d = renderer_of(false);
  if (!d.failure.empty()) {
    state.SkipWithError(d.failure.c_str());
    return;
  }
  core::set_lobby_visible(d.renderer, true);
  core::render_frame(d.renderer, d.input, 1.0f / 60, width, height);
  auto r = d.renderer.borrow_mut();
  auto fence = r->device.create_texture({"fence", {1, 1, 1}, 1, 1, gpu::TextureDimension::e2D,
                                         gpu::TextureFormat::Rgba8Unorm,
                                         gpu::TextureUsage::CopySrc | gpu::TextureUsage::RenderAttachment});
  if (!fence) {
    state.SkipWithError(fence.error().c_str());
    return;
  }
  const int which = int(state.range(0));
  state.SetLabel(which < 0 ? "the wait alone" : passes[which].name);
  gpu::TextureView target;
  if (which >= 0) target = pass_target(*r, passes[which].pipeline);
  for (auto _ : state) {
    auto encoder = r->device.create_command_encoder({"pass"}).value();
    if (which >= 0) {
      const Pass& pass = passes[which];
      (void)render::encode_post_pass(r->frame.bind_group, encoder, target, r->post.pipelines[size_t(pass.pipeline)],
                                     r->post.sets[pass.set]);
    }
    auto commands = encoder.finish().value();
    (void)r->queue.submit(std::span(&commands, 1));
    benchmark::DoNotOptimize(gpu::read_texture(r->device, r->queue, *fence));
  }
}
BENCHMARK(BM_LobbyPass)->DenseRange(-1, 5)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [](const char* name, const char* what, double target) {
    auto found = pairs().find(name);
    if (found == pairs().end()) return;
    const Pair& p = found->second;
    std::printf("%s: engine's modules %.1f ms, flat modules %.1f ms; ratio %.1f (target <= %.0f)\n", what, p.real_ms,
                p.flat_ms, p.real_ms / p.flat_ms, target);
  };
  ratio("island", "island frame", 10);
  ratio("lobby", "lobby frame", 40);
  benchmark::Shutdown();
  return 0;
}
