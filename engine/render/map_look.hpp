#pragma once
// The minimap overlay and the ground-detail image, made once at engine start from
// two textures of the build.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/remote.hpp"
#include "common/cell.hpp"
#include "common/input.hpp"
#include "common/result.hpp"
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

// Returns warnings; never fails the start.
std::vector<std::string> build_map_look(const Shared<Renderer>& renderer, const Shared<InputState>& input,
                                        const Shared<archive::PackageLoader>& loader);

}  // namespace tavorin::render
