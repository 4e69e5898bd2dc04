#pragma once
// Images made on the processor for the ground: the minimap overlay with its placement
// and the terrain's material layers, of which the ground detail is layer 0. Each check
// comes before anything is made, so a refused image leaves the last one shown.

#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "render/renderer.hpp"

namespace tavorin::render {

// The largest overlay side, below the device's own limit.
inline constexpr uint32_t overlay_side_limit = 8192;
// The largest terrain layer side, below the device's own limit.
inline constexpr uint32_t terrain_layer_side_limit = 4096;
inline constexpr uint32_t terrain_layer_count = 4;

// The minimap (RGBA8 rows from the top, sRGB) placed at x, y with `size` world units
// a side: the overlay texture, the frame uniform's overlay vector and group 0.
Status set_overlay_image(Renderer& renderer, std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                         float x, float y, float size);

// One of the four terrain layers (RGBA8 rows from the top; layers 0 and 1 sRGB, 2 and
// 3 linear) with its full mip chain; marks the layer in the ground vector.
Status set_terrain_layer_texture(Renderer& renderer, uint32_t layer, std::span<const uint8_t> pixels, uint32_t width,
                                 uint32_t height);

// Layer 0: the grass detail of the ground.
Status set_ground_detail(Renderer& renderer, std::span<const uint8_t> pixels, uint32_t width, uint32_t height);

}  // namespace tavorin::render
