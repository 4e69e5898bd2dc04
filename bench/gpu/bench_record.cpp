// The headless back end on the frame's path: recording a frame of 2,000 indexed draws
// with 10 bind-group changes per 100 draws (target: under 0.5 ms of CPU on one core),
// and queue writes, which must copy the bytes once (compare with plain memcpy).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu-sample/sample_set.hpp"

namespace tavorin::gpu {
namespace {

template <class T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

void must(Status status) {
  if (!status) throw std::runtime_error(status.error());
}

struct Frame {
  Frame() : device(must(sample::make_device())), queue(device.queue()), set(must(sample::make_sample_set(device))) {
    const Extent3D size{1920, 1080, 1};
    color = must(must(device.create_texture({"antialiasing color", size, 1, 4, TextureDimension::e2D, set.color_format,
                                             TextureUsage::RenderAttachment}))
                     .create_view());
    resolved = must(must(device.create_texture({"scene colour", size, 1, 1, TextureDimension::e2D, set.color_format,
                                                TextureUsage::RenderAttachment}))
                        .create_view());
    depth = must(must(device.create_texture({"depth", size, 1, 4, TextureDimension::e2D, TextureFormat::Depth32Float,
                                             TextureUsage::RenderAttachment}))
                     .create_view());
    Buffer frame_buffer = must(device.create_buffer({"frame", 96, BufferUsage::Uniform | BufferUsage::CopyDst}));
    auto view = [&](TextureFormat format, uint32_t layers, TextureUsage usage) {
      Texture t = must(device.create_texture({"placeholder", {1, 1, layers}, 1, 1, TextureDimension::e2D, format, usage}));
      TextureViewDescriptor d;
      if (layers > 1) d.dimension = TextureViewDimension::e2DArray;
      return must(t.create_view(d));
    };
    TextureView white = view(TextureFormat::Rgba8UnormSrgb, 1, TextureUsage::TextureBinding);
    Sampler linear = must(device.create_sampler({"albedo", AddressMode::Repeat, AddressMode::Repeat,
                                                 AddressMode::ClampToEdge, FilterMode::Linear, FilterMode::Linear}));
    SamplerDescriptor compare{"sun shadow comparison"};
    compare.compare = CompareFunction::LessEqual;
    frame_group = must(device.create_bind_group(
        {"frame",
         set.frame_layout,
         {BindGroupEntry::of(0, frame_buffer), BindGroupEntry::of(1, white), BindGroupEntry::of(2, linear),
          BindGroupEntry::of(3, view(TextureFormat::Depth32Float, 1,
                                     TextureUsage::TextureBinding | TextureUsage::RenderAttachment)),
          BindGroupEntry::of(4, must(device.create_sampler(compare))),
          BindGroupEntry::of(5, view(TextureFormat::Rgba8UnormSrgb, 3, TextureUsage::TextureBinding))}}));
    for (int i = 0; i < 200; ++i) {
      Buffer emission = must(device.create_buffer({"material emission", 16, BufferUsage::Uniform}));
      materials.push_back(must(device.create_bind_group(
          {"albedo",
           set.material_layout,
           {BindGroupEntry::of(0, white), BindGroupEntry::of(1, linear), BindGroupEntry::of(2, emission)}})));
    }
    for (int i = 0; i < 50; ++i) {
      mesh_vertices.push_back(must(device.create_buffer({"mesh vertices", 24 * 24, BufferUsage::Vertex})));
      mesh_indices.push_back(must(device.create_buffer({"mesh indices", 36 * 4, BufferUsage::Index})));
    }
    instances = must(device.create_buffer({"world instances", 2000 * 68, BufferUsage::Vertex | BufferUsage::CopyDst}));
  }

  void record() {
    CommandEncoder encoder = must(device.create_command_encoder({"frame"}));
    RenderPassDescriptor d;
    d.label = "terrain";
    d.color_attachments.push_back({color, resolved, LoadOp::Clear, StoreOp::Store, {0.3, 0.5, 0.9, 1}});
    d.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth, LoadOp::Clear, StoreOp::Store, 0.0f};
    RenderPassEncoder pass = must(encoder.begin_render_pass(d));
    must(pass.set_pipeline(set.opaque));
    must(pass.set_bind_group(0, frame_group));
    for (uint32_t i = 0; i < 2000; ++i) {
      if (i % 10 == 0) must(pass.set_bind_group(1, materials[i / 10]));
      must(pass.set_vertex_buffer(0, mesh_vertices[i % 50]));
      must(pass.set_vertex_buffer(1, instances, uint64_t(i) * 68, 68));
      must(pass.set_index_buffer(mesh_indices[i % 50], IndexFormat::Uint32));
      must(pass.draw_indexed(36, 1));
    }
    must(pass.end());
    CommandBuffer commands = must(encoder.finish());
    must(queue.submit(std::span(&commands, 1)));
  }

  Device device;
  Queue queue;
  sample::SampleSet set;
  TextureView color, resolved, depth;
  BindGroup frame_group;
  std::vector<BindGroup> materials;
  std::vector<Buffer> mesh_vertices, mesh_indices;
  Buffer instances;
};

void BM_RecordFrameOf2000Draws(benchmark::State& state) {
  Frame frame;
  for (auto _ : state) frame.record();
  state.counters["draws"] = benchmark::Counter(2000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordFrameOf2000Draws)->Unit(benchmark::kMicrosecond);

void BM_QueueWriteBuffer(benchmark::State& state) {
  Device device = must(sample::make_device());
  Queue queue = device.queue();
  size_t bytes = size_t(state.range(0));
  Buffer buffer = must(device.create_buffer({"world instances", bytes, BufferUsage::Vertex | BufferUsage::CopyDst}));
  std::vector<uint8_t> data(bytes, 1);
  for (auto _ : state) {
    must(queue.write_buffer(buffer, 0, data));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_QueueWriteBuffer)->Arg(272)->Arg(4352)->Arg(1 << 20);

void BM_QueueWriteBufferWith(benchmark::State& state) {
  Device device = must(sample::make_device());
  Queue queue = device.queue();
  size_t bytes = size_t(state.range(0));
  Buffer buffer = must(device.create_buffer({"world instances", bytes, BufferUsage::Vertex | BufferUsage::CopyDst}));
  std::vector<uint8_t> data(bytes, 1);
  for (auto _ : state) {
    auto staged = must(queue.write_buffer_with(buffer, 0, bytes));
    std::memcpy(staged.data(), data.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_QueueWriteBufferWith)->Arg(272)->Arg(4352)->Arg(1 << 20);

// One plain copy of the same bytes: what a single-copy write costs at best.
void BM_MemcpyBaseline(benchmark::State& state) {
  size_t bytes = size_t(state.range(0));
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(272)->Arg(4352)->Arg(1 << 20);

}  // namespace
}  // namespace tavorin::gpu

BENCHMARK_MAIN();
