#pragma once
// The lobby's night sky pack ("TVZSKY01").

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "lobby/lobby_pack.hpp"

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

}  // namespace tavorin::lobby
