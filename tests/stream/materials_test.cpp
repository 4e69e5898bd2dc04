// Material packages -> material records, and the built-in images.

#include "stream/materials.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "archive/package.hpp"
#include "fixtures/material_writer.hpp"
#include "stream/texture_keys.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::stream;

// The packages are written and parsed once, on first use. One that does not parse is left out of
// the map, and the lookup below reports it by name when a test asks for it.
const std::map<std::string, archive::Package>& edge_cases() {
  static const auto packages = [] {
    std::map<std::string, archive::Package> out;
    for (auto& named : fixtures::material_edge_case_packages()) {
      auto package = archive::parse_package_summary(named.files.header, named.files.exports, named.files.bulk);
      if (package) out.emplace(named.name, std::move(*package));
    }
    return out;
  }();
  return packages;
}

std::optional<MaterialRecord> resolved(const std::string& name) {
  auto found = edge_cases().find(name);
  if (found == edge_cases().end()) {
    // Recorded as a failure because an empty result is also the right answer for a package without
    // a material; otherwise a test expecting none could pass on a package that never parsed.
    ADD_FAILURE() << name << " did not parse";
    return std::nullopt;
  }
  return resolve_section_material(found->second);
}

// Starts from an empty record: an instance states only what it overrides and leaves the rest to
// its parent, so blend, masked and unlit stay unset unless a row sets them.
MaterialRecord instance(std::function<void(MaterialRecord&)> fill) {
  MaterialRecord r;
  fill(r);
  return r;
}

// What a base material always says when nothing else is set.
MaterialRecord base(std::function<void(MaterialRecord&)> fill) {
  MaterialRecord r;
  r.blend_kind = 0;
  r.masked = false;
  r.unlit = false;
  // Runs after the defaults so that a row can override them, as the lake does with blend kind 10
  // and the masked rock with masked.
  fill(r);
  return r;
}

TEST(MaterialResolution, FixturePackagesGiveTheirRecords) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    MaterialRecord expected;
  } table[] = {
      {"MI_AfterBase", instance([](auto& r) { r.parent = "/game/materials/m_parent"; })},
      {"MI_DiffuseChoice",
       instance([](auto& r) {
         r.parent = "/game/materials/m_parent";
         r.diffuse = "/game/tex/t_a";
       })},
      {"MI_Roles",
       instance([](auto& r) {
         r.opacity_mask = "/game/tex/t_mask";
         r.normal = "/game/tex/t_bump";
         r.emissive_texture = "/game/tex/t_glow";
       })},
      {"MI_Crop",
       instance([](auto& r) {
         r.opacity_mask = "/game/tex/t_mask2";
         // Two parameters differ only in the spaces around their names. Both stay in the list as
         // written, and the crop comes from the first, padded one: its third number is 0.5, the
         // other's is 1.
         r.mask_crop = std::array<float, 4>{0, 0, 0.5f, 1};
         r.vector_parameters = {{" opacity mask texture cropping ", {0, 0, 0.5f}},
                                {"opacity mask texture cropping", {0, 0, 1}}};
       })},
      {"MI_CropEmpty",
       instance([](auto& r) { r.vector_parameters = {{"opacity mask texture cropping", {0.5f, 0, 0.5f}}}; })},
      {"MI_Vectors",
       instance([&](auto& r) {
         r.vector_parameters = {{"tint", {1, 0, 0}},
                                {"gradient_bottomcolor", {0.1f, 0.2f, 0.3f}},
                                {"gradient_topcolor", {0.9f, 0.8f, 0.7f}},
                                {"emissive", {1, 1, 1}}};
         r.water = true;
         // The pair holds the bottom colour first and the top colour second. The record has it in
         // addition to the two vector parameters it is made from.
         r.gradient = std::array<Colour, 2>{Colour{0.1f, 0.2f, 0.3f}, Colour{0.9f, 0.8f, 0.7f}};
         // An emission colour is kept as it comes: neither the infinite channel nor the 2 is
         // clamped here.
         r.emission_color = Colour{inf, 2, 0};
       })},
      {"MI_LightCone",
       instance([](auto& r) {
         // The colour bytes are gamma-encoded: 0.5 becomes 255 × 0.5^(1/2.2) = 186, or ba in hex,
         // while 1 and 0 stay ff and 00. The last two digits are the opacity.
         r.diffuse = "/tavorin/light-cone#ffba0040";
         r.emission_color = Colour{1, 0.5f, 0};
         // Both gradient colours are listed here, yet the expected record has no gradient pair,
         // unlike the row above.
         r.vector_parameters = {{"emissive color", {1, 0.5f, 0}},
                                {"gradient_bottomcolor", {0, 0, 0}},
                                {"gradient_topcolor", {1, 1, 1}}};
         r.blend_kind = 2;
         r.masked = false;
         r.unlit = true;
       })},
      {"MI_Truncated",
       instance([](auto& r) {
         r.parent = "/game/materials/m_wall";
         r.diffuse = "/game/tex/t_wall_d";
         r.normal = "/game/tex/t_wall_n";
       })},
      {"MI_Landscape",
       instance([](auto& r) {
         r.parent = "/game/packages/fortnite_uniquematerials_1/ds_fortnight/terrain_mat";
         // Masked shares blend kind 0 with opaque, so the masked flag is what tells them apart.
         r.blend_kind = 0;
         r.masked = true;
       })},
      {"M_RockBumps", base([](auto& r) { r.normal = "/game/tex/t_rock_n"; })},
      {"M_RockMasked",
       base([](auto& r) {
         r.diffuse = "/game/tex/t_rock";
         r.opacity_mask = "/game/tex/t_rock_m";
         r.masked = true;
       })},
      {"M_Painted",
       base([](auto& r) {
         r.emission_color = Colour{2, 1, 0};
         r.base_color = Colour{0.25f, 0.5f, 0.75f};
         // The parameter's name is kept beside its colour. A colour that is a plain constant has
         // no such name, as the test after this one checks.
         r.base_color_parameter = "paint";
       })},
      {"M_PaintedBadly", base([](auto&) {})},
      {"M_Lake",
       base([](auto& r) {
         // Water is a flag of its own next to the blend kind, and the river row shows that it
         // needs no diffuse texture.
         r.diffuse = "/game/tex/t_lake_color";
         r.blend_kind = 10;
         r.water = true;
       })},
      {"M_River", base([](auto& r) { r.water = true; })},
      {"M_Unreadable",
       base([](auto& r) {
         r.diffuse = "/game/tex/t_smoke_d";
         r.normal = "/game/tex/t_smoke_n";
       })},
  };
  for (const auto& row : table) {
    // The lookup reports a missing package itself; the assertion then stops the test before an
    // empty record is read.
    auto record = resolved(row.name);
    ASSERT_TRUE(record) << row.name;
    EXPECT_EQ(*record, row.expected) << row.name;
  }
}

TEST(MaterialResolution, ConstantBaseColourIsDecodedFromSrgb) {
  auto record = resolved("M_Constant");
  ASSERT_TRUE(record);
  ASSERT_TRUE(record->base_color);
  // 0.2159 is the linear value of the sRGB byte 128: ((128/255 + 0.055) / 1.055)^2.4. Left
  // undecoded, each channel would be about 0.502.
  for (float c : *record->base_color) EXPECT_NEAR(c, 0.2159f, 1e-4f);
  EXPECT_FALSE(record->base_color_parameter);
  EXPECT_EQ(record->blend_kind, 3);
  EXPECT_EQ(record->unlit, true);
}

TEST(MaterialResolution, NoMaterialExportGivesNoMaterial) {
  // This package does parse, so the empty result means that no material was found in it. A
  // default-constructed package must give the same answer.
  EXPECT_FALSE(resolved("SM_NotAMaterial"));
  EXPECT_FALSE(resolve_section_material(archive::Package{}));
}

TEST(MaterialResolution, NameTests) {
  // The tests are independent and can overlap: T_Noise_D is both diffuse and data. An _N ending is
  // not enough for a normal map, as T_Damage_N shows, and an emission name has to mention a colour
  // in either spelling, so "Glow Strength" is refused.
  const struct {
    const char* name;
    bool diffuse, normal, data, emission;
  } table[] = {
      {"T_Rock_D", true, false, false, false},        {"T_Rock_Albedo", true, false, false, false},
      {"T_Wall_BC", true, false, false, false},       {"T_Wall_Col", true, false, false, false},
      {"T_Rock_N", false, true, false, false},        {"T_Detail_Normal", false, false, false, false},
      {"T_Damage_N", false, false, false, false},     {"T_Noise_D", true, false, true, false},
      {"T_FlowMap", false, false, true, false},       {"T_Color_LUT", false, false, true, false},
      {"Emissive Color", false, false, false, true},  {"GlowColour", false, false, false, true},
      {"Glow Strength", false, false, false, false},  {"T_PivotPos", false, false, true, false},
  };
  for (const auto& row : table) {
    EXPECT_EQ(is_diffuse_texture_name(row.name), row.diffuse) << row.name;
    EXPECT_EQ(is_normal_texture_name(row.name), row.normal) << row.name;
    EXPECT_EQ(is_data_texture_name(row.name), row.data) << row.name;
    EXPECT_EQ(is_emission_name(row.name), row.emission) << row.name;
  }
}

// The light-cone bytes never convert a bad colour: NaN counts as black, +infinity as
// full, and the key stays readable by the image maker.
TEST(MaterialResolution, LightConeOfBadColours) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  fixtures::MaterialInstanceSpec spec;
  // Traced to the key below: NaN gives 00, +infinity ff and -infinity 00, and the opacity of 3 is
  // limited to ff, which makes 00ff00ff.
  spec.vectors = {{"Emissive", {nan, inf, -inf, 1}}};
  spec.scalars = {{"Light Cone Opacity", 3}};
  spec.blend_mode = "BLEND_Translucent";
  spec.shading_model = "MSM_Unlit";
  const auto files = fixtures::material_instance_package(spec, "MI_Bad").write("Materials/MI_Bad");
  auto package = archive::parse_package_summary(files.header, files.exports, files.bulk);
  ASSERT_TRUE(package);
  auto record = resolve_section_material(*package);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->diffuse, "/tavorin/light-cone#00ff00ff");
  auto image = light_cone_image(*record->diffuse);
  ASSERT_TRUE(image);
  // Byte 3 is the alpha of the top left pixel, where the cone is at full strength, so it equals
  // the opacity byte of the key.
  EXPECT_EQ(image->bytes[3], 255);
}

// ---------------------------------------------------------------------------------
// Built-in images

std::array<uint8_t, 4> pixel(const MipLevel& image, uint32_t x, uint32_t y) {
  // Rows are stored top down without padding, four bytes to a pixel. The row is widened before the
  // multiplication so that the offset is not computed in 32 bits. x and y must lie inside the
  // image.
  const uint8_t* p = image.bytes.data() + (size_t(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

using Pixel = std::array<uint8_t, 4>;

TEST(BuiltinImages, SolidColour) {
  // Exactly six hex digits in either case are accepted, and a kind suffix such as !10 is ignored.
  // The row with a plus sign matters because common number parsers accept a sign and would read it
  // as a colour.
  const struct {
    const char* key;
    std::optional<Pixel> pixel;
  } table[] = {
      {"/tavorin/solid-ff8000", Pixel{255, 128, 0, 255}}, {"/tavorin/solid-ff8000!10", Pixel{255, 128, 0, 255}},
      {"/tavorin/solid-FF80aB", Pixel{255, 128, 171, 255}}, {"/tavorin/solid-ff800", std::nullopt},
      {"/tavorin/solid-ff80000", std::nullopt},            {"/tavorin/solid-ff80zz", std::nullopt},
      {"/tavorin/solid-+f8000", std::nullopt},             {"/tavorin/glow#ff8000", std::nullopt},
  };
  for (const auto& row : table) {
    auto image = solid_color_image(row.key);
    ASSERT_EQ(image.has_value(), row.pixel.has_value()) << row.key;
    if (!image) continue;
    EXPECT_EQ(image->width, 1u);
    EXPECT_EQ(image->height, 1u);
    EXPECT_EQ(pixel(*image, 0, 0), *row.pixel) << row.key;
  }
}

TEST(BuiltinImages, LightConeFallsOffDownwards) {
  auto image = light_cone_image("/tavorin/light-cone#ff000080");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 64u);
  ASSERT_EQ(image->height, 64u);
  // The alphas follow 128 × (1 - row/63)²: row 31 gives 128 × 0.258 = 33, and row 62 gives 0.03,
  // which is already 0. Only alpha changes from row to row.
  const struct {
    uint32_t row;
    uint8_t alpha;
  } rows[] = {{0, 128}, {31, 33}, {62, 0}, {63, 0}};
  for (const auto& r : rows) {
    // The first and last columns are both read to show that the cone does not fade sideways.
    EXPECT_EQ(pixel(*image, 0, r.row), (Pixel{255, 0, 0, r.alpha})) << r.row;
    EXPECT_EQ(pixel(*image, 63, r.row), (Pixel{255, 0, 0, r.alpha})) << r.row;
  }
  EXPECT_TRUE(light_cone_image("/tavorin/light-cone#ff000080!2"));
  // Refused in turn: a missing opacity, no colour at all, digits that are not hex, and two other
  // image names.
  for (const char* key : {"/tavorin/light-cone#ff0000", "/tavorin/light-cone", "/tavorin/light-cone#ff0000zz",
                          "/tavorin/light-cones#ff000080", "/tavorin/glow#ff000080"}) {
    EXPECT_FALSE(light_cone_image(key)) << key;
  }
}

TEST(BuiltinImages, GlowIsFaintAndRound) {
  const MipLevel image = glow_image({10, 20, 30});
  ASSERT_EQ(image.width, 64u);
  ASSERT_EQ(image.height, 64u);
  uint8_t brightest = 0;
  // Starts at 3 and steps by 4 to visit only the alpha bytes.
  for (size_t i = 3; i < image.bytes.size(); i += 4) brightest = std::max(brightest, image.bytes[i]);
  EXPECT_EQ(brightest, 11) << "12 is never reached on the grid";
  // With 64 pixels to a side the centre falls between pixels 31 and 32, so these four are equally
  // near to it and share the highest alpha.
  for (auto [x, y] : {std::pair{31u, 31u}, {32u, 31u}, {31u, 32u}, {32u, 32u}}) {
    EXPECT_EQ(pixel(image, x, y), (Pixel{10, 20, 30, 11}));
  }
  // The corners and the middles of all four edges must be fully transparent, or the glow would
  // show a square outline.
  for (auto [x, y] : {std::pair{0u, 0u}, {63u, 0u}, {0u, 63u}, {63u, 63u}, {31u, 0u}, {0u, 32u}, {63u, 31u}, {32u, 63u}}) {
    EXPECT_EQ(pixel(image, x, y)[3], 0) << x << "," << y;
  }
}

TEST(BuiltinImages, WaterRipplesAndTiles) {
  const MipLevel image = water_image();
  ASSERT_EQ(image.width, 32u);
  ASSERT_EQ(image.height, 32u);
  EXPECT_EQ(pixel(image, 0, 0), (Pixel{50, 132, 162, 255}));
  // Row 8 is half a ripple below row 0, and each colour channel is 9 lower there.
  EXPECT_EQ(pixel(image, 0, 8), (Pixel{41, 123, 153, 255}));
  // Every 16 rows the ripple repeats, up to the last bit of the single-precision sine
  // (a truncated byte may step by one).
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(pixel(image, x, y)[c], pixel(image, x, y + 16)[c], 1) << x << "," << y;
    }
  }
}

TEST(BuiltinImages, TintColoursOnlyNearGreyImages) {
  auto filled = [](Pixel p, size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
  };
  // A tint byte is gamma-encoded before it multiplies: 128 gives 255 × (128/255)^(1/2.2) = 186 on
  // white, and 128 × 0.731 = 94 on grey 128. Alpha is kept, as the 7 shows. At a mean chroma of 13
  // the image counts as coloured and is left alone, and one shorter than a pixel has no mean to
  // take.
  const struct {
    const char* what;
    std::vector<uint8_t> image;
    std::array<uint8_t, 3> tint;
    std::vector<uint8_t> expected;
  } table[] = {
      {"white", filled({255, 255, 255, 7}, 3), {255, 128, 0}, filled({255, 186, 0, 7}, 3)},
      {"grey 128 tinted 128", filled({128, 128, 128, 255}, 2), {128, 128, 128}, filled({94, 94, 94, 255}, 2)},
      {"black stays black", filled({0, 0, 0, 255}, 2), {255, 128, 0}, filled({0, 0, 0, 255}, 2)},
      {"mean chroma 13", filled({13, 0, 0, 255}, 4), {255, 128, 0}, filled({13, 0, 0, 255}, 4)},
      {"shorter than a pixel", {200, 200, 200}, {0, 0, 0}, {200, 200, 200}},
      {"a trailing partial pixel is left", {255, 255, 255, 1, 255, 255}, {255, 128, 0}, {255, 186, 0, 1, 255, 255}},
  };
  // Each row is copied because tinting works in place and the table is const.
  for (auto row : table) {
    tint_grey_image(row.image, row.tint);
    EXPECT_EQ(row.image, row.expected) << row.what;
  }
  // Mean chroma 12 is still grey enough: integer division of 25 over 2 pixels.
  std::vector<uint8_t> mixed = {25, 0, 0, 255, 100, 100, 100, 255};
  tint_grey_image(mixed, {255, 255, 255});
  EXPECT_EQ(mixed, (std::vector<uint8_t>{25, 0, 0, 255, 100, 100, 100, 255}));
}

}  // namespace
