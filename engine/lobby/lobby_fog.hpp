#pragma once
// The lobby's ground fog pack ("TVZFOG01") and the volumetric fog noise image.

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "lobby/lobby_pack.hpp"

namespace tavorin::lobby {

struct LobbyFogPack {
  PackedTexture flow;        // 32 x 32, bound as fog_flow
  PackedTexture distortion;  // 1024 x 1024, fog_distortion
  PackedTexture cloud;       // 1024 x 1024, fog_cloud
};

// A 1024 x 1024 RGBA8 atlas of 16 x 16 tiles of 64 x 64 texels, bound as lobby_noise.
struct LobbyFogTexture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

inline constexpr size_t lobby_fog_inflate_limit_bytes = 12'582'912;
inline constexpr size_t lobby_fog_texture_edge = 1024;
inline constexpr size_t lobby_fog_texture_bytes = 4'194'304;

// Decode the embedded blobs.
Result<LobbyFogPack> decode_lobby_fog();
Result<LobbyFogTexture> decode_lobby_fog_texture();

// The same decoders over any bytes, for damaged data.
Result<LobbyFogPack> decode_lobby_fog_from(std::span<const uint8_t> blob);
Result<LobbyFogTexture> decode_lobby_fog_texture_from(std::span<const uint8_t> png);

}  // namespace tavorin::lobby
