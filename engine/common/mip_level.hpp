#pragma once
// One level of a texture's mip chain on its way from a decoder to the GPU.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavorin {

// Its bytes are RGBA8 texels (rows of width x 4 bytes from the top) or BC blocks
// (rows of 4 x 4 blocks), as the chain's owner says.
struct MipLevel {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;
};

// The bytes the levels hold between them, as stored.
inline uint64_t mip_levels_bytes(std::span<const MipLevel> levels) {
  uint64_t bytes = 0;
  for (const MipLevel& level : levels) bytes += level.bytes.size();
  return bytes;
}

// The bytes a block-compressed level of width x height stores: one block of
// `block_bytes` for every 4 x 4 texels or part of them; absent when the count does not
// fit in 64 bits.
inline std::optional<uint64_t> block_level_bytes(uint64_t width, uint64_t height, uint64_t block_bytes) {
  const uint64_t wide = width / 4 + (width % 4 != 0 ? 1 : 0);
  const uint64_t high = height / 4 + (height % 4 != 0 ? 1 : 0);
  uint64_t blocks = 0;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(wide, high, &blocks) ||
      __builtin_mul_overflow(blocks, block_bytes, &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

// Whether `stored` bytes hold every block of such a level. A level short of its blocks
// would decode its missing blocks as made-up texels, so it is refused wherever one is
// read; bytes beyond the last block are never read.
inline bool holds_block_level(uint64_t stored, uint64_t width, uint64_t height, uint64_t block_bytes) {
  const std::optional<uint64_t> needed = block_level_bytes(width, height, block_bytes);
  return width > 0 && height > 0 && needed && stored >= *needed;
}

}  // namespace tavorin
