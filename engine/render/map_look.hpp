#pragma once
// The minimap overlay and the ground-detail image, made once at engine start from
// two textures of the build.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/package.hpp"
#include "archive/remote.hpp"
#include "common/cell.hpp"
#include "base/result.hpp"
#include "render/renderer.hpp"

namespace tavorin::render {

inline constexpr const char* minimap_texture_path = "/game/athena/hud/minimap/minimapathena";
inline constexpr const char* grass_texture_path = "/game/packages/ds_fortnite_terrain_nolod/textures/t_grasslands_d";
// The largest mip edge read of either texture.
inline constexpr uint64_t map_look_mip_limit = 2048;

// RGBA8, rows from the top.
struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Reads a texture of the build now, on the calling thread, and decodes its largest
// stored mip within `map_look_mip_limit` (DXT1, DXT5 or B8G8R8A8).
Result<DecodedImage> decode_package_texture(const Shared<archive::PackageLoader>& loader, const std::string& path);

// The same for a package already read: its first texture export's largest mip.
Result<DecodedImage> decode_texture_package(const archive::Package& package);

// Where the minimap lies on the island, in world units.
inline constexpr float minimap_x = 161600;
inline constexpr float minimap_y = -157300;
inline constexpr float minimap_size = 258400;

// One byte per pixel, 1 where masked.
using PixelMask = std::vector<uint8_t>;

// Marks the pixels first..end (exclusive) whose smallest of red, green and blue is at
// least 186: the minimap's white markings.
PixelMask bright_pixel_mask(const DecodedImage& image, size_t first, size_t end);

// Paints over the minimap's bright markings with the colours around them and blends
// its grid lines (at sevenths of each side) away. An image under 16 pixels a side is
// left as it is.
void clean_minimap(DecodedImage& image);

// Decodes the minimap and the grass, cleans the minimap and hands both to the
// renderer. Returns one warning per image that could not be shown; never fails the
// start, which then keeps the placeholders.
std::vector<std::string> build_map_look(const Shared<Renderer>& renderer,
                                        const Shared<archive::PackageLoader>& loader);

}  // namespace tavorin::render
