/*
 * Checks how package textures become the look of the map, from archive bytes to the renderer's
 * frame. Most archive-backed tests write a package archive into a temporary folder, mount it, and
 * pass the loader to decode_package_texture or build_map_look, comparing pixels or exact error
 * texts. The cleaning tests skip the archive and work on small in-memory images, because
 * bright_pixel_mask and clean_minimap need only pixels; clean_minimap edits its image in place.
 * The build_map_look tests share one started renderer, so its frame state outlives a single test.
 */
#include "render/map_look.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "archive/mount.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/height_map.hpp"
#include "fixtures/mesh_writer.hpp"
#include "fixtures/texture_writer.hpp"
#include "gpu/headless.hpp"
#include "gpu/panel.h"
#include "import/texture.hpp"
#include "render/started_renderer.hpp"
#include "test_folder.hpp"

namespace tavorin::render {
namespace {

using fixtures::MipPlace;
using fixtures::TextureFormat;
using fixtures::TextureSpec;

// Written in mixed case without a root, while lookups use the lower-case /game/ form, as the error
// texts below show. These must keep matching minimap_texture_path and grass_texture_path, or the
// lookups end in "is not in the paks".
const char* const minimap_entry = "Athena/HUD/Minimap/MinimapAthena";
const char* const grass_entry = "Packages/DS_Fortnite_Terrain_NoLOD/Textures/T_GrassLands_D";

// A build folder whose one archive holds the given packages, mounted.
Shared<archive::PackageLoader> mount(const testing::TestFolder& folder,
                                     const std::vector<fixtures::WrittenPackage>& packages) {
  // The archive has to be on disk before mount_build_paks runs, so the files are gathered and
  // written first.
  fixtures::BuildArchive archive{"pakchunk0-Client.pak", {}, {}};
  // A package that none of the tests asks for, so the archive is never empty.
  archive.files.push_back({fixtures::content_entry_name("Other/Thing.uasset"), {1, 2, 3}, false, false});
  for (const auto& package : packages) fixtures::add_package_files(archive.files, package, true);
  fixtures::write_archives(folder.path(), {archive});
  // EXPECT is used since gtest's ASSERT macros need a function returning void. After a failed
  // mount the test is marked failed but runs on with a default-built Shared.
  auto loader = archive::mount_build_paks(folder.string(), "1.8.1");
  EXPECT_TRUE(loader) << loader.error();
  return loader ? *loader : Shared<archive::PackageLoader>();
}

// The format picks how the pixels are stored, while the name is set apart from it, so a test can
// make the two disagree, as T_Short does with G8 data named PF_B8G8R8A8.
TextureSpec spec_of(TextureFormat format, uint32_t size, std::string name = "") {
  TextureSpec spec;
  spec.image = fixtures::pattern_image(size, size, size);
  spec.format = format;
  spec.format_name = std::move(name);
  return spec;
}

TEST(DecodePackageTexture, DecodesTheLargestMipWithinTheLimit) {
  testing::TestFolder folder;
  auto minimap = fixtures::sample_minimap_texture();
  auto grass = fixtures::sample_grass_texture();
  auto sign = spec_of(TextureFormat::b8g8r8a8, 32);
  auto leaves = spec_of(TextureFormat::dxt5, 32);
  auto loader =
      mount(folder, {fixtures::texture_package(minimap_entry, minimap), fixtures::texture_package(grass_entry, grass),
                     fixtures::texture_package("T_Sign", sign), fixtures::texture_package("T_Leaves", leaves)});
  for (const auto& [path, spec] :
       {std::pair{std::string(minimap_texture_path), minimap}, std::pair{std::string(grass_texture_path), grass},
        std::pair{std::string("/game/t_sign"), sign}, std::pair{std::string("/game/t_leaves"), leaves}}) {
    auto image = decode_package_texture(loader, path);
    ASSERT_TRUE(image) << path << ": " << image.error();
    EXPECT_EQ(image->width, spec.image.width) << path;
    EXPECT_EQ(image->height, spec.image.height) << path;
    // Block compression loses detail, so DXT results are compared with the source after an encode
    // and decode round trip. The uncompressed format must give back the source pixels exactly.
    auto blocks = fixtures::encode_pixels(spec.image, spec.format);
    std::vector<uint8_t> expected =
        spec.format == TextureFormat::dxt1   ? *import::decode_dxt1(blocks, spec.image.width, spec.image.height)
        : spec.format == TextureFormat::dxt5 ? *import::decode_dxt5(blocks, spec.image.width, spec.image.height)
                                             : spec.image.pixels;
    EXPECT_TRUE(image->pixels == expected) << path;
  }
}

TEST(DecodePackageTexture, FailuresCarryTheirTexts) {
  testing::TestFolder folder;
  auto missing_mips = spec_of(TextureFormat::dxt1, 16);
  missing_mips.place = MipPlace::bulk_missing;
  auto not_a_package = fixtures::texture_package("T_Garbage", spec_of(TextureFormat::dxt1, 8));
  // The entry stays in the archive under its own name, but its header is 64 equal bytes, so the
  // lookup succeeds and parsing is what fails.
  not_a_package.header.assign(64, 0x5A);
  auto short_dxt1 = spec_of(TextureFormat::dxt1, 16);
  // With a single mip, the altered top mip is the only one there is to decode. A 16 x 16 DXT1
  // image is 4 x 4 blocks of 8 bytes, 128 in all, so any shortfall leaves the last block
  // incomplete.
  short_dxt1.mip_count = 1;
  short_dxt1.top_payload_change = -1;
  auto tall_claim = spec_of(TextureFormat::dxt5, 16);  // a few blocks claiming 4096 x 4096
  tall_claim.mip_count = 1;
  // The 16 x 16 source yields 16 DXT5 blocks, 256 bytes, whereas 4096 x 4096 would need 1024 x
  // 1024 blocks, 16 MiB. The claimed sides must be checked against the data that is there.
  tall_claim.top_sides = std::array<int32_t, 2>{4096, 4096};
  auto loader = mount(folder, {not_a_package, fixtures::static_mesh_package("SM_Crate", fixtures::box_mesh(1, 1, 1)),
                               fixtures::texture_package("T_ShortBlocks", short_dxt1),
                               fixtures::texture_package("T_TallClaim", tall_claim),
                               fixtures::texture_package("T_Missing", missing_mips),
                               fixtures::texture_package("T_Normal", spec_of(TextureFormat::bc5, 16)),
                               fixtures::texture_package("T_Grey", spec_of(TextureFormat::g8, 16)),
                               fixtures::texture_package("T_Short", spec_of(TextureFormat::g8, 16, "PF_B8G8R8A8"))});
  // The texts are compared whole, so rewording an error message means changing it here too. The
  // last three cases reach the same text by different routes: G8 data holds 256 bytes where
  // four-channel pixels need 1024, one block is cut short, and the sides are overstated.
  const std::pair<const char*, const char*> cases[] = {
      {"/game/nowhere", "/game/nowhere is not in the paks"},
      {"/game/t_garbage", "not a package"},
      {"/game/sm_crate", "no texture in the package"},
      {"/game/t_missing", "no stored mip"},
      {"/game/t_normal", "texture format \"PF_BC5\" is not decoded yet"},
      {"/game/t_grey", "texture format \"PF_G8\" is not decoded yet"},
      {"/game/t_short", "the texture decoded to the wrong size"},
      {"/game/t_shortblocks", "the texture decoded to the wrong size"},
      {"/game/t_tallclaim", "the texture decoded to the wrong size"},
  };
  for (const auto& [path, text] : cases) {
    auto image = decode_package_texture(loader, path);
    ASSERT_FALSE(image) << path;
    EXPECT_EQ(image.error(), text);
  }
}

// Graphics set-up is the slow part; one renderer serves every case.
Shared<Renderer> map_renderer() { return test_renderers::started("full", 64, 64); }

// A failed image becomes a labelled warning rather than ending the work: with both absent, both
// are reported, map first. With only the map undecodable, the grass adds no warning.
TEST(MapLook, WarnsOfEachImageItCannotShow) {
  {
    testing::TestFolder folder;
    EXPECT_EQ(build_map_look(map_renderer(), mount(folder, {})),
              (std::vector<std::string>{
                  "the map image: /game/athena/hud/minimap/minimapathena is not in the paks",
                  "the grass: /game/packages/ds_fortnite_terrain_nolod/textures/t_grasslands_d is not in the paks"}));
  }
  {
    testing::TestFolder folder;
    auto loader = mount(folder, {fixtures::texture_package(minimap_entry, spec_of(TextureFormat::bc5, 16)),
                                 fixtures::texture_package(grass_entry, fixtures::sample_grass_texture())});
    EXPECT_EQ(build_map_look(map_renderer(), loader),
              (std::vector<std::string>{"the map image: texture format \"PF_BC5\" is not decoded yet"}));
  }
}

// The build's own images reach the renderer: the cleaned minimap at its place over
// the island, the grass as the ground detail.
TEST(MapLook, HandsTheCleanedMinimapAndTheGrassToTheRenderer) {
  testing::TestFolder folder;
  auto loader = mount(folder, {fixtures::texture_package(minimap_entry, fixtures::sample_minimap_texture()),
                               fixtures::texture_package(grass_entry, fixtures::sample_grass_texture())});
  Shared<Renderer> renderer = map_renderer();
  EXPECT_TRUE(build_map_look(renderer, loader).empty());
  auto r = renderer.borrow();
  EXPECT_EQ(r->frame.overlay_rect, (std::array<float, 4>{minimap_x, minimap_y, minimap_size, 1}));
  EXPECT_EQ(r->frame.ground[0], 1.0f);
  EXPECT_EQ(r->frame.ground_view.texture().width(), fixtures::sample_grass_texture().image.width);
  // The expected overlay is made with the same decode and clean calls, so this checks the
  // hand-over byte for byte; whether the cleaning itself is right is left to the CleanMinimap
  // tests.
  DecodedImage map = decode_package_texture(loader, minimap_texture_path).value();
  clean_minimap(map);
  EXPECT_TRUE(gpu::texture_contents(r->frame.overlay_view.texture(), 0, 0) == map.pixels);
}

DecodedImage filled(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  DecodedImage image{width, height, {}};
  // Widening to 64 bits before multiplying keeps the pixel count from wrapping.
  for (uint64_t i = 0; i < uint64_t(width) * height; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  return image;
}

// Points at the red byte of a pixel in row order, four bytes each, without a bounds check. In a
// 20-wide image (9, 10) starts at byte (10 * 20 + 9) * 4 = 836. The pointer is good only until the
// pixel vector reallocates.
uint8_t* at(DecodedImage& image, uint32_t x, uint32_t y) { return &image.pixels[(size_t(y) * image.width + x) * 4]; }

TEST(BrightPixelMask, MasksPixelsWhoseDarkestChannelIsAtLeast186) {
  // Alpha plays no part: the first pixel is masked with alpha 0 and the last is not with alpha
  // 255. The second fails on a single channel of 185.
  DecodedImage image{4, 1, {186, 186, 186, 0, 185, 255, 255, 255, 255, 255, 255, 9, 0, 0, 0, 255}};
  EXPECT_EQ(bright_pixel_mask(image, 0, 4), (PixelMask{1, 0, 1, 0}));
  // The range counts pixels and excludes its end, and the mask starts at the range's first pixel,
  // so 1 to 3 gives two entries.
  EXPECT_EQ(bright_pixel_mask(image, 1, 3), (PixelMask{0, 1}));
}

TEST(CleanMinimap, PaintsOverMarkingsFromTheirSurroundings) {
  // A white mark inside green: grown, then filled inward with the green around it.
  DecodedImage image = filled(20, 20, {10, 120, 30, 200});
  for (uint32_t y = 9; y <= 11; ++y) {
    for (uint32_t x = 8; x <= 11; ++x) std::copy_n(std::array<uint8_t, 4>{250, 250, 250, 77}.data(), 4, at(image, x, y));
  }
  clean_minimap(image);
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 0; x < 20; ++x) {
      const uint8_t* p = at(image, x, y);
      ASSERT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}), (std::array<uint8_t, 3>{10, 120, 30})) << x << ", " << y;
    }
  }
  // Alpha is never touched.
  EXPECT_EQ(at(image, 9, 10)[3], 77);
  EXPECT_EQ(at(image, 0, 0)[3], 200);

  // A mark on the border keeps its colour: border pixels are never filled (row 2 is
  // clear of the grid lines, which blend rows and columns 4 to 16 of a 20-pixel side).
  DecodedImage border = filled(20, 20, {10, 120, 30, 255});
  std::copy_n(std::array<uint8_t, 4>{255, 255, 255, 255}.data(), 4, at(border, 0, 2));
  clean_minimap(border);
  EXPECT_EQ(at(border, 0, 2)[0], 255);
  // The neighbour just inside must stay green, so the white kept on the border may not bleed
  // inward.
  EXPECT_EQ(at(border, 1, 2)[0], 10);
}

TEST(CleanMinimap, LeavesSmallImagesAsTheyAre) {
  DecodedImage image = filled(15, 40, {255, 255, 255, 255});
  const auto before = image.pixels;
  clean_minimap(image);
  EXPECT_TRUE(image.pixels == before);
}

// The grid lines of a 16-pixel side sit at 5, 7, 9 and 11; each blends a band of five
// pixels, so columns (and rows) 3 to 13 change and the outer ones keep their colours.
TEST(CleanMinimap, BlendsTheGridLinesAwayWhereTheyFit) {
  // Blue is 0 throughout, so no pixel counts as bright and every change comes from the line
  // blending. Squares are used because a straight ramp would survive linear blending unchanged;
  // the largest, 15 * 15 = 225, still fits a byte.
  DecodedImage image{16, 16, {}};
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      image.pixels.insert(image.pixels.end(), {uint8_t(x * x), uint8_t(y * y), 0, 255});
    }
  }
  const DecodedImage before = image;
  clean_minimap(image);
  auto red = [](const DecodedImage& im, uint32_t x, uint32_t y) { return im.pixels[(size_t(y) * 16 + x) * 4]; };
  auto green = [](const DecodedImage& im, uint32_t x, uint32_t y) { return im.pixels[(size_t(y) * 16 + x) * 4 + 1]; };
  // A line takes its end colours four pixels to either side, so the sevenths near 2 and 14 would
  // reach columns -2 and 18 and are left out.
  for (uint32_t x : {0u, 1u, 2u, 14u, 15u}) EXPECT_EQ(red(image, x, 0), red(before, x, 0)) << x;
  for (uint32_t y : {0u, 1u, 2u, 14u, 15u}) EXPECT_EQ(green(image, 0, y), green(before, 0, y)) << y;
  for (uint32_t x : {3u, 13u}) EXPECT_NE(red(image, x, 0), red(before, x, 0)) << x;
  for (uint32_t y : {3u, 13u}) EXPECT_NE(green(image, 0, y), green(before, 0, y)) << y;
  // Column 3 is the first of the line at 5: one sixth of the way from column 1 to 9.
  EXPECT_EQ(red(image, 3, 0), uint8_t(std::floor(1.0f * 5 / 6 + 81.0f / 6)));
}

// The build's minimap has white grid lines at each seventh; after cleaning, no pixel
// inside the border is bright.
TEST(CleanMinimap, LeavesNoBrightPixelInTheSampleMinimap) {
  DecodedImage image;
  const auto spec = fixtures::sample_minimap_texture();
  image.width = spec.image.width;
  image.height = spec.image.height;
  image.pixels = spec.image.pixels;
  const PixelMask marked = bright_pixel_mask(image, 0, size_t(image.width) * image.height);
  // Without bright pixels to begin with, the check after cleaning would prove nothing.
  ASSERT_GT(std::count(marked.begin(), marked.end(), 1), 0);
  clean_minimap(image);
  const PixelMask mask = bright_pixel_mask(image, 0, size_t(image.width) * image.height);
  // The outermost pixels are skipped because border pixels are never filled. Adding 1 to the index
  // rather than subtracting it from the unsigned side avoids a wrap at zero.
  for (uint32_t y = 1; y + 1 < image.height; ++y) {
    for (uint32_t x = 1; x + 1 < image.width; ++x) ASSERT_EQ(mask[size_t(y) * image.width + x], 0) << x << ", " << y;
  }
}

}  // namespace
}  // namespace tavorin::render
