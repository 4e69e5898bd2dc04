#pragma once
// Mip chains: every level halves the last (each side at least 1, an odd last column or
// row dropped) down to 1 x 1. Colour is filtered in linear light through two lookup
// tables built once per process; normal maps are filtered as directions. Also the
// wrapping bilinear read of one channel that masks are sampled with.
//
// Images are RGBA8, rows from the top. An image whose bytes are not exactly
// width x height x 4, or with a side of 0, is no image: its chain is empty and a
// sample of it reads 0.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/mip_level.hpp"

namespace tavorin::stream {

struct SrgbTables {
  std::array<float, 256> to_linear;   // per sRGB byte
  std::vector<uint8_t> to_srgb;       // 65536 entries, per linear value i / 65535
};

// Built on the first call (safely when two threads ask at once), read-only afterwards.
const SrgbTables& srgb_tables();

// Whether the bytes are exactly the RGBA8 pixels of a width x height image with no
// side 0.
bool is_rgba_image(uint32_t width, uint32_t height, std::span<const uint8_t> bytes);

// Sets the alpha of every whole pixel.
void set_alpha(std::span<uint8_t> pixels, uint8_t alpha);

// The chain of a colour image, level 0 the image itself (its bytes taken over): colour
// averaged in linear light, alpha as a plain average (coverage).
std::vector<MipLevel> build_mip_chain(uint32_t width, uint32_t height, std::vector<uint8_t> bytes);

// The chain of a tangent-space normal map: level 0 the image with its alpha made
// opaque; below it the four directions of each 2 x 2 block are summed and
// renormalised, a block whose directions cancel giving the flat normal.
std::vector<MipLevel> build_normal_mip_chain(uint32_t width, uint32_t height, std::vector<uint8_t> bytes);

// The red channel at texture coordinate (u, v), 0..1, bilinear between the four
// nearest pixel centres, wrapping around the edges. 0 for no image or a coordinate
// that is not finite.
float sample_red_wrapped(uint32_t width, uint32_t height, std::span<const uint8_t> bytes, float u, float v);

}  // namespace tavorin::stream
