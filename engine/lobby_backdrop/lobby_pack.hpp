#pragma once
// What the lobby's embedded packs share: the zlib inflate with an output limit,
// the bounded cursor over the inflated bytes and the packed texture with its mip
// chain. The pack decoders (lobby_fog, lobby_pad, lobby_sky) build on these.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/mip_level.hpp"
#include "base/result.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::lobby {

// One square RGBA8 texture with its levels; each level's bytes are rows of width x 4.
struct PackedTexture {
  std::vector<MipLevel> mips;  // largest first
  bool srgb = false;           // selects the sRGB-encoded RGBA8 format
};

// A zlib stream inflated into a buffer of at most `limit` bytes.
struct Inflated {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  std::span<const uint8_t> bytes() const { return {data.get(), size}; }
};

// Inflates `blob` in one call. None when the stream is damaged or truncated, when
// its output would pass `limit`, or when bytes follow the end of the stream.
std::optional<Inflated> inflate_zlib(std::span<const uint8_t> blob, size_t limit);

// The same into a caller's buffer, whose size is the limit; gives the inflated size.
std::optional<size_t> inflate_zlib_into(std::span<const uint8_t> blob, std::span<uint8_t> out);

// Reads little-endian fields from inflated bytes; every read checks first that the
// whole field lies inside them. A failed read consumes nothing.
class PackCursor {
 public:
  explicit PackCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::optional<uint8_t> u8();
  std::optional<uint32_t> u32();
  std::optional<float> f32();
  // The next `count` bytes, or none when fewer are left.
  std::optional<std::span<const uint8_t>> take(size_t count);
  // Whether the next bytes are exactly `magic`; consumes them when they are.
  bool expect(std::span<const uint8_t> magic);

  size_t left() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// What a pack's table says about one of its textures.
struct ExpectedTexture {
  uint32_t edge = 0;
  std::optional<uint8_t> flag;  // none for packs without flag bytes
  // When set, the smallest stored level must be at most this many texels wide.
  std::optional<uint32_t> smallest_edge_at_most;
};

// The most bytes one packed texture can take: its flag, its count and the full
// chain down to 1 x 1.
constexpr size_t largest_packed_texture_bytes(const ExpectedTexture& expected) {
  size_t bytes = (expected.flag ? 1 : 0) + 1;
  for (uint32_t edge = expected.edge; edge > 0; edge >>= 1) bytes += 12 + size_t(edge) * edge * 4;
  return bytes;
}

// How large an inflate buffer a pack needs: its limit, or less when no valid pack
// can be that long. Output past the buffer fails just as output past the limit
// would, and a smaller buffer keeps the memory allocator able to reuse it.
template <size_t N>
constexpr size_t pack_buffer_bytes(size_t limit, size_t header_bytes, const ExpectedTexture (&textures)[N]) {
  size_t largest = header_bytes;
  for (const auto& texture : textures) largest += largest_packed_texture_bytes(texture);
  return largest < limit ? largest : limit;
}

// Reads one packed texture (flag, mip count, then each level) and copies each
// level's pixels into its own array. None when any field breaks the rules.
std::optional<PackedTexture> read_packed_texture(PackCursor& cursor, const ExpectedTexture& expected);

// Reads an eight-byte magic; the bytes must spell it exactly.
bool read_magic(PackCursor& cursor, const char (&magic)[9]);

// The packed texture on the GPU: an RGBA8 "albedo" texture of every stored level
// (a partial chain stays partial), sRGB or linear as asked, and its view.
Result<gpu::TextureView> create_packed_texture(const gpu::Device& device, gpu::Queue& queue,
                                               const PackedTexture& texture, bool srgb);

// The pixel bytes of all its stored levels.
uint64_t packed_texture_bytes(const PackedTexture& texture);

}  // namespace tavorin::lobby
