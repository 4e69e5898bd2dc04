#include "lobby_backdrop/lobby_blobs.hpp"

#include <string>

// Put into the library at build time from the output of tools/lobby-data.
extern "C" {
extern const unsigned char tavorin_lobby_fog_texture[];
extern const uint64_t tavorin_lobby_fog_texture_size;
extern const unsigned char tavorin_lobby_distance_fields[];
extern const uint64_t tavorin_lobby_distance_fields_size;
extern const unsigned char tavorin_lobby_fog_pack[];
extern const uint64_t tavorin_lobby_fog_pack_size;
extern const unsigned char tavorin_lobby_sky_pack[];
extern const uint64_t tavorin_lobby_sky_pack_size;
extern const unsigned char tavorin_lobby_platform_pack[];
extern const uint64_t tavorin_lobby_platform_pack_size;
extern const unsigned char tavorin_lobby_reflection_pack[];
extern const uint64_t tavorin_lobby_reflection_pack_size;
}

namespace tavorin::lobby {

EmbeddedLobbyBlobs embedded_lobby_blobs() {
  return {
      {tavorin_lobby_fog_texture, tavorin_lobby_fog_texture_size},
      {tavorin_lobby_distance_fields, tavorin_lobby_distance_fields_size},
      {tavorin_lobby_fog_pack, tavorin_lobby_fog_pack_size},
      {tavorin_lobby_sky_pack, tavorin_lobby_sky_pack_size},
      {tavorin_lobby_platform_pack, tavorin_lobby_platform_pack_size},
      {tavorin_lobby_reflection_pack, tavorin_lobby_reflection_pack_size},
  };
}

Result<LobbyBlobs> decode_lobby_blobs() { return decode_lobby_blobs_from(embedded_lobby_blobs()); }

Result<LobbyBlobs> decode_lobby_blobs_from(const EmbeddedLobbyBlobs& embedded) {
  LobbyBlobs blobs;
  auto fog_texture = decode_lobby_fog_texture_from(embedded.fog_texture);
  if (!fog_texture) return fail(fog_texture.error());
  blobs.fog_texture = std::move(*fog_texture);

  auto distance_fields = decode_lobby_distance_fields_from(embedded.distance_fields);
  if (!distance_fields) {
    return fail(std::string(lobby_distance_field_fault) + ": " + distance_fields.error());
  }
  blobs.distance_fields = std::move(*distance_fields);

  auto fog = decode_lobby_fog_from(embedded.fog_pack);
  if (!fog) return fail(fog.error());
  blobs.fog = std::move(*fog);

  auto sky = decode_lobby_sky_from(embedded.sky_pack);
  if (!sky) return fail(sky.error());
  blobs.sky = std::move(*sky);

  auto platform = decode_lobby_pad_from(embedded.platform_pack);
  if (!platform) return fail(platform.error());
  blobs.platform = std::move(*platform);

  auto reflection = decode_lobby_reflection_from(embedded.reflection_pack);
  if (!reflection) return fail(reflection.error());
  blobs.reflection = std::move(*reflection);
  return blobs;
}

}  // namespace tavorin::lobby
