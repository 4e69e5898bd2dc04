#pragma once
// Texture integration: the companion textures of a texture key (opacity mask, normal
// map, emission) folded into the material job their base texture queued, and the mip
// chains those steps build.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "archive/load.hpp"
#include "archive/package.hpp"
#include "common/mip_level.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

// The companion steps, in reply order; each leaves the job and the slot unchanged when
// it cannot apply.
void apply_mask_texture(WorldStreamer& streamer, const archive::LoadRequest& request,
                        const archive::Package& mask);
void apply_second_texture(WorldStreamer& streamer, const archive::LoadRequest& request,
                          const archive::Package& normal);
void apply_overlay_texture(WorldStreamer& streamer, const archive::LoadRequest& request,
                           const archive::Package& emission);

// A chain whose level 0 is the given image and whose further levels come from the
// package's own stored mips where they fit (recoloured with the tint when it is given,
// made opaque for a normal map), else from filtering. Empty when level 0 is not an
// image of that size.
std::vector<MipLevel> package_mip_chain(const archive::Package& package, uint32_t width,
                                        uint32_t height, std::vector<uint8_t> level0,
                                        const std::optional<std::array<uint8_t, 3>>& tint,
                                        bool normal_map);

}  // namespace tavorin::stream
