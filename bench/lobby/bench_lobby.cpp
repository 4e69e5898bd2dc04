// Decoding the six embedded lobby blobs at engine start, against the bare cost of
// the two libraries it rests on: libdeflate inflating the five zlib streams and
// libpng decoding the image, measured in the same run. Also the peak heap that the
// decode holds, against the size of what it decodes.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>

#include "decoded_lobby_blobs.hpp"
#include "keeping_reporter.hpp"
#include "lobby_backdrop/lobby_blobs.hpp"

// ---- heap accounting: every operator new of the process ----
// The replacements pair malloc with free themselves; gcc cannot see that through
// the inlined operators and warns of a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<int64_t> live_bytes{0};
std::atomic<int64_t> peak_bytes{0};

void note_allocation(void* p) {
  const int64_t now = live_bytes.fetch_add(int64_t(malloc_usable_size(p))) + int64_t(malloc_usable_size(p));
  int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (!p) return;
  live_bytes.fetch_sub(int64_t(malloc_usable_size(p)));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace tavorin::lobby;
using tavorin::bench::decode_all_lobby_blobs;
using tavorin::bench::DecodedLobbyBlobs;

size_t texture_bytes(const PackedTexture& texture) {
  size_t bytes = 0;
  for (const auto& mip : texture.mips) bytes += mip.bytes.size();
  return bytes;
}

size_t decoded_bytes(const DecodedLobbyBlobs& blobs) {
  size_t bytes = blobs.fog_texture.pixels.size() + blobs.distance_fields.size();
  for (const auto* t : {&blobs.fog.flow, &blobs.fog.distortion, &blobs.fog.cloud, &blobs.sky.storm, &blobs.sky.stars,
                        &blobs.sky.noise, &blobs.sky.galaxy, &blobs.sky.tiling, &blobs.platform.normal,
                        &blobs.platform.surface, &blobs.platform.gradient}) {
    bytes += texture_bytes(*t);
  }
  bytes += blobs.sky.horizon_coordinates.size() * sizeof(float) + blobs.platform.vertex_colors.size();
  for (const auto& level : blobs.reflection.mips) bytes += level.texels.size();
  return bytes;
}

void BM_DecodeLobbyBlobs(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto blobs = decode_all_lobby_blobs();
    if (!blobs) {
      state.SkipWithError(blobs.error().c_str());
      return;
    }
    bytes = decoded_bytes(*blobs);
    benchmark::DoNotOptimize(blobs);
  }
  state.counters["decoded_MB"] = double(bytes) / 1e6;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_DecodeLobbyBlobs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// libpng on its own: header, then every row into a buffer made beforehand.
struct PngMemory {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void png_read_memory(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<PngMemory*>(png_get_io_ptr(png));
  if (count > source->size - source->pos) png_error(png, "short");
  std::memcpy(out, source->data + source->pos, count);
  source->pos += count;
}

bool png_decode_alone(std::span<const uint8_t> file, png_bytepp rows) {
  PngMemory source{file.data(), file.size(), 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (!setjmp(png_jmpbuf(png))) {
    png_set_read_fn(png, &source, png_read_memory);
    png_read_info(png, info);
    png_read_image(png, rows);
    ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

void BM_LibrariesAlone(benchmark::State& state) {
  const auto embedded = embedded_lobby_blobs();
  const std::span<const uint8_t> streams[] = {embedded.distance_fields, embedded.fog_pack, embedded.sky_pack,
                                              embedded.platform_pack, embedded.reflection_pack};
  const size_t sizes[] = {2'097'152, 11'190'531, 19'931'178, 11'192'675, 4'194'372};
  // Output buffers of the exact sizes, made and touched once outside the timing.
  std::vector<std::vector<uint8_t>> outputs;
  for (size_t size : sizes) outputs.emplace_back(size, 1);
  std::vector<uint8_t> image(4'194'304, 1);
  std::vector<png_bytep> rows(1024);
  for (size_t y = 0; y < 1024; ++y) rows[y] = image.data() + y * 4096;
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    if (!png_decode_alone(embedded.fog_texture, rows.data())) {
      state.SkipWithError("libpng failed");
      break;
    }
    for (size_t i = 0; i < 5; ++i) {
      size_t out = 0;
      if (libdeflate_zlib_decompress(decompressor, streams[i].data(), streams[i].size(), outputs[i].data(),
                                     outputs[i].size(), &out) != LIBDEFLATE_SUCCESS) {
        state.SkipWithError("libdeflate failed");
        break;
      }
    }
    benchmark::ClobberMemory();
  }
  libdeflate_free_decompressor(decompressor);
}
BENCHMARK(BM_LibrariesAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The first decode of the process, as at engine start: every buffer is new memory.
  const auto cold_start = std::chrono::steady_clock::now();
  { auto first = decode_all_lobby_blobs(); benchmark::DoNotOptimize(first); }
  const double cold_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cold_start).count();
  tavorin::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Peak heap during one decode, on top of what was live before it.
  const int64_t before = live_bytes.load();
  peak_bytes.store(before);
  size_t bytes = 0;
  {
    auto blobs = decode_all_lobby_blobs();
    if (blobs) bytes = decoded_bytes(*blobs);
  }
  const double peak = double(peak_bytes.load() - before);

  std::printf("\ncores: %u (online %ld)\n", std::thread::hardware_concurrency(), sysconf(_SC_NPROCESSORS_ONLN));
  const auto decode = reporter.seconds("BM_DecodeLobbyBlobs");
  const auto alone = reporter.seconds("BM_LibrariesAlone");
  if (decode && alone) {
    std::printf("decode of the six blobs: %.2f ms; libdeflate + libpng alone: %.2f ms; ratio %.3f (target <= 1.3)\n",
                *decode * 1e3, *alone * 1e3, *decode / *alone);
  }
  std::printf("first decode of the process (cold memory): %.2f ms\n", cold_ms);
  std::printf("decoded: %.2f MB; peak heap during the decode: %.2f MB; ratio %.3f (target < 1.5)\n", double(bytes) / 1e6,
              peak / 1e6, bytes ? peak / double(bytes) : 0.0);
  benchmark::Shutdown();
  return 0;
}
