#pragma once
// The six embedded lobby blobs decoded and held together, for the benchmarks that time
// the decoding or the uploads as a whole. The engine's start decodes each blob where it
// uploads it and frees it there; holding all six at once is the benchmarks' doing.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "lobby_backdrop/lobby_fog.hpp"
#include "lobby_backdrop/lobby_pad.hpp"
#include "lobby_backdrop/lobby_sky.hpp"

namespace tavorin::bench {

struct DecodedLobbyBlobs {
  lobby::LobbyFogTexture fog_texture;
  std::vector<uint8_t> distance_fields;
  lobby::LobbyFogPack fog;
  lobby::LobbySkyPack sky;
  lobby::LobbyPlatformPack platform;
  lobby::LobbyReflectionPack reflection;
};

// The six in the start's order; the first failure's text.
inline Result<DecodedLobbyBlobs> decode_all_lobby_blobs() {
  DecodedLobbyBlobs blobs;
  TAVORIN_TRY(blobs.fog_texture, lobby::decode_lobby_fog_texture());
  TAVORIN_TRY(blobs.distance_fields, lobby::decode_lobby_distance_fields());
  TAVORIN_TRY(blobs.fog, lobby::decode_lobby_fog());
  TAVORIN_TRY(blobs.sky, lobby::decode_lobby_sky());
  TAVORIN_TRY(blobs.platform, lobby::decode_lobby_pad());
  TAVORIN_TRY(blobs.reflection, lobby::decode_lobby_reflection());
  return blobs;
}

}  // namespace tavorin::bench
