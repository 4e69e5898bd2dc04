#include "render/map_look.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/mount.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/height_map.hpp"
#include "fixtures/mesh_writer.hpp"
#include "fixtures/texture_writer.hpp"
#include "gpu/panel.h"
#include "import/island.hpp"
#include "test_folder.hpp"

namespace tavorin::render {
namespace {

using fixtures::MipPlace;
using fixtures::TextureFormat;
using fixtures::TextureSpec;

const char* const minimap_entry = "Athena/HUD/Minimap/MinimapAthena";
const char* const grass_entry = "Packages/DS_Fortnite_Terrain_NoLOD/Textures/T_GrassLands_D";

// A build folder whose one archive holds the given packages, mounted.
Shared<archive::PackageLoader> mount(const testing::TestFolder& folder,
                                     const std::vector<fixtures::WrittenPackage>& packages) {
  fixtures::BuildArchive archive{"pakchunk0-Client.pak", {}, {}};
  // A package that none of the tests asks for, so the archive is never empty.
  archive.files.push_back({fixtures::content_entry_name("Other/Thing.uasset"), {1, 2, 3}, false, false});
  for (const auto& package : packages) fixtures::add_package_files(archive.files, package, true);
  fixtures::write_archives(folder.path(), {archive});
  auto loader = archive::mount_build_paks(folder.string(), "1.8.1");
  EXPECT_TRUE(loader) << loader.error();
  return loader ? *loader : Shared<archive::PackageLoader>();
}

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
  not_a_package.header.assign(64, 0x5A);
  auto loader = mount(folder, {not_a_package, fixtures::static_mesh_package("SM_Crate", fixtures::box_mesh(1, 1, 1)),
                               fixtures::texture_package("T_Missing", missing_mips),
                               fixtures::texture_package("T_Normal", spec_of(TextureFormat::bc5, 16)),
                               fixtures::texture_package("T_Grey", spec_of(TextureFormat::g8, 16)),
                               fixtures::texture_package("T_Short", spec_of(TextureFormat::g8, 16, "PF_B8G8R8A8"))});
  const std::pair<const char*, const char*> cases[] = {
      {"/game/nowhere", "/game/nowhere is not in the paks"},
      {"/game/t_garbage", "not a package"},
      {"/game/sm_crate", "no texture in the package"},
      {"/game/t_missing", "no stored mip"},
      {"/game/t_normal", "texture format PF_BC5 is not decoded yet"},
      {"/game/t_grey", "texture format PF_G8 is not decoded yet"},
      {"/game/t_short", "the texture decoded to the wrong size"},
  };
  for (const auto& [path, text] : cases) {
    auto image = decode_package_texture(loader, path);
    ASSERT_FALSE(image) << path;
    EXPECT_EQ(image.error(), text);
  }
}

std::vector<std::string> map_look_warnings(const Shared<archive::PackageLoader>& loader) {
  // Graphics set-up is the slow part; one renderer serves every case.
  static tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  static auto gpu = create_gpu(&panel, 64, 64, fixtures::height_map_file(fixtures::island_height_map(4, 100)));
  EXPECT_TRUE(gpu);
  return build_map_look(gpu->first, gpu->second, loader);
}

TEST(MapLook, WarnsOfEachImageItCannotShow) {
  {
    testing::TestFolder folder;
    EXPECT_EQ(map_look_warnings(mount(folder, {})),
              (std::vector<std::string>{
                  "the map image: /game/athena/hud/minimap/minimapathena is not in the paks",
                  "the grass: /game/packages/ds_fortnite_terrain_nolod/textures/t_grasslands_d is not in the paks"}));
  }
  {
    testing::TestFolder folder;
    auto loader = mount(folder, {fixtures::texture_package(minimap_entry, spec_of(TextureFormat::bc5, 16)),
                                 fixtures::texture_package(grass_entry, fixtures::sample_grass_texture())});
    EXPECT_EQ(map_look_warnings(loader),
              (std::vector<std::string>{"the map image: texture format PF_BC5 is not decoded yet",
                                        "the grass: not uploaded yet"}));
  }
  {
    // Both decode; neither reaches the renderer yet.
    testing::TestFolder folder;
    auto loader = mount(folder, {fixtures::texture_package(minimap_entry, fixtures::sample_minimap_texture()),
                                 fixtures::texture_package(grass_entry, fixtures::sample_grass_texture())});
    EXPECT_EQ(map_look_warnings(loader),
              (std::vector<std::string>{"the map image: not uploaded yet", "the grass: not uploaded yet"}));
  }
}

}  // namespace
}  // namespace tavorin::render
