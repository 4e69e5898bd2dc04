#pragma once
// Sampled textures from CPU data, and the material bind group of the scene module.
// Each texture's handle is released once its view exists; the view keeps it alive.

#include <array>
#include <cstdint>
#include <span>

#include "common/mip_level.hpp"
#include "base/result.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::gpu_upload {

// How a chain's levels are stored.
enum TextureEncoding : uint8_t {
  encoding_bc1 = 0,    // 8 bytes per 4 x 4 block
  encoding_bc3 = 1,    // 16 bytes per 4 x 4 block
  encoding_rgba8 = 2,  // 4 bytes per texel
};

// The bytes one level of this encoding holds: whole blocks for BC.
uint64_t mip_level_bytes(uint8_t encoding, uint32_t width, uint32_t height);

// The sum of the levels' byte lengths.
uint64_t mip_chain_bytes(std::span<const MipLevel> levels);

// An "albedo" texture from a mip chain (level 0 first; each level half the one
// before, down to 1): 2-D, one layer, sampled and copy-destination, of the encoding's
// format (BC1, BC3 or RGBA8, sRGB or linear), every level written straight from the
// caller's bytes. Levels of a BC chain below 4 x 4 or not a multiple of 4 wide or high
// are written as the whole blocks that cover them. Fails with a text for an empty
// chain, an unknown encoding, a level of the wrong size or byte count, BC data on a
// device without BC compression, or a BC level 0 that is not whole 4 x 4 blocks.
Result<gpu::TextureView> create_albedo_texture(const gpu::Device& device, gpu::Queue& queue,
                                               std::span<const MipLevel> levels, bool srgb, uint8_t encoding);

// An "overlay" texture: one level of width x height RGBA texels (4 bytes each, rows
// from the top) in the given format, written with one queue write. The pixels must
// hold exactly 4 x width x height bytes.
Result<gpu::TextureView> create_overlay_texture(const gpu::Device& device, gpu::Queue& queue,
                                                std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                                gpu::TextureFormat format);

// The group-1 bind group of a material, labelled "albedo": albedo, sampler, surface
// normal, emission image, and a 16-byte "material emission" uniform holding the
// emission colour (red, green, blue, 0).
Result<gpu::BindGroup> create_material_bind_group(const gpu::Device& device, const gpu::BindGroupLayout& layout,
                                                  const gpu::TextureView& albedo, const gpu::TextureView& normal,
                                                  const gpu::TextureView& emission_image,
                                                  const std::array<float, 3>& emission, const gpu::Sampler& sampler);

}  // namespace tavorin::gpu_upload
