// Archive reading speed and index cost.
//
// ReadEveryEntry reads every entry of a 256 MiB archive of compressed entries (1 KiB
// to 8 MiB, content shaped like cooked assets) through the reader, and in the same
// iteration inflates the same blocks by calling libdeflate directly; it reports both
// rates and their ratio. OpenIndex opens an archive whose index holds 100,000
// entries and reports the memory the open archive holds per entry.
//
// The archives are written into a fresh temporary folder, which is deleted at exit.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/pak.hpp"
#include "fixtures/pak_writer.hpp"

namespace {

using namespace tavorin::archive;
using Clock = std::chrono::steady_clock;

constexpr uint64_t archive_target_bytes = uint64_t(256) << 20;
constexpr size_t index_entry_count = 100000;

std::filesystem::path bench_folder;

std::filesystem::path read_archive() { return bench_folder / "read.pak"; }
std::filesystem::path index_archive() { return bench_folder / "index.pak"; }

// Bytes shaped like cooked asset data: runs of names and property text, runs of
// smoothly varying floats (vertex and key data), and some incompressible runs
// (already-compressed texture data).
std::vector<uint8_t> asset_bytes(size_t size, std::mt19937& rng) {
  static const char* words[] = {"StaticMesh", "Material", "/Game/Island/Props/", "Texture2D", "None",
                                "RelativeLocation", "BoolProperty", "FloatProperty", "Rock_", "Tree_",
                                "ObjectProperty", "StructProperty", "_LOD0", "Default__", "Wall_"};
  std::vector<uint8_t> out;
  out.reserve(size);
  std::uniform_int_distribution<int> kind(0, 9);
  while (out.size() < size) {
    size_t run = std::min<size_t>(size - out.size(), 256 + rng() % 4096);
    int k = kind(rng);
    if (k < 4) {
      while (run > 0) {
        const char* w = words[rng() % std::size(words)];
        for (; *w && run > 0; ++w, --run) out.push_back(static_cast<uint8_t>(*w));
        uint32_t n = rng() % 1000;
        for (int i = 0; i < 4 && run > 0; ++i, --run) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
      }
    } else if (k < 9) {
      float x = static_cast<float>(rng() % 1000);
      while (run >= 4) {
        x += static_cast<float>(static_cast<int>(rng() % 64) - 32) * 0.125f;
        uint8_t b[4];
        std::memcpy(b, &x, 4);
        out.insert(out.end(), b, b + 4);
        run -= 4;
      }
      while (run-- > 0) out.push_back(0);
    } else {
      while (run-- > 0) out.push_back(static_cast<uint8_t>(rng()));
    }
  }
  return out;
}

void write_archives() {
  std::mt19937 rng(12345);
  {
    std::ofstream out(read_archive(), std::ios::binary);
    tavorin::fixtures::PakWriter writer({}, [&](std::span<const uint8_t> bytes) {
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    });
    // Sizes spread evenly on a log scale from 1 KiB to 8 MiB.
    std::uniform_real_distribution<double> log_size(std::log(1024.0), std::log(8388608.0));
    uint64_t total = 0;
    for (int i = 0; total < archive_target_bytes; ++i) {
      size_t size = std::min<uint64_t>(static_cast<size_t>(std::exp(log_size(rng))), archive_target_bytes - total);
      auto data = asset_bytes(size, rng);
      writer.add("Game/Content/Bench/Asset_" + std::to_string(i) + ".uexp", data, true);
      total += size;
    }
    writer.finish();
  }
  {
    std::ofstream out(index_archive(), std::ios::binary);
    tavorin::fixtures::PakWriter writer({}, [&](std::span<const uint8_t> bytes) {
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    });
    static const char* folders[] = {"Environments/Props", "Characters/Parts", "Island/Buildings/Walls",
                                    "UI/Icons", "Weapons/Meshes", "Island/Foliage/Trees", "Effects/Textures"};
    static const char* extensions[] = {".uasset", ".uexp", ".ubulk", ".umap"};
    std::vector<uint8_t> small(64, 7);
    std::vector<uint8_t> medium = asset_bytes(70000, rng);
    for (size_t i = 0; i < index_entry_count; ++i) {
      std::string name = "Game/Content/" + std::string(folders[rng() % std::size(folders)]) + "/Set_" +
                         std::to_string(rng() % 100) + "/Asset_Piece_" + std::to_string(i) +
                         extensions[rng() % std::size(extensions)];
      // Half stored, the rest compressed in one or two blocks, as in a build.
      if (i % 2 == 0) {
        writer.add(name, small, false);
      } else {
        writer.add(name, i % 10 == 1 ? std::span<const uint8_t>(medium) : std::span<const uint8_t>(small), true);
      }
    }
    writer.finish();
  }
}

void ReadEveryEntry(benchmark::State& state) {
  auto archive = open_pak_archive(read_archive().string());
  if (!archive) {
    state.SkipWithError(archive.error().c_str());
    return;
  }
  uint64_t total = 0;
  for (const auto& entry : archive->index.entries) total += entry.uncompressed_size;

  libdeflate_decompressor* direct = libdeflate_alloc_decompressor();
  std::vector<uint8_t> in;
  std::vector<uint8_t> out(pak_block_bytes);
  double reader_seconds = 0;
  double direct_seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const auto& entry : archive->index.entries) {
      auto data = unpack_pak_entry(*archive, entry);
      if (!data) {
        state.SkipWithError(data.error().c_str());
        break;
      }
      benchmark::DoNotOptimize(data->data());
    }
    auto middle = Clock::now();
    // The same blocks, read from the same file, inflated by libdeflate into a reused
    // buffer: the floor the reader is measured against.
    for (const auto& entry : archive->index.entries) {
      uint64_t first = entry.blocks.front().start;
      uint64_t length = entry.blocks.back().end - first;
      in.resize(length);
      auto read = archive->file.read_at(entry.offset + first, in);
      if (!read || *read != length) {
        state.SkipWithError("direct read failed");
        break;
      }
      uint64_t left = entry.uncompressed_size;
      for (const auto& block : entry.blocks) {
        size_t share = std::min<uint64_t>(left, pak_block_bytes);
        if (libdeflate_zlib_decompress(direct, in.data() + (block.start - first), block.end - block.start, out.data(),
                                       share, nullptr) != LIBDEFLATE_SUCCESS) {
          state.SkipWithError("direct inflate failed");
          break;
        }
        left -= share;
      }
      benchmark::DoNotOptimize(out.data());
    }
    auto end = Clock::now();
    reader_seconds += std::chrono::duration<double>(middle - start).count();
    direct_seconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  libdeflate_free_decompressor(direct);
  double mib = static_cast<double>(total) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["entries"] = static_cast<double>(archive->index.entries.size());
  state.counters["archive_MiB"] = static_cast<double>(archive->file.size()) / (1 << 20);
  state.counters["data_MiB"] = static_cast<double>(total) / (1 << 20);
  state.counters["reader_MiB_per_s"] = mib / reader_seconds;
  state.counters["direct_MiB_per_s"] = mib / direct_seconds;
  state.counters["reader_vs_direct"] = direct_seconds / reader_seconds;
}
BENCHMARK(ReadEveryEntry)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void OpenIndex(benchmark::State& state) {
  size_t entries = 0;
  for (auto _ : state) {
    auto archive = open_pak_archive(index_archive().string());
    if (!archive) {
      state.SkipWithError(archive.error().c_str());
      break;
    }
    entries = archive->index.entries.size();
    benchmark::DoNotOptimize(archive->index.entries.data());
  }
  // What an open archive holds, after the index bytes it was parsed from are gone.
  size_t before = heap_in_use();
  auto archive = open_pak_archive(index_archive().string());
  size_t after = heap_in_use();
  double name_bytes = 0;
  for (const auto& entry : archive->index.entries) name_bytes += static_cast<double>(entry.name.size());
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["bytes_per_entry"] = static_cast<double>(after - before) / static_cast<double>(entries);
  state.counters["name_bytes_per_entry"] = name_bytes / static_cast<double>(entries);
  state.counters["sizeof_entry"] = sizeof(PakEntry);
}
BENCHMARK(OpenIndex)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string pattern = (std::filesystem::temp_directory_path() / "tavorin-bench-pak-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  bench_folder = pattern;
  write_archives();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_folder);
  return 0;
}
