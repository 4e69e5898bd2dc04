/*
 * Copies a texture's first mip level into a temporary buffer, waits for the mapping, and strips
 * the row padding the copy needed. Each step depends on the one before, and a failed one returns
 * its error at once.
 */
#include "gpu/readback.hpp"

#include <algorithm>
#include <span>

#include "gpu/format.hpp"

namespace tavorin::gpu {

Result<std::vector<uint8_t>> read_texture(const Device& device, Queue& queue, const Texture& texture) {
  const FormatInfo& info = format_info(texture.format());
  if (info.compressed || info.depth || info.block_bytes == 0 || texture.sample_count() != 1) {
    return fail("the texture \"" + texture.label() + "\" cannot be read back: only single-sample colour textures can");
  }
  const uint32_t width = texture.width(), height = texture.height();
  const uint64_t row_bytes = uint64_t(width) * info.block_bytes;
  // Copies into buffers go in rows of whole 256-byte steps.
  const uint32_t pitch = uint32_t((row_bytes + 255) / 256 * 256);
  const uint64_t bytes = uint64_t(pitch) * height;
  Buffer buffer;
  TAVORIN_TRY(buffer, device.create_buffer({texture.label() + " readback", bytes, BufferUsage::MapRead | BufferUsage::CopyDst}));
  CommandEncoder encoder;
  TAVORIN_TRY(encoder, device.create_command_encoder({texture.label() + " readback"}));
  TAVORIN_CHECK(encoder.copy_texture_to_buffer({texture}, {{0, pitch, height}, buffer}, {width, height, 1}));
  CommandBuffer commands;
  TAVORIN_TRY(commands, encoder.finish());
  TAVORIN_CHECK(queue.submit(std::span(&commands, 1)));
  // The copy must be submitted before this wait, or the mapped bytes would not hold the texels.
  TAVORIN_CHECK(buffer.map_async(MapMode::Read, 0, bytes).wait());
  std::span<const uint8_t> rows;
  TAVORIN_TRY(rows, buffer.get_const_mapped_range(0, bytes));
  std::vector<uint8_t> texels;
  texels.reserve(size_t(row_bytes * height));
  for (uint32_t y = 0; y < height; ++y) {
    // With 100 texels of 4 bytes, the pitch is 512: row 2 starts at byte 1024, and 400 bytes of it
    // are kept.
    auto row = rows.begin() + ptrdiff_t(uint64_t(y) * pitch);
    texels.insert(texels.end(), row, row + ptrdiff_t(row_bytes));
  }
  // The span points into the mapping, so unmapping comes after the last row is copied out.
  buffer.unmap();
  return texels;
}

}  // namespace tavorin::gpu
