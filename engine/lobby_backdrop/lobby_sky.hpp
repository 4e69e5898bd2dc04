#pragma once
// The lobby's night sky pack ("TVZSKY01").

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "gpu/gpu.hpp"
#include "lobby_backdrop/lobby_pack.hpp"

namespace tavorin::lobby {

// One horizon coordinate per vertex of the sky mesh.
inline constexpr uint32_t lobby_sky_vertex_count = 592;

struct LobbySkyPack {
  std::vector<float> horizon_coordinates;  // 592 values within 0..1, read as sky_coordinates
  PackedTexture storm;                     // 256 x 256, sky_storm
  PackedTexture stars;                     // 2048 x 2048, sky_stars
  PackedTexture noise;                     // 32 x 32, sky_noise
  PackedTexture galaxy;                    // 512 x 512, sRGB, sky_galaxy
  PackedTexture tiling;                    // 512 x 512, sRGB, sky_tiling
};

inline constexpr size_t lobby_sky_inflate_limit_bytes = 33'554'432;

// Decodes the embedded blob.
Result<LobbySkyPack> decode_lobby_sky();

// The same decoder over any bytes, for damaged data.
Result<LobbySkyPack> decode_lobby_sky_from(std::span<const uint8_t> blob);

// The night sky on the GPU: the scene module's group 3 for the sky material
// ("original lobby sky", bindings 0 to 6), never changed afterwards.
struct LobbySkyResources {
  gpu::BindGroupLayout layout;
  gpu::BindGroup bind_group;
  uint64_t bytes = 0;  // the pixel bytes of every uploaded level and the coordinates' 2368
};

// Decodes the embedded sky pack and builds the set; the decoded pack is freed before
// it returns. A damaged pack gives its decoder's text.
Result<LobbySkyResources> create_lobby_sky_resources(const gpu::Device& device, gpu::Queue& queue);

// The same from a pack already decoded.
Result<LobbySkyResources> create_lobby_sky_resources_from(const gpu::Device& device, gpu::Queue& queue,
                                                          const LobbySkyPack& pack);

}  // namespace tavorin::lobby
