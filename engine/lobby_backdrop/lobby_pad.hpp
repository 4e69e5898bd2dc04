#pragma once
// The character platform: its pack ("TVZPAD01"), the sky reflection it shows
// ("TVZREF01") and the distance fields over the lobby geometry around it.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "gpu/gpu.hpp"
#include "lobby_backdrop/lobby_pack.hpp"

namespace tavorin::lobby {

inline constexpr uint32_t lobby_platform_vertex_count = 2143;
// One value per vertex plus one zero byte, so the block fills whole 16-byte units.
inline constexpr size_t lobby_platform_vertex_color_bytes = 2144;

struct LobbyPlatformPack {
  std::vector<uint8_t> vertex_colors;  // 2144 bytes, read as pad_colors
  PackedTexture normal;                // 1024 x 1024, pad_normal
  PackedTexture surface;               // 1024 x 1024, pad_surface
  PackedTexture gradient;              // 32 x 32, pad_gradient
};

// One level of the reflection cube: six faces (+X, -X, +Y, -Y, +Z, -Z) of edge x
// edge RGBA16F texels, each face edge rows of edge x 8 bytes.
struct ReflectionLevel {
  uint32_t edge = 0;
  std::vector<uint8_t> texels;
};

struct LobbyReflectionPack {
  std::vector<ReflectionLevel> mips;  // nine levels, 256 down to 1
};

inline constexpr size_t lobby_platform_inflate_limit_bytes = 12'582'912;
inline constexpr size_t lobby_reflection_inflate_limit_bytes = 5'242'880;
inline constexpr uint32_t lobby_reflection_levels = 9;
inline constexpr size_t lobby_distance_field_bytes = 2'097'152;

// Decode the embedded blobs.
Result<LobbyPlatformPack> decode_lobby_pad();
Result<LobbyReflectionPack> decode_lobby_reflection();
// A 2048 x 1024 one-byte-per-texel atlas of the 128 slices of a 128^3 volume.
Result<std::vector<uint8_t>> decode_lobby_distance_fields();

// The same decoders over any bytes, for damaged data.
Result<LobbyPlatformPack> decode_lobby_pad_from(std::span<const uint8_t> blob);
Result<LobbyReflectionPack> decode_lobby_reflection_from(std::span<const uint8_t> blob);
Result<std::vector<uint8_t>> decode_lobby_distance_fields_from(std::span<const uint8_t> blob);

// The character platform on the GPU: the scene module's group 2 for the pad material
// ("original lobby platform", bindings 6 to 11), never changed afterwards.
struct LobbyPlatformResources {
  gpu::BindGroupLayout layout;
  gpu::BindGroup bind_group;
  uint64_t bytes = 0;  // the textures' levels, the reflection cube's and the 2144 colour bytes
};

// Decodes the embedded platform and reflection packs and builds the set; the decoded
// packs are freed before it returns. A damaged pack gives its decoder's text.
Result<LobbyPlatformResources> create_lobby_platform_resources(const gpu::Device& device, gpu::Queue& queue);

// The same from packs already decoded.
Result<LobbyPlatformResources> create_lobby_platform_resources_from(const gpu::Device& device,
                                                                    gpu::Queue& queue,
                                                                    const LobbyPlatformPack& platform,
                                                                    const LobbyReflectionPack& reflection);

}  // namespace tavorin::lobby
