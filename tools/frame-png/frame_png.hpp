#pragma once
// An RGBA image (4 bytes a pixel, rows from the top, no gaps), such as the pixels a
// frame leaves in the host's panel, written as an 8-bit RGBA PNG file, and such a file
// read back (the golden frames the renderer's tests compare with).

#include <cstdint>
#include <span>
#include <string>

#include <vector>

#include "common/result.hpp"

namespace tavorin::tools {

Status write_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Any PNG file the library reads, converted to 8-bit RGBA; fails with the path and the
// library's reason.
Result<RgbaImage> read_png(const std::string& path);

}  // namespace tavorin::tools
