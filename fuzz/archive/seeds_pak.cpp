// Writes the seed archives of the pak fuzz target: every entry layout the reader
// tells apart, stored and compressed entries, both name encodings and both
// block-offset conventions.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/pak_writer.hpp"

namespace {

using tavorin::fixtures::PakBlockOffsets;
using tavorin::fixtures::PakFileSpec;
using tavorin::fixtures::PakLayout;

// Makes exactly size bytes of repeatable text: the same size and seed give the same bytes. The
// last word is cut where the size is reached, and size 0 gives an empty vector.
std::vector<uint8_t> text_bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out;
  out.reserve(size);
  static const char* words[] = {"mesh ", "texture ", "level ", "actor ", "0.25 ", "1024 ", "\n", "bone "};
  while (out.size() < size) {
    // The arithmetic wraps modulo 2^32 and the top three bits pick the word, so the table must
    // keep eight entries. Seed 1 becomes 1015568748, whose top bits are 1, and the text starts
    // with the word texture.
    seed = seed * 1664525u + 1013904223u;
    for (const char* w = words[seed >> 29]; *w && out.size() < size; ++w) out.push_back(static_cast<uint8_t>(*w));
  }
  return out;
}

void write(const std::filesystem::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_pak FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);

  // Crate.uasset is longer than 64 KiB on purpose: in blocks of that size it takes two, 65536
  // bytes and then 4464.
  std::vector<PakFileSpec> files = {
      {"Game/Content/Maps/Island.umap", text_bytes(300, 1), false, false},
      {"Game/Content/Props/Crate.uasset", text_bytes(70000, 2), true, false},
      {"Game/Content/Props/Crate.uexp", text_bytes(2000, 3), true, true},
      {"Engine/Content/Fonts/Caf\xC3\xA9.uasset", text_bytes(40, 4), false, true},
  };
  for (uint32_t version : {1u, 2u, 3u, 8u}) {
    for (auto offsets : {PakBlockOffsets::entry, PakBlockOffsets::data}) {
      PakLayout layout;
      layout.version = version;
      layout.block_offsets = offsets;
      // Tying the mount point's encoding to the offset convention gives every version one archive
      // of each encoding, with eight archives in total instead of sixteen.
      layout.utf16_mount_point = offsets == PakBlockOffsets::data;
      std::string name = "v";
      name += std::to_string(version);
      name += offsets == PakBlockOffsets::entry ? "-entry.pak" : "-data.pak";
      write(folder, name, tavorin::fixtures::pak_file(layout, files));
    }
  }
  PakLayout odd_blocks;
  // At 4096 bytes a block, the 70000 bytes of Crate.uasset need 18 blocks: 17 full ones and a last
  // one of 368.
  odd_blocks.block_bytes = 4096;
  write(folder, "small-blocks.pak", tavorin::fixtures::pak_file(odd_blocks, files));
  PakLayout mixed_blocks;
  mixed_blocks.block_sizes = {16384, 131072, 100};
  write(folder, "mixed-blocks.pak", tavorin::fixtures::pak_file(mixed_blocks, files));

  // Size fields that claim more (or less) than the blocks hold. The tiny blocks each
  // claim a whole block's share: 4160 of them claim 260 MiB from some 170 KB.
  std::vector<PakFileSpec> claims = {
      {"Game/Content/Short.uexp", text_bytes(70000, 5), true, false, 70001},
      {"Game/Content/Cut.uexp", text_bytes(70000, 6), true, false, 1000},
      {"Game/Content/Zero.uexp", text_bytes(100, 7), true, false, 0},
      {"Game/Content/Stored.uasset", text_bytes(100, 8), false, false, uint64_t(1) << 40},
  };
  // In order, the entries claim one byte too many, 1000 of 70000 bytes, nothing for 100 bytes, and
  // 1 TiB for 100 stored bytes.
  write(folder, "claims.pak", tavorin::fixtures::pak_file(PakLayout{}, claims));
  PakLayout tiny_blocks;
  // One byte per block turns the 4160 bytes of text into 4160 blocks. The claimed 260 MiB is above
  // the 64 MiB at which the fuzz target's read_by_plan gives up, so there this entry is tried
  // through unpack_pak_entry alone.
  tiny_blocks.block_sizes = {1};
  write(folder, "tiny-blocks.pak",
        tavorin::fixtures::pak_file(tiny_blocks, {{"Game/Content/Bomb.uexp", text_bytes(4160, 9), true, false,
                                                   uint64_t(4160) * 65536}}));
  write(folder, "empty.pak", tavorin::fixtures::pak_file(PakLayout{}, {}));
  return 0;
}
