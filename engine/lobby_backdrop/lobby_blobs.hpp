#pragma once
// The six lobby blobs carried inside the engine, and their decoding at engine
// start in the order that fixes which failure is reported first.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "lobby_backdrop/lobby_fog.hpp"
#include "lobby_backdrop/lobby_pad.hpp"
#include "lobby_backdrop/lobby_sky.hpp"

namespace tavorin::lobby {

struct EmbeddedLobbyBlobs {
  std::span<const uint8_t> fog_texture;      // PNG image
  std::span<const uint8_t> distance_fields;  // headerless zlib stream
  std::span<const uint8_t> fog_pack;         // "TVZFOG01"
  std::span<const uint8_t> sky_pack;         // "TVZSKY01"
  std::span<const uint8_t> platform_pack;    // "TVZPAD01"
  std::span<const uint8_t> reflection_pack;  // "TVZREF01"
};

EmbeddedLobbyBlobs embedded_lobby_blobs();

// Everything the graphics set-up uploads from the lobby blobs.
struct LobbyBlobs {
  LobbyFogTexture fog_texture;
  std::vector<uint8_t> distance_fields;
  LobbyFogPack fog;
  LobbySkyPack sky;
  LobbyPlatformPack platform;
  LobbyReflectionPack reflection;
};

// The message that goes before a distance-field failure: the post-processing set-up
// treats a bad bundled distance field as a fault of the start, not a plain failure.
inline constexpr const char* lobby_distance_field_fault = "The bundled original lobby distance field must be valid";

// Decodes the six embedded blobs in start order: the fog image, the distance
// fields, then the fog, sky, platform and reflection packs. Stops at the first
// failure and gives its text; a distance-field failure reads
// "<lobby_distance_field_fault>: <decoder text>".
Result<LobbyBlobs> decode_lobby_blobs();

// The same over any six blobs.
Result<LobbyBlobs> decode_lobby_blobs_from(const EmbeddedLobbyBlobs& embedded);

}  // namespace tavorin::lobby
