#pragma once
// An RGBA image (4 bytes a pixel, rows from the top, no gaps), such as the pixels a
// frame leaves in the host's panel, written as an 8-bit RGBA PNG file, and read back
// from one (reference frames that tests compare with).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavorin::tools {

Status write_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// A PNG file of any colour type, as 8-bit RGBA. An absent file fails with "... is
// missing".
Result<RgbaImage> read_png(const std::string& path);

}  // namespace tavorin::tools
