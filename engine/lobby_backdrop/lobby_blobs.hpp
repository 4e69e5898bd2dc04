#pragma once
// The six lobby blobs carried inside the engine, as the build embedded them, and the
// start's text for a damaged distance field. Each blob is decoded by its own module
// (lobby_fog, lobby_sky, lobby_pad) where the start uploads it, so no decoded copy
// outlives its upload.

#include <cstdint>
#include <span>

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

// The message that goes before a distance-field failure: the post-processing set-up
// treats a bad bundled distance field as a fault of the start, not a plain failure.
inline constexpr const char* lobby_distance_field_fault = "The bundled original lobby distance field must be valid";

}  // namespace tavorin::lobby
