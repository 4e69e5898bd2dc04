#pragma once
// One level of a texture's mip chain on its way from a decoder to the GPU.

#include <cstdint>
#include <vector>

namespace tavorin {

// Its bytes are RGBA8 texels (rows of width x 4 bytes from the top) or BC blocks
// (rows of 4 x 4 blocks), as the chain's owner says.
struct MipLevel {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;
};

}  // namespace tavorin
