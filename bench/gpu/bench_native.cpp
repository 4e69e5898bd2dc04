// The native back end on the frame's path. The anchor is the same frame made by
// calling the WebGPU library's C interface directly, in the same run: recording and
// submitting the 2,000-draw frame through the layer may cost at most 1.15x that.
// Reading back a 1920 x 1080 frame into a host's panel is set against a plain copy
// of the same bytes.
#include <time.h>

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu-sample/sample_set.hpp"
#include "gpu/dawn.hpp"
#include "gpu/dawn/state.hpp"
#include "gpu/panel_surface.hpp"

namespace tavorin::gpu {
namespace {

using sample::must;

struct Native {
  Native() {
    instance = must(create_dawn_instance({"", DawnBackend::OpenGLES}));
    Adapter adapter = must(instance.request_adapter().wait());
    DeviceDescriptor d{"bench"};
    d.required_limits = adapter.limits();
    device = must(adapter.request_device(d).wait());
  }
  Instance instance;
  Device device;
};

Native& native() {
  static Native made;
  return made;
}

// The frame of the headless benchmark, also made by calling the library directly.
struct Frame : sample::DrawFrame {
  explicit Frame(const Device& d) : sample::DrawFrame(d, TextureFormat::RGBA8Unorm, {256, 256, 1}) {}

  // The same frame through the library's C interface, with no layer between.
  void record_directly() {
    using namespace dawn;
    auto& dev = *own<DawnDevice>(device);
    const c::Procs& p = dev.procs();
    c::CommandEncoderDescriptor ed{};
    ed.label = {"frame", 5};
    c::CommandEncoder encoder = p.wgpuDeviceCreateCommandEncoder(dev.handle, &ed);
    c::RenderPassColorAttachment ca{};
    ca.view = own<DawnTextureView>(color)->handle;
    ca.resolve_target = own<DawnTextureView>(resolved)->handle;
    ca.depth_slice = c::depth_slice_undefined;
    ca.load_op = c::load_op::Clear;
    ca.store_op = c::store_op::Store;
    ca.clear_value = {0.3, 0.5, 0.9, 1};
    c::RenderPassDepthStencilAttachment da{};
    da.view = own<DawnTextureView>(depth)->handle;
    da.depth_load_op = c::load_op::Clear;
    da.depth_store_op = c::store_op::Store;
    da.depth_clear_value = 1.0f;
    c::RenderPassDescriptor rd{};
    rd.label = {"terrain", 7};
    rd.color_attachment_count = 1;
    rd.color_attachments = &ca;
    rd.depth_stencil_attachment = &da;
    c::RenderPassEncoder pass = p.wgpuCommandEncoderBeginRenderPass(encoder, &rd);
    p.wgpuRenderPassEncoderSetPipeline(pass, own<DawnRenderPipeline>(set.opaque)->handle);
    p.wgpuRenderPassEncoderSetBindGroup(pass, 0, own<DawnBindGroup>(frame_group)->handle, 0, nullptr);
    c::Buffer instance_buffer = own<DawnBuffer>(instances)->handle;
    for (uint32_t i = 0; i < 2000; ++i) {
      if (i % 10 == 0) p.wgpuRenderPassEncoderSetBindGroup(pass, 1, own<DawnBindGroup>(materials[i / 10])->handle, 0, nullptr);
      p.wgpuRenderPassEncoderSetVertexBuffer(pass, 0, own<DawnBuffer>(mesh_vertices[i % 50])->handle, 0, c::whole_size);
      p.wgpuRenderPassEncoderSetVertexBuffer(pass, 1, instance_buffer, uint64_t(i) * 68, 68);
      p.wgpuRenderPassEncoderSetIndexBuffer(pass, own<DawnBuffer>(mesh_indices[i % 50])->handle, c::index_format::Uint32, 0,
                                            c::whole_size);
      p.wgpuRenderPassEncoderDrawIndexed(pass, 36, 1, 0, 0, 0);
    }
    p.wgpuRenderPassEncoderEnd(pass);
    p.wgpuRenderPassEncoderRelease(pass);
    // The layer checks finishing and submitting inside error scopes; so does this.
    dev.push_scopes();
    c::CommandBufferDescriptor cd{};
    c::CommandBuffer commands = p.wgpuCommandEncoderFinish(encoder, &cd);
    if (dev.pop_scopes()) throw std::runtime_error("the direct frame was refused");
    p.wgpuCommandEncoderRelease(encoder);
    dev.push_scopes();
    p.wgpuQueueSubmit(dev.queue_state.handle, 1, &commands);
    if (dev.pop_scopes()) throw std::runtime_error("the direct frame's submission was refused");
    p.wgpuCommandBufferRelease(commands);
  }

};

Frame& frame() {
  static Frame made(native().device);
  return made;
}

void BM_DirectFrameOf2000Draws(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) f.record_directly();
}
BENCHMARK(BM_DirectFrameOf2000Draws)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_LayerFrameOf2000Draws(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) f.record();
}
BENCHMARK(BM_LayerFrameOf2000Draws)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Both frames in turn within each iteration, on the calling thread's CPU clock (the
// library's rasterising threads are not the layer's cost), so the machine's load
// falls on both alike; "ratio" is the layer's time over the direct calls'.
void BM_LayerOverDirect(benchmark::State& state) {
  Frame& f = frame();
  double direct = 0, layer = 0;
  for (auto _ : state) {
    double t0 = thread_cpu_ms();
    f.record_directly();
    double t1 = thread_cpu_ms();
    f.record();
    double t2 = thread_cpu_ms();
    direct += t1 - t0;
    layer += t2 - t1;
  }
  double n = double(state.iterations());
  state.counters["direct_ms"] = direct / n;
  state.counters["layer_ms"] = layer / n;
  state.counters["ratio"] = layer / direct;
}
BENCHMARK(BM_LayerOverDirect)->Unit(benchmark::kMillisecond)->MinTime(4.0);

// A 1920 x 1080 frame presented into a host's panel: copied to a buffer, mapped and
// written row by row.
void BM_PresentReadback1080p(benchmark::State& state) {
  Native& n = native();
  std::vector<uint8_t> pixels(size_t(1920) * 1080 * 4);
  tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION, pixels.data(), pixels.size()};
  Surface surface = must(surface_from_panel(n.instance, &panel));
  Adapter adapter = must(n.instance.request_adapter().wait());
  auto config = surface.default_config(adapter, 1920, 1080);
  must(surface.configure(n.device, *config));
  for (auto _ : state) {
    SurfaceTexture current = surface.get_current_texture();
    benchmark::DoNotOptimize(current.texture);
    must(surface.present());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_PresentReadback1080p)->Unit(benchmark::kMillisecond);

void BM_Memcpy1080p(benchmark::State& state) {
  std::vector<uint8_t> from(size_t(1920) * 1080 * 4, 1), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavorin::gpu

BENCHMARK_MAIN();
