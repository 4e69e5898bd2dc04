// The frame's passes on the headless back end over a busy world: 1,500 batches of
// 5,000 instances on 300 meshes in the world and shadow lists, 64 actor instances and
// the storm wall, in the lobby (nine passes) and on the island (three).
//
// Time: recording and submitting one frame (`draw_frame`) stays under 2 ms, and
// within 2x of replaying the same recorded calls straight into the graphics layer
// (the calls of the frame taken from the headless record and issued again with no
// lookups, filtering or uniform building), measured in alternating batches of the
// same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "fixtures/adapter_profiles.hpp"
#include "fixtures/height_map.hpp"
#include "gpu/headless.hpp"
#include "gpu/panel.h"
#include "render/frame_passes.hpp"
#include "render/instances.hpp"
#include "keeping_reporter.hpp"

namespace {

using namespace tavorin;

constexpr uint32_t mesh_count = 300;
constexpr uint32_t batch_count = 1500;
// Spread over the batches as 5000 / 1500 = 3 each with 500 left over, so batches 0 to 499 hold 4
// instances and the other 1,000 hold 3: 2,000 + 3,000 = 5,000.
constexpr uint32_t world_instances = 5000;
// Must stay a multiple of 4: the actor list is cut into batches of four, 64 / 4 = 16 of them, and
// a remainder would be uploaded but never drawn.
constexpr uint32_t actor_instances = 64;
constexpr uint32_t material_count = 100;

// A slot for one built renderer; an empty cell means that it has not been built yet.
struct World {
  Shared<render::Renderer> cell;
};

// Builds the lobby or the island renderer on the first request and hands back the same one
// afterwards, so the benchmarks and the paired measurement share its state and pay for the set-up
// once. The static array keeps the renderer alive, so the reference outlasts the call. A failed
// start ends the process, as there is nothing to measure without it.
render::Renderer& busy_renderer(bool lobby) {
  static World made[2];
  World& w = made[lobby ? 1 : 0];
  if (!w.cell) {
    static tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
    gpu::HeadlessOptions adapter = fixtures::full_adapter();
    // `replay_of` reads the newest kept submission, so at least one has to be kept.
    adapter.kept_submissions = 2;
    auto started = render::create_gpu_on(gpu::create_headless_instance(adapter), &panel, 1280, 720,
                                         fixtures::height_map_file(fixtures::island_height_map(16, 1000)));
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      std::exit(1);
    }
    w.cell = started->first;
    render::Renderer& r = *w.cell.borrow_mut();
    std::vector<uint8_t> vertices(24 * sizeof(MeshVertex), 0);
    std::vector<uint32_t> indices(36);
    // 36 indices over 24 vertices: entries 24 to 35 wrap round to 0 to 11, so no index points past
    // the vertex data.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint32_t(i % 24);
    for (int32_t mesh = 0; mesh < int32_t(mesh_count); ++mesh) {
      (void)render::upload_mesh(r.scene.meshes, r.scene.mesh_bytes, r.device, mesh, vertices, indices);
    }
    for (uint32_t m = 1; m <= material_count; ++m) {
      // The test for 10 comes first, so material 70 gets kind 8 and not 2. Of the 100 materials 10
      // get kind 8, 13 get kind 2 and 77 get kind 0.
      r.scene.material_kinds[m] = m % 10 == 0 ? 8 : (m % 7 == 0 ? 2 : 0);
      r.scene.material_groups[m] = r.scene.default_material;
    }
    DrawList world;
    world.instances.assign(size_t(world_instances) * mesh_instance_floats, 1.0f);
    uint32_t first = 0;
    for (uint32_t b = 0; b < batch_count; ++b) {
      const uint32_t count = world_instances / batch_count + (b < world_instances % batch_count ? 1 : 0);
      // Material ids start at 1, matching the ids filled in above, and mesh ids at 0. Batch 301,
      // for example, uses material 2 and mesh 1. Each mesh comes up in 5 batches and each material
      // in 15.
      world.batches.push_back({1, 1 + b % material_count, int32_t(b % mesh_count), 0, 36, first, count});
      // The running sum makes the batches' instance ranges adjoin without overlap; after the last
      // batch it equals `world_instances`.
      first += count;
    }
    DrawList actors;
    actors.instances.assign(size_t(actor_instances) * mesh_instance_floats, 1.0f);
    // Batch `a` draws mesh `a` with four instances from `a * 4`, so the last one, 15, covers
    // instances 60 to 63.
    for (uint32_t a = 0; a < actor_instances / 4; ++a) actors.batches.push_back({0, 0, int32_t(a), 0, 36, a * 4, 4});
    (void)render::upload_instances(r.scene.world, r.device, r.queue, "world instances", world);
    (void)render::upload_instances(r.scene.shadow_world, r.device, r.queue, "shadow world instances", world);
    (void)render::upload_instances(r.scene.actors, r.device, r.queue, "actor instances", actors);
    (void)render::upload_instances(r.scene.translucent, r.device, r.queue, "translucent instances",
                                   storm_wall_instance(StormCircle{0, 0, 1000}, -5000));
    // The scene's content is the same for both renderers; this flag is what sets them apart.
    r.lobby_shown = lobby;
  }
  return *w.cell.borrow_mut();
}

// One recorded call, with the handle it names.
using Bound = std::variant<std::monostate, gpu::RenderPipeline, gpu::BindGroup, gpu::Buffer>;

// The last frame's passes as calls on handles, for issuing again.
struct Replay {
  std::vector<gpu::RenderPassDescriptor> passes;
  // `commands[p]` belongs to `passes[p]`; the two vectors grow together and `issue` walks them by
  // the same index.
  std::vector<std::vector<std::pair<gpu::RecordedCommand, Bound>>> commands;
};

// Turns the newest submission into calls that can be issued again. The record names objects by
// address, while the encoder wants handles, so the renderer's own handles are first indexed by the
// address of their recorded object and each command is then matched to one. `draw_frame` must have
// run on this renderer beforehand.
Replay replay_of(render::Renderer& r) {
  std::unordered_map<const void*, Bound> known;
  auto add = [&](const auto& handle) {
    if (handle) known[gpu::recorded_object(handle)] = handle;
  };
  // A pipeline, bind group or buffer that a frame binds has to be registered in this block: one
  // left out makes `known.at` below throw. A new pass with its own resources needs its handles
  // added here.
  for (const auto& p : r.scene.pipelines) add(p);
  for (const auto& p : r.post.pipelines) add(p);
  for (const auto& p : {r.terrain.sky_pipeline, r.terrain.terrain_pipeline, r.terrain.shadow_pipeline}) add(p);
  for (const auto& g : r.post.sets) add(g);
  for (const auto& g : {r.frame.bind_group, r.frame.shadow_bind_group, r.scene.default_material, r.scene.fog.bind_group,
                        r.scene.sky.bind_group, r.scene.platform.bind_group}) {
    add(g);
  }
  for (const auto& [id, mesh] : r.scene.meshes) {
    add(mesh.vertices);
    add(mesh.indices);
  }
  for (const auto* slot : {&r.scene.world, &r.scene.shadow_world, &r.scene.actors, &r.scene.translucent}) add(slot->buffer);
  add(r.terrain.vertices);
  add(r.terrain.indices);

  Replay replay;
  const auto& frame = *gpu::submitted(r.queue).back();
  for (const auto& pass : frame.passes) {
    gpu::RenderPassDescriptor d;
    d.label = pass.label;
    for (const auto& c : pass.color_attachments) d.color_attachments.push_back({c.view, c.resolve_target, c.load_op, c.store_op, c.clear_value});
    if (pass.depth_stencil_attachment) {
      const auto& a = *pass.depth_stencil_attachment;
      d.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{a.view, a.load_op, a.store_op, a.clear_value};
    }
    replay.passes.push_back(d);
    auto& calls = replay.commands.emplace_back();
    for (const auto& command : pass.commands) {
      // Stays `monostate` for commands that name no object, such as draws and viewports.
      Bound bound;
      if (command.object) bound = known.at(static_cast<const void*>(command.object.get()));
      calls.emplace_back(command, bound);
    }
  }
  return replay;
}

// Issues the stored calls as a full frame, from acquiring the surface image to presenting it, so
// that its time can be set beside `draw_frame`.
void issue(render::Renderer& r, const Replay& replay) {
  gpu::SurfaceTexture current = r.surface.get_current_texture();
  auto view = current.texture.create_view().value();
  auto encoder = r.device.create_command_encoder({"frame"}).value();
  for (size_t p = 0; p < replay.passes.size(); ++p) {
    // A copy, because the last pass gets this frame's view written into its first colour
    // attachment while the stored replay stays unchanged. This relies on the last pass being the
    // one that draws to the surface: index 8 in the lobby, 2 on the island.
    gpu::RenderPassDescriptor d = replay.passes[p];
    // The surface's image is a new one each frame.
    if (p + 1 == replay.passes.size()) d.color_attachments[0].view = view;
    auto pass = encoder.begin_render_pass(d).value();
    for (const auto& [c, bound] : replay.commands[p]) {
      // There is no default branch, so a command kind not listed here would be dropped from the
      // replay and make it look cheaper than the frame.
      switch (c.kind) {
        case gpu::CommandKind::SetPipeline:
          (void)pass.set_pipeline(std::get<gpu::RenderPipeline>(bound));
          break;
        case gpu::CommandKind::SetBindGroup:
          (void)pass.set_bind_group(c.index, c.object ? std::get<gpu::BindGroup>(bound) : gpu::BindGroup());
          break;
        case gpu::CommandKind::SetVertexBuffer:
          (void)pass.set_vertex_buffer(c.index, std::get<gpu::Buffer>(bound), c.offset, c.size);
          break;
        case gpu::CommandKind::SetIndexBuffer:
          (void)pass.set_index_buffer(std::get<gpu::Buffer>(bound), c.index_format, c.offset, c.size);
          break;
        case gpu::CommandKind::SetViewport:
          (void)pass.set_viewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3], c.viewport[4],
                                  c.viewport[5]);
          break;
        case gpu::CommandKind::Draw:
          (void)pass.draw(c.count, c.instance_count, c.first, c.first_instance);
          break;
        case gpu::CommandKind::DrawIndexed:
          (void)pass.draw_indexed(c.count, c.instance_count, c.first, c.base_vertex, c.first_instance);
          break;
      }
    }
    (void)pass.end();
  }
  auto commands = encoder.finish().value();
  (void)r.queue.submit(std::span(&commands, 1));
  (void)r.surface.present();
}

void BM_DrawFrame(benchmark::State& state) {
  render::Renderer& r = busy_renderer(state.range(0) != 0);
  for (auto _ : state) {
    if (!render::draw_frame(r, 1.0f / 60)) state.SkipWithError("the frame failed");
  }
}
BENCHMARK(BM_DrawFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_ReplayFrameCalls(benchmark::State& state) {
  // Fetched before the loop, so building the renderer is not timed.
  render::Renderer& r = busy_renderer(state.range(0) != 0);
  (void)render::draw_frame(r, 1.0f / 60);
  // Handles are resolved here, outside the timed loop, which leaves only the bare calls to be
  // measured.
  const Replay replay = replay_of(r);
  for (auto _ : state) issue(r, replay);
}
BENCHMARK(BM_ReplayFrameCalls)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Both are seconds for a single call, not for a batch of calls.
struct Paired {
  double frame_seconds = 0;
  double replay_seconds = 0;
};

// Each round times `calls` frames and then as many replays, so a change in the machine's load
// tends to reach both. With 40 rounds of 5, each side runs 200 times and yields 40 per-call
// averages; their median keeps a few disturbed rounds from shifting the result.
Paired alternating_medians(bool lobby, int rounds, int calls) {
  render::Renderer& r = busy_renderer(lobby);
  (void)render::draw_frame(r, 1.0f / 60);
  const Replay replay = replay_of(r);
  std::vector<double> frames, replays;
  using Clock = std::chrono::steady_clock;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) (void)render::draw_frame(r, 1.0f / 60);
    auto t1 = Clock::now();
    for (int i = 0; i < calls; ++i) issue(r, replay);
    auto t2 = Clock::now();
    frames.push_back(std::chrono::duration<double>(t1 - t0).count() / calls);
    replays.push_back(std::chrono::duration<double>(t2 - t1).count() / calls);
  }
  auto median = [](std::vector<double>& v) {
    // Only the middle element needs its sorted place. For 40 values that is index 20, the upper of
    // the two middle ones. The vector is reordered, which is harmless as round order no longer
    // matters.
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  return {median(frames), median(replays)};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ncores: %u (online %ld); figures are noisy on a shared machine\n",
              std::thread::hardware_concurrency(), sysconf(_SC_NPROCESSORS_ONLN));
  for (bool lobby : {true, false}) {
    // Runs whatever benchmark filter was given, building the renderer if no benchmark has done so.
    // The targets are only printed; missing one does not change the exit code.
    const Paired paired = alternating_medians(lobby, 40, 5);
    std::printf("%s: draw_frame %.3f ms (target < 2 ms), replay of its calls %.3f ms; ratio %.2f (target <= 2)\n",
                lobby ? "lobby" : "island", paired.frame_seconds * 1e3, paired.replay_seconds * 1e3,
                paired.frame_seconds / paired.replay_seconds);
  }
  benchmark::Shutdown();
  return 0;
}
