#pragma once
// Writers of the lobby blob formats: packed textures with their mip chains, the
// four packs, zlib streams and PNG images. Used by the generator, and by tests and
// fuzz seeds to make well-formed and deliberately damaged blobs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavorin::lobby_data {

// A square RGBA8 image, rows of edge x 4 bytes.
struct Image {
  uint32_t edge = 0;
  std::vector<uint8_t> rgba;
};

// One packed texture as stored: its flag byte (none in packs without flags) and
// its levels, largest first.
struct PackTexture {
  std::optional<uint8_t> flag;
  std::vector<Image> mips;
};

// `count` levels starting with `base`, each a 2 x 2 box average of the one before.
// With `srgb` the average is taken in linear light, as the GPU would filter.
std::vector<Image> mip_chain(Image base, uint32_t count, bool srgb);

// A texture of one colour, for small test and seed blobs.
PackTexture flat_texture(uint32_t edge, uint32_t mip_count, std::optional<uint8_t> flag,
                         std::array<uint8_t, 4> rgba);

void put_u32(std::vector<uint8_t>& out, uint32_t value);
void put_f32(std::vector<uint8_t>& out, float value);
void put_packed_texture(std::vector<uint8_t>& out, const PackTexture& texture);

// The inflated forms of the four packs.
std::vector<uint8_t> fog_pack_bytes(std::span<const PackTexture> textures);
std::vector<uint8_t> platform_pack_bytes(std::span<const uint8_t> vertex_colors,
                                         std::span<const PackTexture> textures);
std::vector<uint8_t> sky_pack_bytes(std::span<const float> horizon_coordinates,
                                    std::span<const PackTexture> textures);
// Levels of the reflection cube, largest first; level i has edge 256 >> i and holds
// edge x edge x 6 RGBA16F texels.
std::vector<uint8_t> reflection_pack_bytes(std::span<const std::vector<uint8_t>> levels);

// A zlib stream of `bytes` (level 0 stores without compressing, 12 is the smallest).
std::vector<uint8_t> zlib_compress(std::span<const uint8_t> bytes, int level);

// A PNG image of `height` rows of packed pixels in the given libpng colour type and
// bit depth (16-bit samples big-endian, as PNG stores them).
std::vector<uint8_t> png_file(uint32_t width, uint32_t height, int color_type, int bit_depth,
                              std::span<const uint8_t> pixels, bool interlaced = false);

// IEEE 754 half precision, rounded to nearest even; values past the largest finite
// half become the largest finite half, so a written texel is never infinite.
uint16_t half_from_float(float value);

}  // namespace tavorin::lobby_data
