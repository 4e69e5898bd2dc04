/*
 * Checks texel data held in CPU memory against its stated sizes, then uploads it to the GPU and
 * hands back views, and also binds such views into a material's bind group. The albedo path
 * validates the whole mip chain before it creates anything, because its later steps index level 0
 * and trust each level's byte count. The overlay path has its own single-level check.
 * Block-compressed and plain texels share one upload loop and differ only in how rows, row lengths
 * and extents are counted.
 */
#include "gpu_upload/textures.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace tavorin::gpu_upload {

namespace {

std::string size_text(uint32_t width, uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

bool is_block_encoding(uint8_t encoding) { return encoding == encoding_bc1 || encoding == encoding_bc3; }

// Gives 16 for every encoding other than BC1, so the result means something only after
// is_block_encoding has returned true.
uint32_t block_bytes(uint8_t encoding) { return encoding == encoding_bc1 ? 8 : 16; }

gpu::TextureFormat encoding_format(uint8_t encoding, bool srgb) {
  using F = gpu::TextureFormat;
  switch (encoding) {
    case encoding_bc1: return srgb ? F::BC1RGBAUnormSrgb : F::BC1RGBAUnorm;
    case encoding_bc3: return srgb ? F::BC3RGBAUnormSrgb : F::BC3RGBAUnorm;
    // Any value other than the two BC encodings lands here; chain_fault has already turned away
    // those above encoding_rgba8.
    default: return srgb ? F::RGBA8UnormSrgb : F::RGBA8Unorm;
  }
}

// Why the levels cannot make one chain, or nothing when they can.
std::optional<std::string> chain_fault(const gpu::Device& device, std::span<const MipLevel> levels,
                                       uint8_t encoding) {
  // Must come first, since levels[0] is read below.
  if (levels.empty()) return "a texture needs at least one mip level";
  // Relies on encoding_rgba8 being the highest enumerator; an encoding added after it would be
  // refused here.
  if (encoding > encoding_rgba8) return "unknown texture encoding " + std::to_string(encoding);
  const uint32_t width = levels[0].width;
  const uint32_t height = levels[0].height;
  if (width == 0 || height == 0) return "a texture of " + size_text(width, height) + " has no texels";
  if (is_block_encoding(encoding)) {
    if (!device.features().has(gpu::FeatureName::TextureCompressionBC)) {
      return "block-compressed texture data needs a device with BC texture compression";
    }
    // Only level 0 has to be whole blocks. A 12 x 12 chain passes although its next levels are 6 x
    // 6 and 3 x 3.
    if (width % 4 != 0 || height % 4 != 0) {
      return "a block-compressed texture of " + size_text(width, height) + " is not made of whole 4 x 4 blocks";
    }
  }
  for (size_t i = 0; i < levels.size(); ++i) {
    const MipLevel& level = levels[i];
    // Each side halves on its own and stops at 1, so 8 x 2 is followed by 4 x 1, 2 x 1 and 1 x 1.
    // The shift is capped at 31 because shifting a 32-bit value by 32 or more is undefined.
    const uint32_t want_width = std::max(width >> std::min<size_t>(i, 31), 1u);
    const uint32_t want_height = std::max(height >> std::min<size_t>(i, 31), 1u);
    if (level.width != want_width || level.height != want_height) {
      return "mip level " + std::to_string(i) + " is " + size_text(level.width, level.height) +
             " where the chain needs " + size_text(want_width, want_height);
    }
    const uint64_t want_bytes = mip_level_bytes(encoding, level.width, level.height);
    if (level.bytes.size() != want_bytes) {
      return "mip level " + std::to_string(i) + " of " + size_text(level.width, level.height) + " needs " +
             std::to_string(want_bytes) + " bytes, not " + std::to_string(level.bytes.size());
    }
  }
  return std::nullopt;
}

}  // namespace

uint64_t mip_level_bytes(uint8_t encoding, uint32_t width, uint32_t height) {
  if (is_block_encoding(encoding)) {
    // Rounds each side up to whole blocks: a 6 x 6 BC1 level takes 2 x 2 blocks of 8 bytes, 32 in
    // all. Widening before adding 3 keeps a width near the 32-bit limit from wrapping to 0.
    return (uint64_t(width) + 3) / 4 * ((uint64_t(height) + 3) / 4) * block_bytes(encoding);
  }
  return uint64_t(width) * height * 4;
}

uint64_t mip_chain_bytes(std::span<const MipLevel> levels) {
  uint64_t bytes = 0;
  for (const MipLevel& level : levels) bytes += level.bytes.size();
  return bytes;
}

Result<gpu::TextureView> create_albedo_texture(const gpu::Device& device, gpu::Queue& queue,
                                               std::span<const MipLevel> levels, bool srgb, uint8_t encoding) {
  if (auto fault = chain_fault(device, levels, encoding)) return fail(*fault);
  const bool blocks = is_block_encoding(encoding);
  gpu::TextureDescriptor descriptor;
  descriptor.label = "albedo";
  descriptor.size = {levels[0].width, levels[0].height, 1};
  descriptor.mip_level_count = uint32_t(levels.size());
  descriptor.format = encoding_format(encoding, srgb);
  descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  gpu::Texture texture;
  TAVORIN_TRY(texture, device.create_texture(descriptor));
  for (size_t i = 0; i < levels.size(); ++i) {
    const MipLevel& level = levels[i];
    // A BC level is written as the whole blocks that cover it, which is how the
    // graphics layer stores a level below 4 x 4 or not a multiple of 4.
    const uint32_t columns = blocks ? (level.width + 3) / 4 : level.width;
    const uint32_t rows = blocks ? (level.height + 3) / 4 : level.height;
    // The row length and row count are in blocks while the extent is in texels. A 6 x 6 BC3 level
    // has 2 columns and 2 rows, 32 bytes per row and an extent of 8 x 8.
    const uint32_t bytes_per_row = blocks ? columns * block_bytes(encoding) : columns * 4;
    const gpu::Extent3D extent =
        blocks ? gpu::Extent3D{columns * 4, rows * 4, 1} : gpu::Extent3D{level.width, level.height, 1};
    TAVORIN_CHECK(queue.write_texture({texture, uint32_t(i)}, level.bytes, {0, bytes_per_row, rows}, extent));
  }
  return texture.create_view();
}

Result<gpu::TextureView> create_overlay_texture(const gpu::Device& device, gpu::Queue& queue,
                                                std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                                gpu::TextureFormat format) {
  const uint64_t want = uint64_t(width) * height * 4;
  // Zero sides are tested separately because they make the wanted size 0, which an empty span
  // would match.
  if (width == 0 || height == 0 || pixels.size() != want) {
    return fail("an overlay texture of " + size_text(width, height) + " needs " + std::to_string(want) +
                " bytes, not " + std::to_string(pixels.size()));
  }
  gpu::TextureDescriptor descriptor;
  descriptor.label = "overlay";
  descriptor.size = {width, height, 1};
  descriptor.format = format;
  descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  gpu::Texture texture;
  TAVORIN_TRY(texture, device.create_texture(descriptor));
  TAVORIN_CHECK(queue.write_texture({texture}, pixels, {0, 4 * width, height}, {width, height, 1}));
  return texture.create_view();
}

Result<gpu::BindGroup> create_material_bind_group(const gpu::Device& device, const gpu::BindGroupLayout& layout,
                                                  const gpu::TextureView& albedo, const gpu::TextureView& normal,
                                                  const gpu::TextureView& emission_image,
                                                  const std::array<float, 3>& emission, const gpu::Sampler& sampler) {
  // The fourth float fills the uniform up to 16 bytes.
  const float values[4] = {emission[0], emission[1], emission[2], 0.0f};
  uint8_t bytes[sizeof values];
  std::memcpy(bytes, values, sizeof values);
  gpu::Buffer buffer;
  TAVORIN_TRY(buffer, device.create_buffer_init({"material emission", bytes, gpu::BufferUsage::Uniform}));
  // The slot numbers must agree with the layout passed in, and they do not follow the parameter
  // order: the sampler comes last but sits in slot 1. The three views share one type, so swapping
  // two of them would still compile.
  return device.create_bind_group({"albedo",
                                   layout,
                                   {gpu::BindGroupEntry::of(0, albedo), gpu::BindGroupEntry::of(1, sampler),
                                    gpu::BindGroupEntry::of(2, normal), gpu::BindGroupEntry::of(3, emission_image),
                                    gpu::BindGroupEntry::of(4, buffer)}});
}

}  // namespace tavorin::gpu_upload
