#include "render/map_look.hpp"

#include <optional>

#include "import/island.hpp"

namespace tavorin::render {

namespace {

// The images are decoded but the renderer does not take them yet: the overlay and
// ground-detail uploads, and the minimap's cleaning before its upload, come with the
// overlay textures. Until then start says so instead of pretending.
Status hand_over(const DecodedImage& image) {
  (void)image;
  return fail("not uploaded yet");
}

}  // namespace

Result<DecodedImage> decode_package_texture(const Shared<archive::PackageLoader>& loader, const std::string& path) {
  auto files = archive::read_asset_now(loader, path);
  if (!files) return fail(files.error());
  if (!*files) return fail(path + " is not in the paks");
  auto package = archive::parse_package_summary(std::move((*files)->header), std::move((*files)->exports),
                                                std::move((*files)->bulk));
  if (!package) return fail("not a package");
  auto texture = import::first_texture2d_export(*package);
  if (!texture) return fail("no texture in the package");
  auto mip = import::read_bulk_data_flagged(*package, *texture, map_look_mip_limit);
  if (!mip) return fail("no stored mip");

  std::optional<std::vector<uint8_t>> pixels;
  if (mip->pixel_format == "PF_DXT1") {
    pixels = import::decode_dxt1(mip->bytes, mip->width, mip->height);
  } else if (mip->pixel_format == "PF_DXT5") {
    pixels = import::decode_dxt5(mip->bytes, mip->width, mip->height);
  } else if (mip->pixel_format == "PF_B8G8R8A8") {
    pixels = import::bgra_to_rgba(mip->bytes);
  } else {
    return fail("texture format " + mip->pixel_format + " is not decoded yet");
  }
  // A decoder refuses sides beyond what the renderer can make; that is no image of the
  // stated size either.
  if (!pixels || mip->width > UINT32_MAX || mip->height > UINT32_MAX ||
      pixels->size() / 4 != mip->width * mip->height || pixels->size() % 4 != 0) {
    return fail("the texture decoded to the wrong size");
  }
  return DecodedImage{uint32_t(mip->width), uint32_t(mip->height), std::move(*pixels)};
}

std::vector<std::string> build_map_look(const Shared<Renderer>& renderer, const Shared<InputState>& input,
                                        const Shared<archive::PackageLoader>& loader) {
  (void)renderer;
  (void)input;
  std::vector<std::string> warnings;
  auto map = decode_package_texture(loader, minimap_texture_path);
  Status map_shown = map ? hand_over(*map) : Status(fail(map.error()));
  if (!map_shown) warnings.push_back("the map image: " + map_shown.error());
  auto grass = decode_package_texture(loader, grass_texture_path);
  Status grass_shown = grass ? hand_over(*grass) : Status(fail(grass.error()));
  if (!grass_shown) warnings.push_back("the grass: " + grass_shown.error());
  return warnings;
}

}  // namespace tavorin::render
