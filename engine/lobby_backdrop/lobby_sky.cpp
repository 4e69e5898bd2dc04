/*
 * Decodes the sky pack into one horizon coordinate per vertex and five textures, then uploads them
 * as a single bind group. The inflated bytes are read strictly in stored order, and a field out of
 * range, a wrong texture shape or a leftover byte discards the whole pack. The upload walks the
 * textures in the same order, so a texture's place in the pack is also its binding number; the
 * sampler and the coordinate buffer take the two numbers after them.
 */
#include "lobby_backdrop/lobby_sky.hpp"

#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

#include "gpu_upload/bindings.hpp"
#include "lobby_backdrop/lobby_blobs.hpp"

namespace tavorin::lobby {

namespace {

constexpr const char* sky_pack_invalid = "The original lobby sky assets are invalid.";

// Storm, stars, noise, galaxy and tiling.
constexpr ExpectedTexture sky_textures[] = {
    {256, 0, std::nullopt}, {2048, 0, std::nullopt}, {32, 0, std::nullopt},
    {512, 1, std::nullopt}, {512, 1, std::nullopt},
};
// Twelve bytes of magic and count, then one four-byte float per vertex.
constexpr size_t sky_header_bytes = 12 + 4 * lobby_sky_vertex_count;
// About 26 MB, under the 32 MiB limit: see pack_buffer_bytes.
constexpr size_t sky_buffer_bytes = pack_buffer_bytes(lobby_sky_inflate_limit_bytes, sky_header_bytes, sky_textures);

std::optional<LobbySkyPack> read_sky_pack(std::span<const uint8_t> bytes) {
  PackCursor cursor(bytes);
  if (!read_magic(cursor, "TVZSKY01")) return std::nullopt;
  auto count = cursor.u32();
  if (!count || *count != lobby_sky_vertex_count) return std::nullopt;
  LobbySkyPack pack;
  pack.horizon_coordinates.reserve(lobby_sky_vertex_count);
  for (uint32_t i = 0; i < lobby_sky_vertex_count; ++i) {
    auto value = cursor.f32();
    // Written so that NaN fails too; negative zero passes as zero.
    if (!value || !std::isfinite(*value) || !(*value >= 0.0f && *value <= 1.0f)) return std::nullopt;
    pack.horizon_coordinates.push_back(*value);
  }
  // This order is shared by the pack, the sky_textures table and bindings 0 to 4 of the upload;
  // changing one means changing them all.
  PackedTexture* textures[] = {&pack.storm, &pack.stars, &pack.noise, &pack.galaxy, &pack.tiling};
  for (size_t i = 0; i < std::size(textures); ++i) {
    // The table also pins the flag byte: galaxy and tiling must carry 1 and come out as sRGB, the
    // first three must carry 0 and stay linear.
    auto texture = read_packed_texture(cursor, sky_textures[i]);
    if (!texture) return std::nullopt;
    *textures[i] = std::move(*texture);
  }
  if (!cursor.at_end()) return std::nullopt;
  return pack;
}

}  // namespace

Result<LobbySkyPack> decode_lobby_sky_from(std::span<const uint8_t> blob) {
  std::optional<LobbySkyPack> pack;
  // Output longer than the largest valid pack fails here, before a single field is read.
  if (auto inflated = inflate_zlib(blob, sky_buffer_bytes)) {
    pack = read_sky_pack(inflated->bytes());
  }
  if (!pack) return fail(sky_pack_invalid);
  return std::move(*pack);
}

Result<LobbySkyPack> decode_lobby_sky() { return decode_lobby_sky_from(embedded_lobby_blobs().sky_pack); }

Result<LobbySkyResources> create_lobby_sky_resources(const gpu::Device& device, gpu::Queue& queue) {
  auto pack = decode_lobby_sky();
  if (!pack) return fail(pack.error());
  return create_lobby_sky_resources_from(device, queue, *pack);
}

Result<LobbySkyResources> create_lobby_sky_resources_from(const gpu::Device& device, gpu::Queue& queue,
                                                          const LobbySkyPack& pack) {
  using gpu::BindGroupEntry;
  using gpu::ShaderStage;
  LobbySkyResources sky;
  const PackedTexture* textures[] = {&pack.storm, &pack.stars, &pack.noise, &pack.galaxy, &pack.tiling};
  std::vector<BindGroupEntry> entries;
  for (size_t i = 0; i < std::size(textures); ++i) {
    gpu::TextureView view;
    TAVORIN_TRY(view, create_packed_texture(device, queue, *textures[i], textures[i]->srgb));
    // The loop index becomes the binding number, and the layout entries below count the same way.
    entries.push_back(BindGroupEntry::of(uint32_t(i), view));
    sky.bytes += packed_texture_bytes(*textures[i]);
  }

  std::vector<gpu::BindGroupLayoutEntry> layout_entries;
  for (uint32_t i = 0; i < std::size(textures); ++i) layout_entries.push_back(gpu_upload::texture_entry(i, ShaderStage::Fragment));
  layout_entries.push_back(gpu_upload::sampler_entry(5, ShaderStage::Fragment));
  layout_entries.push_back(gpu_upload::uniform_entry(6, ShaderStage::Vertex));
  TAVORIN_TRY(sky.layout, device.create_bind_group_layout({"original lobby sky", std::move(layout_entries)}));

  gpu::Sampler sampler;
  // Repeat makes coordinates outside 0 to 1 wrap round, where clamping would smear the edge
  // texels.
  TAVORIN_TRY(sampler, device.create_sampler(gpu_upload::linear_sampler("original sky sampler", gpu::AddressMode::Repeat)));
  entries.push_back(BindGroupEntry::of(5, sampler));

  // The coordinates as little-endian f32, one per sky vertex, read as vec4 rows.
  std::vector<uint8_t> coordinates(pack.horizon_coordinates.size() * 4);
  // The copy keeps the host's byte order, so the little-endian layout holds on a little-endian
  // host.
  std::memcpy(coordinates.data(), pack.horizon_coordinates.data(), coordinates.size());
  gpu::Buffer buffer;
  // Four coordinates share a row: coordinate 5 is the second component of row 1.
  TAVORIN_TRY(buffer,
              device.create_buffer_init({"original sky horizon coordinates", coordinates, gpu::BufferUsage::Uniform}));
  sky.bytes += coordinates.size();
  entries.push_back(BindGroupEntry::of(6, buffer));

  // The entries are moved away here, so this must stay their last use.
  TAVORIN_TRY(sky.bind_group, device.create_bind_group({"original lobby sky", sky.layout, std::move(entries)}));
  return sky;
}

}  // namespace tavorin::lobby
