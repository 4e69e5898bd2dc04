/*
 * Turns three compressed lobby blobs into checked data: the platform pack, the reflection pack and
 * the raw distance field bytes. Each decoder inflates its blob under a size bound, and the two
 * packs are then read front to back through a cursor that must end exactly at the last byte. The
 * readers answer with an empty optional on any mismatch, and the decoders turn that into one fixed
 * error text per pack. The functions without arguments feed the embedded blobs to the same
 * decoders that accept arbitrary bytes.
 */
#include "lobby/lobby_pad.hpp"

#include <cstring>
#include <optional>
#include <utility>

#include "lobby/lobby_blobs.hpp"

namespace tavorin::lobby {

namespace {

constexpr const char* platform_pack_invalid = "The original lobby platform assets are invalid.";
constexpr const char* reflection_pack_invalid = "The original lobby reflection assets are invalid.";

// Normal, surface and gradient; the platform pack has no flag bytes.
constexpr ExpectedTexture platform_textures[] = {
    {1024, std::nullopt, std::nullopt},
    {1024, std::nullopt, std::nullopt},
    {32, std::nullopt, std::nullopt},
};
// The 12 bytes are the 8-character magic and the 32-bit vertex count; the vertex colours follow
// them.
constexpr size_t platform_header_bytes = 12 + lobby_platform_vertex_color_bytes;
constexpr size_t platform_buffer_bytes =
    pack_buffer_bytes(lobby_platform_inflate_limit_bytes, platform_header_bytes, platform_textures);

// The fields have no offsets, so they must be read in stored order: magic, count, colours, then
// the three textures.
std::optional<LobbyPlatformPack> read_platform_pack(std::span<const uint8_t> bytes) {
  PackCursor cursor(bytes);
  if (!read_magic(cursor, "TVZPAD01")) return std::nullopt;
  auto count = cursor.u32();
  if (!count || *count != lobby_platform_vertex_count) return std::nullopt;
  auto colors = cursor.take(lobby_platform_vertex_color_bytes);
  // The final colour byte must be zero, otherwise the whole pack is refused.
  if (!colors || colors->back() != 0) return std::nullopt;
  LobbyPlatformPack pack;
  pack.vertex_colors.assign(colors->begin(), colors->end());
  // The sequence here is the order in the stream, and each texture is paired with its own expected
  // shape. Reordering the pairs would read one texture's bytes as another's.
  for (auto [texture, expected] : {std::pair{&pack.normal, platform_textures[0]},
                                   std::pair{&pack.surface, platform_textures[1]},
                                   std::pair{&pack.gradient, platform_textures[2]}}) {
    auto read = read_packed_texture(cursor, expected);
    if (!read) return std::nullopt;
    *texture = std::move(*read);
  }
  // Left-over bytes make the pack invalid, even when every field before them was good.
  if (!cursor.at_end()) return std::nullopt;
  return pack;
}

// True when every 16-bit value is a finite half float: infinity and NaN have all
// five exponent bits set. Scans without stopping early so the loop vectorises.
bool all_finite_halves(std::span<const uint8_t> texels) {
  bool bad = false;
  for (size_t i = 0; i + 1 < texels.size(); i += 2) {
    // The low byte comes first. Bytes 00 7C give 0x7C00, which is infinity and is refused; FF 7B
    // gives 0x7BFF, the largest finite half, and passes.
    const uint16_t value = uint16_t(texels[i] | texels[i + 1] << 8);
    bad |= (value & 0x7C00) == 0x7C00;
  }
  return !bad;
}

std::optional<LobbyReflectionPack> read_reflection_pack(std::span<const uint8_t> bytes) {
  PackCursor cursor(bytes);
  if (!read_magic(cursor, "TVZREF01")) return std::nullopt;
  auto count = cursor.u32();
  if (!count || *count != lobby_reflection_levels) return std::nullopt;
  LobbyReflectionPack pack;
  pack.mips.reserve(lobby_reflection_levels);
  for (uint32_t i = 0; i < lobby_reflection_levels; ++i) {
    // Each level halves the edge: 256, 128, 64 and so on.
    const uint32_t expected_edge = 256u >> i;
    auto edge = cursor.u32();
    auto length = cursor.u32();
    // Edge and length must both match before any texels are taken. Level 0 needs 256 * 256 * 48 =
    // 3145728 bytes and level 1 needs 786432. The product is formed in 64 bits.
    if (!edge || !length || *edge != expected_edge ||
        uint64_t(*length) != uint64_t(expected_edge) * expected_edge * 48) {
      return std::nullopt;
    }
    auto texels = cursor.take(*length);
    if (!texels || !all_finite_halves(*texels)) return std::nullopt;
    // The texels are copied because the cursor only views the inflated buffer, which is gone once
    // the decoder leaves its `if` block.
    pack.mips.push_back(ReflectionLevel{expected_edge, std::vector<uint8_t>(texels->begin(), texels->end())});
  }
  if (!cursor.at_end()) return std::nullopt;
  return pack;
}

}  // namespace

// A failed inflation and a failed read both leave `pack` empty, so the caller gets the same text
// for either.
Result<LobbyPlatformPack> decode_lobby_pad_from(std::span<const uint8_t> blob) {
  std::optional<LobbyPlatformPack> pack;
  if (auto inflated = inflate_zlib(blob, platform_buffer_bytes)) {
    pack = read_platform_pack(inflated->bytes());
  }
  if (!pack) return fail(platform_pack_invalid);
  return std::move(*pack);
}

Result<LobbyReflectionPack> decode_lobby_reflection_from(std::span<const uint8_t> blob) {
  std::optional<LobbyReflectionPack> pack;
  if (auto inflated = inflate_zlib(blob, lobby_reflection_inflate_limit_bytes)) {
    pack = read_reflection_pack(inflated->bytes());
  }
  if (!pack) return fail(reflection_pack_invalid);
  return std::move(*pack);
}

// Unlike the packs, this stream has no magic or count to check, so its length is the only test.
// Failed inflation and a wrong length have separate texts.
Result<std::vector<uint8_t>> decode_lobby_distance_fields_from(std::span<const uint8_t> blob) {
  // The limit is the one valid size, so the bytes are inflated straight into the
  // array that is handed on: a longer stream fails to fit, a shorter one is caught
  // by its size.
  std::vector<uint8_t> field(lobby_distance_field_bytes);
  auto size = inflate_zlib_into(blob, field);
  if (!size) return fail("The original lobby distance fields cannot be decoded.");
  if (*size != lobby_distance_field_bytes) {
    return fail("The original lobby distance fields have invalid dimensions.");
  }
  return field;
}

Result<LobbyPlatformPack> decode_lobby_pad() { return decode_lobby_pad_from(embedded_lobby_blobs().platform_pack); }

Result<LobbyReflectionPack> decode_lobby_reflection() {
  return decode_lobby_reflection_from(embedded_lobby_blobs().reflection_pack);
}

Result<std::vector<uint8_t>> decode_lobby_distance_fields() {
  return decode_lobby_distance_fields_from(embedded_lobby_blobs().distance_fields);
}

}  // namespace tavorin::lobby
