// Shading cost on the native back end: rendering and reading back a 640 x 360 frame
// of the island (the golden scene's island and meshes, from the start camera) and of
// the lobby (the night lobby scene of tools/fixtures from the lobby camera: sky, pads
// with their lights and rings, fog cards, moon, candles, a ghost) with the engine's
// terrain, scene and post modules, against the same frames drawn with the flat modules
// of bench/render/flat (the anchor). Two renderers, one with each set of modules, draw
// in turn within every iteration, so a change in the machine's load falls on both; and
// the time of each lobby pass (the three scene passes and the six post passes) drawn
// alone with either set.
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
#include "render/frame_passes.hpp"
#include "render/golden_scene.hpp"
#include "render/lobby_scene.hpp"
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
  size_t world_batches = 0;  // the golden scene's and the lobby scene's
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
// with the golden scene's and the lobby scene's meshes in the world and the engine's
// modules or the flat ones, started once per program.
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
    DrawList world, shadow;
    Status scenes = render::golden::add_golden_scene(*r, world);
    shadow = world;
    if (scenes) scenes = render::golden::add_lobby_scene(*r, world, shadow);
    d.world_batches = world.batches.size();
    if (scenes) scenes = render::golden::upload_world_lists(*r, std::move(world), std::move(shadow));
    if (!scenes) d.failure = "the golden and lobby scenes: " + scenes.error();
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
  for (Drawn* d : {&real, &flat}) {
    if (d->renderer.borrow()->scene.world.batches.size() != d->world_batches) {
      state.SkipWithError("the golden and lobby meshes are not in the world list");
      return;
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

// One lobby pass drawn alone, waited for by reading back a 1 x 1 texture after it:
// the three scene passes into their own targets, then the post passes each into a
// target of its size and format.
struct Pass {
  const char* name;
  Status (*scene)(render::Renderer&, gpu::CommandEncoder&);  // null for a post pass
  render::PostPipeline pipeline;
  size_t set;
};

const Pass passes[] = {
    {"lobby geometry depth", render::record_lobby_depth_pass, {}, 0},
    {"sun shadows", render::record_shadow_pass, {}, 0},
    {"main", render::record_main_pass, {}, 0},
    {"meter_scene (volume fog)", nullptr, render::PostPipeline::MeterScene, 0},
    {"meter", nullptr, render::PostPipeline::Meter, 5},
    {"downsample", nullptr, render::PostPipeline::Downsample, 6},
    {"blur", nullptr, render::PostPipeline::Blur, 1},
    {"far_blur", nullptr, render::PostPipeline::FarBlur, 5},
    {"composite", nullptr, render::PostPipeline::Composite, 4},
};
constexpr int pass_count = int(std::size(passes));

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

// Milliseconds per pass, by module set and pass, for the summary.
std::map<std::pair<bool, int>, double>& pass_times() {
  static std::map<std::pair<bool, int>, double> kept;
  return kept;
}

// Arguments: the pass (-1 the wait alone) and whether the flat modules draw it.
void BM_LobbyPass(benchmark::State& state) {
  const int which = int(state.range(0));
  const bool flat = state.range(1) != 0;
  Drawn& d = renderer_of(flat);
  if (!d.failure.empty()) {
    state.SkipWithError(d.failure.c_str());
    return;
  }
  core::set_lobby_visible(d.renderer, true);
  core::render_frame(d.renderer, d.input, 1.0f / 60, width, height);
  auto r = d.renderer.borrow_mut();
  auto fence = r->device.create_texture({"fence", {1, 1, 1}, 1, 1, gpu::TextureDimension::e2D,
                                         gpu::TextureFormat::RGBA8Unorm,
                                         gpu::TextureUsage::CopySrc | gpu::TextureUsage::RenderAttachment});
  if (!fence) {
    state.SkipWithError(fence.error().c_str());
    return;
  }
  state.SetLabel(std::string(which < 0 ? "the wait alone" : passes[which].name) + (flat ? ", flat" : ", engine"));
  gpu::TextureView target;
  if (which >= 0 && !passes[which].scene) target = pass_target(*r, passes[which].pipeline);
  double total_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto encoder = r->device.create_command_encoder({"pass"}).value();
    if (which >= 0) {
      const Pass& pass = passes[which];
      if (pass.scene) {
        (void)pass.scene(*r, encoder);
      } else {
        (void)render::encode_post_pass(r->frame.bind_group, encoder, target, r->post.pipelines[size_t(pass.pipeline)],
                                       r->post.sets[pass.set]);
      }
    }
    auto commands = encoder.finish().value();
    (void)r->queue.submit(std::span(&commands, 1));
    benchmark::DoNotOptimize(gpu::read_texture(r->device, r->queue, *fence));
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  pass_times()[{flat, which}] = total_ms / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_LobbyPass)
    ->ArgsProduct({benchmark::CreateDenseRange(-1, pass_count - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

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
  // Each lobby pass alone, less the wait that every measurement includes.
  const auto& times = pass_times();
  const auto wait = [&](bool flat) {
    auto found = times.find({flat, -1});
    return found == times.end() ? 0.0 : found->second;
  };
  double real_sum = 0;
  for (int i = 0; i < pass_count; ++i) {
    auto real = times.find({false, i});
    auto flat = times.find({true, i});
    if (real == times.end() || flat == times.end()) continue;
    const double real_ms = std::max(real->second - wait(false), 0.0);
    const double flat_ms = std::max(flat->second - wait(true), 0.0);
    real_sum += real_ms;
    std::printf("lobby pass %-26s engine's modules %7.2f ms, flat modules %6.2f ms\n", passes[i].name, real_ms,
                flat_ms);
  }
  for (int i = 0; i < pass_count; ++i) {
    auto real = times.find({false, i});
    if (real == times.end() || real_sum <= 0) continue;
    std::printf("lobby pass %-26s %5.1f %% of the passes' sum\n", passes[i].name,
                100.0 * std::max(real->second - wait(false), 0.0) / real_sum);
  }
  benchmark::Shutdown();
  return 0;
}
