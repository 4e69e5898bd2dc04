/*
 * Turns the platform, reflection and distance-field blobs into checked data, and the first two
 * into one GPU bind group. A blob is inflated into a buffer of bounded size; the two packs are
 * then read field by field against fixed counts and edges, while the distance fields are raw bytes
 * checked by size alone. The upload half builds the cube and the flat textures first, because the
 * bind group refers to their views, and adds up the uploaded bytes as it goes. It relies on the
 * shapes the readers enforce.
 */
#include "lobby_backdrop/lobby_pad.hpp"

#include <cstring>
#include <optional>
#include <utility>

#include "gpu_upload/bindings.hpp"
#include "lobby_backdrop/lobby_blobs.hpp"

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
// Eight magic bytes, the four-byte vertex count and the colour block: 12 + 2144 = 2156 bytes.
constexpr size_t platform_header_bytes = 12 + lobby_platform_vertex_color_bytes;
// The two 1024 chains take up to 5,592,537 bytes each and the 32 chain 5,533, so the buffer is
// 11,192,763 bytes, below the 12,582,912 limit.
constexpr size_t platform_buffer_bytes =
    pack_buffer_bytes(lobby_platform_inflate_limit_bytes, platform_header_bytes, platform_textures);

// Reads in stored order: magic, vertex count, colours, then the three textures. The first field
// that fails ends the read with none, so no half-filled pack gets out.
std::optional<LobbyPlatformPack> read_platform_pack(std::span<const uint8_t> bytes) {
  PackCursor cursor(bytes);
  if (!read_magic(cursor, "TVZPAD01")) return std::nullopt;
  auto count = cursor.u32();
  if (!count || *count != lobby_platform_vertex_count) return std::nullopt;
  auto colors = cursor.take(lobby_platform_vertex_color_bytes);
  // The last of the 2144 bytes belongs to no vertex and must be zero.
  if (!colors || colors->back() != 0) return std::nullopt;
  LobbyPlatformPack pack;
  pack.vertex_colors.assign(colors->begin(), colors->end());
  // The pairs carry pointers into pack, so the move below fills its members. Their order is the
  // order in which the pack stores the textures.
  for (auto [texture, expected] : {std::pair{&pack.normal, platform_textures[0]},
                                   std::pair{&pack.surface, platform_textures[1]},
                                   std::pair{&pack.gradient, platform_textures[2]}}) {
    auto read = read_packed_texture(cursor, expected);
    if (!read) return std::nullopt;
    *texture = std::move(*read);
  }
  if (!cursor.at_end()) return std::nullopt;
  return pack;
}

// True when every 16-bit value is a finite half float: infinity and NaN have all
// five exponent bits set. Scans without stopping early so the loop vectorises.
bool all_finite_halves(std::span<const uint8_t> texels) {
  bool bad = false;
  // Bytes pair up low byte first. The i + 1 bound keeps the second read inside the span; the
  // caller's lengths are multiples of 48, so no odd byte is left unchecked.
  for (size_t i = 0; i + 1 < texels.size(); i += 2) {
    const uint16_t value = uint16_t(texels[i] | texels[i + 1] << 8);
    // 0x7BFF, the largest finite half (65504), passes; 0x7C00 and 0xFC00, the two infinities, fail
    // because the mask ignores the sign.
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
    const uint32_t expected_edge = 256u >> i;
    auto edge = cursor.u32();
    auto length = cursor.u32();
    // 48 is six faces of 8-byte texels: level 0 needs 3,145,728 bytes and level 8, with 1 x 1
    // faces, needs 48.
    if (!edge || !length || *edge != expected_edge ||
        uint64_t(*length) != uint64_t(expected_edge) * expected_edge * 48) {
      return std::nullopt;
    }
    auto texels = cursor.take(*length);
    // A NaN or infinite texel would spread to its neighbours under linear filtering, so a single
    // one rejects the pack.
    if (!texels || !all_finite_halves(*texels)) return std::nullopt;
    pack.mips.push_back(ReflectionLevel{expected_edge, std::vector<uint8_t>(texels->begin(), texels->end())});
  }
  if (!cursor.at_end()) return std::nullopt;
  return pack;
}

}  // namespace

Result<LobbyPlatformPack> decode_lobby_pad_from(std::span<const uint8_t> blob) {
  std::optional<LobbyPlatformPack> pack;
  // The inflated buffer lives only inside this branch. The reader has copied out what it keeps, so
  // the pack holds no view of it.
  if (auto inflated = inflate_zlib(blob, platform_buffer_bytes)) {
    pack = read_platform_pack(inflated->bytes());
  }
  if (!pack) return fail(platform_pack_invalid);
  return std::move(*pack);
}

Result<LobbyReflectionPack> decode_lobby_reflection_from(std::span<const uint8_t> blob) {
  std::optional<LobbyReflectionPack> pack;
  // A valid pack is 12 header bytes, nine 8-byte level headers and 4,194,288 texel bytes:
  // 4,194,372 in all, which fits the limit of 5,242,880.
  if (auto inflated = inflate_zlib(blob, lobby_reflection_inflate_limit_bytes)) {
    pack = read_reflection_pack(inflated->bytes());
  }
  if (!pack) return fail(reflection_pack_invalid);
  return std::move(*pack);
}

Result<std::vector<uint8_t>> decode_lobby_distance_fields_from(std::span<const uint8_t> blob) {
  // The limit is the one valid size, so the bytes are inflated straight into the
  // array that is handed on: a longer stream fails to fit, a shorter one is caught
  // by its size.
  std::vector<uint8_t> field(lobby_distance_field_bytes);
  auto size = inflate_zlib_into(blob, field);
  if (!size) return fail("The original lobby distance fields cannot be decoded.");
  // Reached by a stream that ends early, for instance after 2,097,151 bytes; one byte too many has
  // already failed as undecodable.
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

namespace {

// The reflection cube, "original filtered lobby sky": six RGBA16F faces of 256 x 256
// with nine levels, each level written whole (its faces one after another), seen
// through a cube view of every level.
Result<gpu::TextureView> create_reflection_cube(const gpu::Device& device, gpu::Queue& queue,
                                                const LobbyReflectionPack& reflection) {
  gpu::TextureDescriptor descriptor;
  descriptor.label = "original filtered lobby sky";
  descriptor.size = {256, 256, 6};
  descriptor.mip_level_count = lobby_reflection_levels;
  descriptor.format = gpu::TextureFormat::RGBA16Float;
  descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  descriptor.texture_binding_view_dimension = gpu::TextureViewDimension::Cube;
  gpu::Texture cube;
  TAVORIN_TRY(cube, device.create_texture(descriptor));
  for (uint32_t level = 0; level < reflection.mips.size(); ++level) {
    const ReflectionLevel& mip = reflection.mips[level];
    // Rows are edge x 8 bytes and a face is edge rows, so the six faces follow each other without
    // gaps: level 0 has 2048-byte rows and 524,288 bytes a face.
    TAVORIN_CHECK(queue.write_texture({cube, level}, mip.texels, {0, mip.edge * 8, mip.edge}, {mip.edge, mip.edge, 6}));
  }
  gpu::TextureViewDescriptor view;
  // The six layers must be seen as a cube here, because binding 10 of the layout declares that
  // dimension.
  view.dimension = gpu::TextureViewDimension::Cube;
  return cube.create_view(view);
}

}  // namespace

Result<LobbyPlatformResources> create_lobby_platform_resources(const gpu::Device& device, gpu::Queue& queue) {
  // The platform pack comes first, so its text is the one given when both are damaged. Both
  // decoded packs stay alive until the upload call returns.
  auto platform = decode_lobby_pad();
  if (!platform) return fail(platform.error());
  auto reflection = decode_lobby_reflection();
  if (!reflection) return fail(reflection.error());
  return create_lobby_platform_resources_from(device, queue, *platform, *reflection);
}

// Expects packs that keep the decoders' rules, since the cube is created with a fixed edge of 256
// and nine levels whatever the pack holds.
Result<LobbyPlatformResources> create_lobby_platform_resources_from(const gpu::Device& device,
                                                                    gpu::Queue& queue,
                                                                    const LobbyPlatformPack& platform,
                                                                    const LobbyReflectionPack& reflection) {
  using gpu::BindGroupEntry;
  using gpu::ShaderStage;
  using gpu_upload::texture_entry;
  LobbyPlatformResources pad;
  gpu::TextureView cube;
  TAVORIN_TRY(cube, create_reflection_cube(device, queue, reflection));
  for (const ReflectionLevel& mip : reflection.mips) pad.bytes += mip.texels.size();

  // The platform's textures are linear whatever their pack says.
  gpu::TextureView normal, surface, gradient;
  TAVORIN_TRY(normal, create_packed_texture(device, queue, platform.normal, false));
  TAVORIN_TRY(surface, create_packed_texture(device, queue, platform.surface, false));
  TAVORIN_TRY(gradient, create_packed_texture(device, queue, platform.gradient, false));
  pad.bytes += packed_texture_bytes(platform.normal) + packed_texture_bytes(platform.surface) +
               packed_texture_bytes(platform.gradient);

  // Numbering from 6 leaves 0 to 5 to the ground fog, which also sits in group 2. The colours are
  // visible to the vertex stage, the other five bindings to the fragment stage.
  TAVORIN_TRY(pad.layout,
              device.create_bind_group_layout(
                  {"original lobby platform",
                   {texture_entry(6, ShaderStage::Fragment), texture_entry(7, ShaderStage::Fragment),
                    texture_entry(8, ShaderStage::Fragment), gpu_upload::uniform_entry(9, ShaderStage::Vertex),
                    texture_entry(10, ShaderStage::Fragment, gpu::TextureSampleType::Float,
                                  gpu::TextureViewDimension::Cube),
                    gpu_upload::sampler_entry(11, ShaderStage::Fragment)}}));
  gpu::Buffer colors;
  // The 2144 bytes make 134 whole 16-byte units, the stride of a uniform array.
  TAVORIN_TRY(colors, device.create_buffer_init(
                          {"original platform vertex colors", platform.vertex_colors, gpu::BufferUsage::Uniform}));
  pad.bytes += platform.vertex_colors.size();
  gpu::Sampler sampler;
  TAVORIN_TRY(sampler, device.create_sampler(gpu_upload::linear_sampler("original lobby reflection sampler",
                                                                        gpu::AddressMode::ClampToEdge)));
  // These binding numbers and resource kinds must stay in step with the layout above.
  TAVORIN_TRY(pad.bind_group,
              device.create_bind_group({"original lobby platform",
                                        pad.layout,
                                        {BindGroupEntry::of(6, normal), BindGroupEntry::of(7, surface),
                                         BindGroupEntry::of(8, gradient), BindGroupEntry::of(9, colors),
                                         BindGroupEntry::of(10, cube), BindGroupEntry::of(11, sampler)}}));
  return pad;
}

}  // namespace tavorin::lobby
