#pragma once
// Material kinds: the one number that decides how a streamed material is drawn (which
// scene pipeline, in which passes, with which blending). Most kinds follow from the
// material's blend mode and shading model; a handful of lobby, sky, terrain and
// character materials are known by path and drawn their own way, some with textures
// of their own.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavorin::stream {

struct MaterialRecord;
struct ResolvedMaterial;

enum MaterialKind : uint8_t {
  kind_opaque = 0,
  kind_unlit = 1,
  kind_translucent = 2,
  kind_additive = 3,
  kind_night_sky = 4,
  kind_candle_flame = 5,
  kind_moon = 6,
  kind_lobby_fog_cloud = 7,
  kind_terrain = 8,
  kind_water = 9,
  kind_modulate = 10,
  kind_moon_fog = 11,
  kind_moon_cloud = 12,
  kind_troll_ghost = 13,
  kind_taker_ghosts = 14,
  kind_lobby_pad = 15,
  kind_pad_light_ring = 16,
  kind_eye_shadow = 17,
  kind_fake_volume_glow = 18,
};

inline constexpr std::string_view terrain_material_path =
    "/game/packages/fortnite_uniquematerials_1/ds_fortnight/terrain_mat";

// The kind a blend mode name alone implies: 10, 3, 2 or (any other name) 0.
uint8_t blend_mode_kind(std::string_view blend_mode);

// The kind a material chain's records give (child first): the nearest blend kind when
// it is not opaque, else unlit when the nearest record that says so says unlit.
uint8_t chain_kind(std::span<const MaterialRecord* const> chain);
// The same from the merged values.
uint8_t merged_kind(std::optional<uint8_t> blend_kind, std::optional<bool> unlit);

// Applies the materials known by path to a resolved material whose kind has been set:
// the eye shadow, then the terrain (when any material of the chain was the terrain
// material), then the table of special paths compared with the material's own path,
// ignoring case. A row may replace the kind, textures, masked flag and tint pair.
void apply_special_material(ResolvedMaterial& material, std::string_view own_path, bool terrain_in_chain);

}  // namespace tavorin::stream
