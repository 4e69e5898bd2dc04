#pragma once
// Reading a texture's texels back to the host on any back end: the texture is copied
// into a mapped buffer and waited for, so it must have the copy-source usage.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::gpu {

// The texels of mip level 0 of a 2-D, uncompressed, single-sample texture, rows from
// the top, tightly packed (width x bytes per texel per row).
Result<std::vector<uint8_t>> read_texture(const Device& device, Queue& queue, const Texture& texture);

}  // namespace tavorin::gpu
