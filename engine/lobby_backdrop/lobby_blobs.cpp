/*
 * Gathers the lobby data linked into the library into one struct of byte views. Nothing is copied
 * or decoded here; the decoders call embedded_lobby_blobs and pick the view they need.
 */
#include "lobby_backdrop/lobby_blobs.hpp"

// Put into the library at build time from the output of tools/lobby-data.
extern "C" {
// The arrays are declared without a bound, so each length has to come from the matching size
// symbol.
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

// Values are matched to fields by position. All six have the same type, so a swapped pair would
// still compile and hand a decoder the wrong blob.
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

}  // namespace tavorin::lobby
