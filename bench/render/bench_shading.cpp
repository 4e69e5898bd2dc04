// Shading cost on the native back end: rendering and reading back a 640 x 360 frame
// of the island and of the lobby with the engine's post module, against the same
// frames drawn with a flat post module (bench/render/flat, the anchor) in the same
// run; and the time of each lobby post pass drawn alone.
//
// Targets: at most 10x the anchor for the island and 40x for the lobby, whose fog
// marches 12 steps per pixel. Without the native back end every benchmark reports
// that it was skipped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/facade.hpp"
#include "core/frame.hpp"
#include "fixtures/height_map.hpp"
#include "gpu/panel.h"
#include "gpu/readback.hpp"
#include "render/post.hpp"
#include "render/renderer.hpp"
#include "keeping_reporter.hpp"

// The flat post module joined at build time (bench/render/CMakeLists.txt).
extern "C" {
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
  std::string failure;
};

// Puts the flat module's pipelines, and groups over their layout, in place of the
// chain's own.
Status use_flat_post(render::Renderer& r) {
  render::PostChain flat = r.post;
  const std::string_view text(reinterpret_cast<const char*>(bench_flat_post_wgsl), size_t(bench_flat_post_wgsl_size));
  TAVORIN_CHECK(render::create_post_pipelines(r.device, r.frame.layout, r.surface_config.format, text, flat));
  TAVORIN_TRY(flat.sets, render::create_composite_bind_groups(r.device, flat.layout, flat.sampler, flat.parameters,
                                                              render::composite_inputs(r.post)));
  r.post = std::move(flat);
  return {};
}

// A renderer on the native back end at the benchmark's size, with the engine's post
// module or the flat one, started once per program.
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
  const auto island = fixtures::height_map_file(fixtures::island_height_map(257, 500));
  auto started = render::create_gpu(&d.panel, width, height, island, "dawn");
  if (!started) {
    d.failure = started.error();
    return d;
  }
  d.renderer = started->first;
  d.input = started->second;
  auto r = d.renderer.borrow_mut();
  if (!r->gpu_warning.empty()) d.failure = r->gpu_warning;
  if (d.failure.empty() && flat) {
    if (auto swapped = use_flat_post(*r); !swapped) d.failure = swapped.error();
  }
  return d;
}

void frame(benchmark::State& state, bool lobby, bool flat) {
  Drawn& d = renderer_of(flat);
  if (!d.failure.empty()) {
    state.SkipWithError(("the native back end is not available here: " + d.failure).c_str());
    return;
  }
  core::set_lobby_visible(d.renderer, lobby);
  // The lobby's first frame resets its exposure; the measured ones adapt.
  core::render_frame(d.renderer, d.input, 1.0f / 60, width, height);
  for (auto _ : state) core::render_frame(d.renderer, d.input, 1.0f / 60, width, height);
  if (d.panel.pixel_bytes != d.pixels.size()) state.SkipWithError("the frame was not read back");
}

void BM_IslandFrame(benchmark::State& state) { frame(state, false, false); }
void BM_IslandFrameFlat(benchmark::State& state) { frame(state, false, true); }
void BM_LobbyFrame(benchmark::State& state) { frame(state, true, false); }
void BM_LobbyFrameFlat(benchmark::State& state) { frame(state, true, true); }
BENCHMARK(BM_IslandFrameFlat)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IslandFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LobbyFrameFlat)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LobbyFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    state.SkipWithError(("the native back end is not available here: " + d.failure).c_str());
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
BENCHMARK(BM_LobbyPass)->DenseRange(-1, 5)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* real, const char* flat, double target) {
    auto a = reporter.seconds(real), b = reporter.seconds(flat);
    if (!a || !b) return;
    std::printf("%s: %.1f ms, anchor %.1f ms; ratio %.1f (target <= %.0f)\n", real, *a * 1e3, *b * 1e3, *a / *b, target);
  };
  ratio("BM_IslandFrame", "BM_IslandFrameFlat", 10);
  ratio("BM_LobbyFrame", "BM_LobbyFrameFlat", 40);
  benchmark::Shutdown();
  return 0;
}
