/*
 * Takes a compressed blob to GPU textures in three stages: a libdeflate inflate with a hard output
 * limit, a cursor that hands out bounds-checked fields, and an upload of the mip chains read
 * through it. Parsing shares one state, the cursor's position, so fields must be read in the order
 * the pack stores them. Damage comes back as an empty optional, which the pack decoders turn into
 * their own error text. Spans from the cursor point into the inflated buffer, while a finished
 * texture owns copies of its pixels.
 */
#include "lobby_backdrop/lobby_pack.hpp"

#include <bit>
#include <cstring>
#include <new>

#include <libdeflate.h>

#include "gpu_upload/textures.hpp"

namespace tavorin::lobby {

std::optional<size_t> inflate_zlib_into(std::span<const uint8_t> blob, std::span<uint8_t> out) {
  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) throw std::bad_alloc();
  size_t in_used = 0;
  size_t out_size = 0;
  // The ex call reports how much input was used, which the trailing-byte check needs. Asking for
  // the output size also lets a stream shorter than the buffer succeed; without it libdeflate
  // demands that the buffer be filled exactly.
  auto result = libdeflate_zlib_decompress_ex(decompressor.get(), blob.data(), blob.size(),
                                              out.data(), out.size(), &in_used, &out_size);
  // Bytes after the end of the stream are damage too: a blob is used to its end.
  if (result != LIBDEFLATE_SUCCESS || in_used != blob.size()) return std::nullopt;
  return out_size;
}

std::optional<Inflated> inflate_zlib(std::span<const uint8_t> blob, size_t limit) {
  // Left uninitialised: the inflate writes what is kept, and zeroing tens of
  // megabytes first would cost a good part of the inflate itself.
  Inflated out;
  // A limit of 0 still allocates one byte, but the span passed on keeps length 0, so any output
  // fails.
  out.data.reset(new uint8_t[limit == 0 ? 1 : limit]);
  auto size = inflate_zlib_into(blob, {out.data.get(), limit});
  if (!size) return std::nullopt;
  out.size = *size;
  return out;
}

std::optional<uint8_t> PackCursor::u8() {
  auto field = take(1);
  if (!field) return std::nullopt;
  return (*field)[0];
}

std::optional<uint32_t> PackCursor::u32() {
  auto field = take(4);
  if (!field) return std::nullopt;
  const auto& b = *field;
  // The bytes 00 04 00 00 give 0x0400, or 1024, whatever the host's byte order.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::optional<float> PackCursor::f32() {
  auto bits = u32();
  if (!bits) return std::nullopt;
  return std::bit_cast<float>(*bits);
}

std::optional<std::span<const uint8_t>> PackCursor::take(size_t count) {
  // Compared with what is left, not as pos_ + count, which could wrap for a huge count.
  if (count > left()) return std::nullopt;
  auto field = bytes_.subspan(pos_, count);
  pos_ += count;
  return field;
}

bool PackCursor::expect(std::span<const uint8_t> magic) {
  auto field = take(magic.size());
  return field && std::memcmp(field->data(), magic.data(), magic.size()) == 0;
}

bool read_magic(PackCursor& cursor, const char (&magic)[9]) {
  return cursor.expect({reinterpret_cast<const uint8_t*>(magic), 8});
}

std::optional<PackedTexture> read_packed_texture(PackCursor& cursor, const ExpectedTexture& expected) {
  PackedTexture texture;
  if (expected.flag) {
    auto flag = cursor.u8();
    if (!flag || *flag != *expected.flag) return std::nullopt;
    texture.srgb = (*flag & 1) != 0;
  }
  auto count = cursor.u8();
  // A chain runs from the full edge down to 1 x 1 at most: log2(edge) + 1 levels.
  const uint32_t most_levels = static_cast<uint32_t>(std::bit_width(expected.edge));
  // An edge of 1024 allows 11 levels and 32 allows 6. Refusing zero is what lets back() be called
  // below.
  if (!count || *count == 0 || *count > most_levels) return std::nullopt;
  texture.mips.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    const uint32_t edge = expected.edge >> i;
    auto width = cursor.u32();
    auto height = cursor.u32();
    auto length = cursor.u32();
    if (!width || !height || !length) return std::nullopt;
    // The product is taken in 64 bits, since an edge of 32768 would already wrap 32 bits to 0. For
    // edge 32, level 2 must be 8 x 8 with 256 bytes.
    if (*width != edge || *height != edge || uint64_t(*length) != uint64_t(edge) * edge * 4) {
      return std::nullopt;
    }
    auto bytes = cursor.take(*length);
    if (!bytes) return std::nullopt;
    texture.mips.push_back(MipLevel{edge, edge, std::vector<uint8_t>(bytes->begin(), bytes->end())});
  }
  if (expected.smallest_edge_at_most && texture.mips.back().width > *expected.smallest_edge_at_most) {
    return std::nullopt;
  }
  return texture;
}

Result<gpu::TextureView> create_packed_texture(const gpu::Device& device, gpu::Queue& queue,
                                               const PackedTexture& texture, bool srgb) {
  return gpu_upload::create_albedo_texture(device, queue, texture.mips, srgb, gpu_upload::encoding_rgba8);
}

uint64_t packed_texture_bytes(const PackedTexture& texture) { return gpu_upload::mip_chain_bytes(texture.mips); }

}  // namespace tavorin::lobby
