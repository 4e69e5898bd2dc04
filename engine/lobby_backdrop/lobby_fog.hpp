#pragma once
// The lobby's ground fog pack ("TVZFOG01") and the volumetric fog noise image.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "gpu/gpu.hpp"
#include "lobby_backdrop/lobby_pack.hpp"

namespace tavorin::lobby {

struct LobbyFogPack {
  PackedTexture flow;        // 32 x 32, bound as fog_flow
  PackedTexture distortion;  // 1024 x 1024, fog_distortion
  PackedTexture cloud;       // 1024 x 1024, fog_cloud
};

// A 1024 x 1024 RGBA8 atlas of 16 x 16 tiles of 64 x 64 texels, bound as lobby_noise.
struct LobbyFogTexture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

inline constexpr size_t lobby_fog_inflate_limit_bytes = 12'582'912;
inline constexpr size_t lobby_fog_texture_edge = 1024;
inline constexpr size_t lobby_fog_texture_bytes = 4'194'304;

// Decode the embedded blobs.
Result<LobbyFogPack> decode_lobby_fog();
Result<LobbyFogTexture> decode_lobby_fog_texture();

// The same decoders over any bytes, for damaged data.
Result<LobbyFogPack> decode_lobby_fog_from(std::span<const uint8_t> blob);
Result<LobbyFogTexture> decode_lobby_fog_texture_from(std::span<const uint8_t> png);

// The ground fog on the GPU: the scene module's group 2 for the fog and candle-glow
// materials ("original ground fog", bindings 0 to 5). The views and samplers are kept
// so the bind group can be made again over a new scene-depth view after a resize.
struct LobbyFogResources {
  gpu::TextureView flow;        // 32 x 32, linear
  gpu::TextureView distortion;  // 1024 x 1024, sRGB
  gpu::TextureView cloud;       // 1024 x 1024, sRGB
  gpu::BindGroupLayout layout;
  gpu::BindGroup bind_group;
  gpu::Sampler wrap_sampler;   // fog_wrap: repeats across u and v
  gpu::Sampler clamp_sampler;  // fog_clamp
  uint64_t bytes = 0;          // the pixel bytes of every uploaded level
};

// Decodes the embedded fog pack and builds the set, binding `scene_depth` (the post
// chain's scene-distance target) at binding 3; the decoded pack is freed before it
// returns. A damaged pack gives its decoder's text.
Result<LobbyFogResources> create_lobby_fog_resources(const gpu::Device& device, gpu::Queue& queue,
                                                     const gpu::TextureView& scene_depth);

// The same from a pack already decoded.
Result<LobbyFogResources> create_lobby_fog_resources_from(const gpu::Device& device, gpu::Queue& queue,
                                                          const gpu::TextureView& scene_depth,
                                                          const LobbyFogPack& pack);

// The "original ground fog" bind group of the set's textures and samplers over
// `scene_depth`.
Result<gpu::BindGroup> create_lobby_fog_bind_group(const gpu::Device& device, const LobbyFogResources& fog,
                                                   const gpu::TextureView& scene_depth);

}  // namespace tavorin::lobby
