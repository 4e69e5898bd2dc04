#pragma once
// Colour mip chains, filtered in linear light: every level halves the last (each
// side at least 1) down to 1 x 1, with the sRGB conversion tables they are made with.

#include <array>
#include <cstdint>
#include <vector>

#include "common/mip_level.hpp"

namespace tavorin::stream {

struct SrgbTables {
  std::array<float, 256> to_linear;   // per sRGB byte
  std::vector<uint8_t> to_srgb;       // 65536 entries, per linear value i / 65535
};

// Built on the first call, read-only afterwards.
const SrgbTables& srgb_tables();

// The chain of an RGBA8 image, level 0 the image itself: colour averaged in linear
// light, alpha as a plain average (coverage). An odd last column or row is dropped
// when halving.
std::vector<MipLevel> build_mip_chain(uint32_t width, uint32_t height, std::vector<uint8_t> bytes);

}  // namespace tavorin::stream
