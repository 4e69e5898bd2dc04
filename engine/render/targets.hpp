#pragma once
// The textures the renderer draws into besides the surface and the post chain's: the
// main pass's depth and multisampled colour, the sun's shadow map and the landscape
// surfaces array; and their remaking when the drawable size changes.

#include <cstdint>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::render {

struct Renderer;

inline constexpr uint32_t shadow_map_size = 2048;

// The largest panel a display shows: 8K UHD, 7680 x 4320, either way up. The frame's
// targets take some 50 bytes a pixel (more with multisampling), so a panel size past
// any display (a host's mistake, or 2^32 - 1 a side) would cost gigabytes on one resize.
inline constexpr uint32_t display_long_side_max = 7680;
inline constexpr uint32_t display_short_side_max = 4320;

// The panel size bounded to what a display shows: each side at least 1, the longer at
// most display_long_side_max and the shorter at most display_short_side_max, each
// side cut on its own (a panel past the bound is drawn smaller and stretched).
std::pair<uint32_t, uint32_t> display_size(uint32_t width, uint32_t height);

// The drawable size the renderer works at: display_size, then each side at most the
// device's largest 2-D texture.
std::pair<uint32_t, uint32_t> drawable_size(const gpu::Device& device, uint32_t width, uint32_t height);

// The view of a new "depth" target: depth32float, render attachment only.
Result<gpu::TextureView> create_depth_target(const gpu::Device& device, uint32_t width, uint32_t height,
                                             uint32_t sample_count);

// The view of a new "antialiasing color" target at the configuration's size and
// format, or none when the sample count is below 2.
Result<std::optional<gpu::TextureView>> create_antialiasing_target(const gpu::Device& device,
                                                                   const gpu::SurfaceConfiguration& config,
                                                                   uint32_t sample_count);

// The "sun shadows" depth map (2048 x 2048, sampled and rendered to) and its view.
Result<gpu::TextureView> create_shadow_map(const gpu::Device& device);

// "landscape surfaces": 1 x 1 with three layers (road, mud, forest), rgba8unorm-srgb,
// never written; bound through a 2-D array view.
Result<std::pair<gpu::Texture, gpu::TextureView>> create_landscape_surfaces(const gpu::Device& device);

// Makes the size-dependent targets again when the drawable size (after clamping)
// differs from the surface configuration's: configures the surface at the new size,
// then the depth target, the post chain's targets and the antialiasing target. The
// shadow map, textures and pipelines stay. The same size makes nothing.
Status resize_render_targets(Renderer& renderer, uint32_t width, uint32_t height);

}  // namespace tavorin::render
