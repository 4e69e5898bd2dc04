// Material kinds: what a chain's blend modes and shading models make of a material,
// and the materials known by path.

#include "stream/material_kind.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stream/stream.hpp"
#include "stream/texture_keys.hpp"

namespace {

using namespace tavorin::stream;

// An empty optional means the record says nothing and the next one up the chain is asked. That
// differs from 0 and false, which are real answers: opaque or masked, and lit.
MaterialRecord record(std::optional<uint8_t> blend, std::optional<bool> unlit) {
  MaterialRecord r;
  r.blend_kind = blend;
  r.unlit = unlit;
  return r;
}

// Names are matched exactly, case included: "blend_additive" falls back to 0 just like an empty
// name. Masked and opaque share 0, so a kind alone cannot tell them apart.
TEST(MaterialKinds, BlendModeNames) {
  const struct {
    const char* name;
    uint8_t kind;
  } table[] = {{"BLEND_Modulate", 10}, {"BLEND_Additive", 3}, {"BLEND_AlphaComposite", 2}, {"BLEND_Translucent", 2},
               {"BLEND_Masked", 0},    {"BLEND_Opaque", 0},   {"blend_additive", 0},       {"", 0}};
  for (const auto& row : table) EXPECT_EQ(blend_mode_kind(row.name), row.kind) << row.name;
}

// Chains child first: the nearest blend kind wins unless it is opaque; then the nearest
// record that says anything of lighting.
TEST(MaterialKinds, ChainsMergeToAKind) {
  // For an opaque child over a translucent, unlit parent, the child's 0 is the nearest blend kind,
  // so the parent's 2 is never used. Being opaque, it leaves the choice to lighting, where the
  // child is silent and the parent says unlit: kind 1. With a blend kind other than 0, as in the
  // translucent and unlit row, lighting no longer matters.
  const struct {
    const char* what;
    std::vector<MaterialRecord> chain;
    uint8_t kind;
  } table[] = {
      {"nothing said", {record({}, {}), record({}, {})}, 0},
      {"masked instance of an unlit parent", {record(0, {}), record(0, true)}, 1},
      {"translucent and unlit", {record(2, true)}, 2},
      {"child additive over a modulating parent", {record(3, {}), record(10, false)}, 3},
      {"child silent, parent modulates", {record({}, {}), record(10, false)}, 10},
      {"opaque child stops nothing: the parent's unlit counts", {record(0, {}), record(2, true)}, 1},
      {"the nearest lighting word wins", {record({}, false), record({}, true)}, 0},
      {"unlit grandparent", {record({}, {}), record({}, {}), record(0, true)}, 1},
  };
  for (const auto& row : table) {
    std::vector<const MaterialRecord*> chain;
    // The loop must go by reference: the pointers have to refer to the records in the table, which
    // outlive the call, and not to a loop copy.
    for (const auto& r : row.chain) chain.push_back(&r);
    EXPECT_EQ(chain_kind(chain), row.kind) << row.what;
  }
}

// Every optional field is filled and masked is set, so a special path that clears or replaces a
// field shows up in the comparison, and so does one that wrongly leaves it.
ResolvedMaterial drawn(uint8_t kind) {
  ResolvedMaterial m;
  m.base_texture = "/game/t/own_d";
  m.second_texture = "/game/t/own_n";
  m.mask_texture = "/game/t/own_m";
  m.masked = true;
  m.tint_pair = std::array<Colour, 2>{Colour{0, 0, 0}, Colour{1, 1, 1}};
  m.kind = kind;
  return m;
}

TEST(MaterialKinds, SpecialPaths) {
  // The moon's path is written in mixed case to show that case is ignored. The eye shadow row sets
  // the terrain flag and still expects 17, so a known path goes before terrain.
  const struct {
    const char* path;
    bool terrain;
    ResolvedMaterial expected;
  } table[] = {
      {"/Game/Packages/VistaAssets/Moon/TRV_Moon", false,
       [] { auto m = drawn(6); return m; }()},
      // Same length as the moon's path, one letter apart: not special.
      {"/game/packages/vistaassets/moon/trv_moox", false, drawn(3)},
      {"/game/packages/vistaassets/moon/trv_moon_fog", false, drawn(11)},
      {"/game/characters/player/common/eyes/materials/eyeshadow", true, drawn(17)},
      {"/game/props/mi_field", true,
       [] {
         // No special path matches here; the flag alone turns the material into terrain. The grass
         // texture replaces the base and everything else the material brought is dropped.
         ResolvedMaterial m = drawn(8);
         m.base_texture = "/game/packages/ds_fortnite_terrain_nolod/textures/t_grasslands_d";
         m.second_texture.reset();
         m.mask_texture.reset();
         m.masked = false;
         m.tint_pair.reset();
         return m;
       }()},
      {"/game/ui/foundation/lobby/materials/m_lobby_pad", false,
       [] {
         // The second texture is replaced and not cleared, unlike the terrain row, while mask and
         // tint go.
         ResolvedMaterial m = drawn(15);
         m.base_texture = "/game/ui/foundation/lobby/textures/t_lobby_character_pad_c";
         m.second_texture = "/game/ui/foundation/lobby/textures/t_lobby_character_pad_e";
         m.mask_texture.reset();
         m.masked = false;
         m.tint_pair.reset();
         return m;
       }()},
      {"/game/blueprints/adventures/halloween/m_halloweentakerghosts", false,
       [] {
         // The one row that brings its own mask, so masked stays true here while the other rows
         // that change textures turn it off.
         ResolvedMaterial m = drawn(14);
         m.base_texture = "/game/characters/enemies/taker/textures/taker_v2_d";
         m.second_texture = "/game/environments/hexmap/hexclouds/t_hexmapfog_01_height_gs";
         m.mask_texture = "/game/characters/enemies/taker/textures/taker_v2_m";
         m.masked = true;
         m.tint_pair.reset();
         return m;
       }()},
      {"/game/packages/fortress_sky/materialinstance/temperate/stars_inst_night", false,
       [] {
         // Only base, masked and kind change. The second texture, the mask path and the tint pair
         // keep the values the material came with.
         ResolvedMaterial m = drawn(4);
         m.base_texture = "/game/packages/fortress_sky/textures/t_sky_stars_sharp";
         m.masked = false;
         return m;
       }()},
      {"/game/packages/fortress_transylvania/test_assets/materials/m_transylvaniaflame_candle_inst", false,
       [] {
         ResolvedMaterial m = drawn(5);
         m.base_texture = "/game/packages/fortress_transylvania/test_assets/textures/t_fireramp";
         m.second_texture = "/game/effects/fort_effects/gameplay/smokedustexplosions/textures/t_noisepack_01";
         m.mask_texture.reset();
         m.masked = false;
         m.tint_pair.reset();
         return m;
       }()},
      {"/game/ui/foundation/lobby/materials/m_lobby_character_pad_light_ring", false, drawn(16)},
  };
  for (const auto& row : table) {
    // Each row starts from kind 3, so a row that expects drawn(3) proves the material was left
    // alone.
    ResolvedMaterial m = drawn(3);
    apply_special_material(m, row.path, row.terrain);
    // The whole material is compared, so a change to a field the row does not mention fails as
    // well.
    EXPECT_EQ(m, row.expected) << row.path;
  }
}

TEST(MaterialKinds, TheKeyDecidesTheKindThatIsDrawn) {
  // Water and additive: drawn as water; an eye shadow that is water stays an eye shadow.
  ResolvedMaterial water = drawn(3);
  // The kind field stays 3; water is a separate flag and is turned into kind 9 only when the key
  // is made.
  water.water = true;
  EXPECT_EQ(split_key_kind(*material_key(water)).kind, 9);
  ResolvedMaterial eyes = drawn(3);
  eyes.water = true;
  // The path has to be applied before the key is made, since the key is computed from the
  // material's fields at that moment.
  apply_special_material(eyes, "/game/characters/player/common/eyes/materials/eyeshadow", false);
  EXPECT_EQ(split_key_kind(*material_key(eyes)).kind, 17);
  // The taker ghosts keep their mask in their key.
  ResolvedMaterial ghosts = drawn(0);
  apply_special_material(ghosts, "/game/blueprints/adventures/halloween/m_halloweentakerghosts", false);
  // The key reads base|mask^second!kind. The starting kind 0 has been replaced by 14, and the tint
  // pair leaves no part in the key because this path clears it.
  EXPECT_EQ(*material_key(ghosts),
            "/game/characters/enemies/taker/textures/taker_v2_d|/game/characters/enemies/taker/textures/taker_v2_m"
            "^/game/environments/hexmap/hexclouds/t_hexmapfog_01_height_gs!14");
}

}  // namespace
