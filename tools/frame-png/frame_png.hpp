#pragma once
// An RGBA image (4 bytes a pixel, rows from the top, no gaps), such as the pixels a
// frame leaves in the host's panel, written as an 8-bit RGBA PNG file.

#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"

namespace tavorin::tools {

Status write_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

}  // namespace tavorin::tools
