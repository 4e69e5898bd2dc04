// The headless back end on the frame's path: recording a frame of 2,000 indexed draws
// with 10 bind-group changes per 100 draws (target: under 0.5 ms of CPU on one core),
// and queue writes, which must copy the bytes once (compare with plain memcpy).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu-sample/sample_set.hpp"

namespace tavorin::gpu {
namespace {

using sample::must;

void BM_RecordFrameOf2000Draws(benchmark::State& state) {
  sample::DrawFrame frame(must(sample::make_device()), TextureFormat::RGBA16Float, {1920, 1080, 1});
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
