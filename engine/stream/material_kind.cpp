/*
 * Turns blend modes, shading flags and known material paths into the kind number and texture set a
 * material is drawn with. The kind is first worked out from the chain's records, child first, and
 * stored by the caller. The path rules then run on the resolved material and may overwrite that
 * kind, so they have to come second. Their data sits in a constant table whose rows say, field by
 * field, what to keep, clear or replace.
 */
#include "stream/material_kind.hpp"

#include <array>

#include "base/text.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

namespace {

constexpr std::string_view eye_shadow_path = "/game/characters/player/common/eyes/materials/eyeshadow";

// A special row's texture change: keep what the chain gave, clear it, or replace it.
struct TextureChange {
  enum Mode : uint8_t { keep, clear, set } mode = keep;
  std::string_view path;
};
constexpr TextureChange keep{};
constexpr TextureChange none{TextureChange::clear, {}};
constexpr TextureChange use(std::string_view path) { return {TextureChange::set, path}; }

// One row of the path table. The kind is replaced on every match, while the other columns can
// leave the material's own values alone.
struct SpecialMaterial {
  std::string_view path;
  uint8_t kind;
  TextureChange base;
  TextureChange second;
  TextureChange mask;
  std::optional<bool> masked;  // none keeps
  bool clear_tint;
};

constexpr std::string_view hexmap_fog = "/game/environments/hexmap/hexclouds/t_hexmapfog_01_height_gs";

// The search stops at the first matching path. The array size is written out, so adding a row
// means raising the 11 as well.
constexpr std::array<SpecialMaterial, 11> special_materials = {{
    {"/game/packages/vistaassets/moon/trv_moon", kind_moon, keep, keep, keep, std::nullopt, false},
    {"/game/packages/vistaassets/moon/trv_moon_fog", kind_moon_fog, keep, keep, keep, std::nullopt, false},
    {"/game/packages/vistaassets/moon/trv_moon_cloud", kind_moon_cloud, keep, keep, keep, std::nullopt, false},
    {"/game/ui/foundation/lobby/materials/m_lobby_pad", kind_lobby_pad,
     use("/game/ui/foundation/lobby/textures/t_lobby_character_pad_c"),
     use("/game/ui/foundation/lobby/textures/t_lobby_character_pad_e"), none, false, true},
    {"/game/blueprints/adventures/halloween/m_halloweentrollghost", kind_troll_ghost,
     use("/game/characters/enemies/thief/textures/mist_thief_d"), use(hexmap_fog), none, false, true},
    {"/game/blueprints/adventures/halloween/m_halloweentakerghosts", kind_taker_ghosts,
     use("/game/characters/enemies/taker/textures/taker_v2_d"), use(hexmap_fog),
     use("/game/characters/enemies/taker/textures/taker_v2_m"), true, true},
    {"/game/ui/foundation/lobby/materials/m_lobby_character_pad_light_ring", kind_pad_light_ring, keep, keep, keep,
     std::nullopt, false},
    {"/game/packages/fortress_sky/materialinstance/temperate/stars_inst_night", kind_night_sky,
     use("/game/packages/fortress_sky/textures/t_sky_stars_sharp"), keep, keep, false, false},
    {"/game/packages/fortress_transylvania/test_assets/materials/m_fakevolumeglow", kind_fake_volume_glow, keep, keep,
     keep, std::nullopt, false},
    {"/game/packages/fortress_transylvania/test_assets/materials/m_transylvaniaflame_candle_inst", kind_candle_flame,
     use("/game/packages/fortress_transylvania/test_assets/textures/t_fireramp"),
     use("/game/effects/fort_effects/gameplay/smokedustexplosions/textures/t_noisepack_01"), none, false, true},
    {"/game/packages/fortress_transylvania/haunted_forest/swamps/materials/m_stylized_fog_cloud_01_base_lobby",
     kind_lobby_fog_cloud, keep, keep, keep, std::nullopt, false},
}};

// Keep falls through both tests and leaves the field as it was. Set copies the path, so the
// material owns its string.
void change(std::optional<std::string>& field, const TextureChange& how) {
  if (how.mode == TextureChange::clear) field.reset();
  if (how.mode == TextureChange::set) field = std::string(how.path);
}

void apply_row(ResolvedMaterial& material, const SpecialMaterial& row) {
  material.kind = row.kind;
  change(material.base_texture, row.base);
  change(material.second_texture, row.second);
  change(material.mask_texture, row.mask);
  if (row.masked) material.masked = *row.masked;
  if (row.clear_tint) material.tint_pair.reset();
}

}  // namespace

// Names are matched with exact case. BLEND_Masked falls to opaque here, because masking travels in
// a separate flag.
uint8_t blend_mode_kind(std::string_view blend_mode) {
  if (blend_mode == "BLEND_Modulate") return kind_modulate;
  if (blend_mode == "BLEND_Additive") return kind_additive;
  if (blend_mode == "BLEND_AlphaComposite" || blend_mode == "BLEND_Translucent") return kind_translucent;
  return kind_opaque;
}

uint8_t merged_kind(std::optional<uint8_t> blend_kind, std::optional<bool> unlit) {
  // A blend kind other than opaque beats unlit: additive with unlit stays 3, while blend kind 0
  // with unlit gives 1.
  if (blend_kind && *blend_kind != 0) return *blend_kind;
  return unlit.value_or(false) ? kind_unlit : kind_opaque;
}

// Blend kind and unlit are searched separately, so they may come from different records. With a
// child saying only blend kind 0 and a parent saying 3 and unlit, the child's 0 and the parent's
// unlit win, giving kind 1. The pointers must not be null.
uint8_t chain_kind(std::span<const MaterialRecord* const> chain) {
  std::optional<uint8_t> blend_kind;
  std::optional<bool> unlit;
  for (const MaterialRecord* record : chain) {
    if (!blend_kind) blend_kind = record->blend_kind;
    if (!unlit) unlit = record->unlit;
  }
  return merged_kind(blend_kind, unlit);
}

void apply_special_material(ResolvedMaterial& material, std::string_view own_path, bool terrain_in_chain) {
  if (equals_ignoring_case(own_path, eye_shadow_path)) {
    material.kind = kind_eye_shadow;
    return;
  }
  // This comes before the table, so a material with the terrain in its chain is drawn as terrain
  // even if its own path has a row. The textures, masked flag and tint from the chain are all
  // overridden.
  if (terrain_in_chain) {
    material.kind = kind_terrain;
    material.base_texture = "/game/packages/ds_fortnite_terrain_nolod/textures/t_grasslands_d";
    material.second_texture.reset();
    material.mask_texture.reset();
    material.masked = false;
    material.tint_pair.reset();
    return;
  }
  // A path without a row leaves the material exactly as the chain resolved it.
  for (const SpecialMaterial& row : special_materials) {
    if (equals_ignoring_case(own_path, row.path)) {
      apply_row(material, row);
      return;
    }
  }
}

}  // namespace tavorin::stream
