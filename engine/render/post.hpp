#pragma once
// The post-processing chain's record: its render targets, the lobby distance-field
// texture and the state the lobby passes keep between frames. The chain's pipelines,
// layout, sampler, parameters and bind groups come with the frame renderer.

#include <array>
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::render {

// One "scene postprocessing" target and its view.
struct PostTarget {
  gpu::Texture texture;
  gpu::TextureView view;
};

struct PostChain {
  PostTarget scene_color;           // the main pass's colour (its resolve target when multisampling)
  PostTarget scene_distance;        // r32float: eye distance of the nearest lobby surface, 0 for none
  PostTarget scene_distance_depth;  // the depth buffer of the lobby geometry depth pass
  PostTarget bloom_a;               // quarter size
  PostTarget bloom_b;
  std::array<PostTarget, 2> exposure;  // 1 x 1 rgba8unorm, alternating history
  PostTarget fogged_scene;
  PostTarget far_blur;  // half size
  gpu::TextureView lobby_distance_field;  // "original lobby distance fields", 2048 x 1024 r8unorm
  uint32_t history_index = 0;             // which exposure target holds the previous lobby frame's
  gpu::TextureFormat scene_format = gpu::TextureFormat::Undefined;
  uint32_t width = 1;
  uint32_t height = 1;
  bool previous_in_lobby = false;
  bool shader_encodes_srgb = false;  // the surface format is not an sRGB one
};

inline constexpr uint32_t lobby_distance_field_width = 2048;
inline constexpr uint32_t lobby_distance_field_height = 1024;

// Whether a format stores sRGB-encoded colour.
bool is_srgb_format(gpu::TextureFormat format);

// A 2-D target of one level and one sample, sampled and rendered to; a side of 0
// becomes 1.
Result<PostTarget> create_post_target(const gpu::Device& device, uint32_t width, uint32_t height,
                                      gpu::TextureFormat format);

// The chain at the drawable size: its nine targets, then the lobby distance fields
// uploaded from the embedded blob. `frame_layout` is group 0 of the chain's pipelines.
// A distance-field blob that does not decode fails with "The bundled original lobby
// distance field must be valid: " and the decoder's text.
Result<PostChain> create_post_chain(const gpu::Device& device, gpu::Queue& queue,
                                    const gpu::BindGroupLayout& frame_layout, uint32_t width, uint32_t height,
                                    gpu::TextureFormat scene_format, gpu::TextureFormat surface_format);

// "original lobby distance fields": the 2048 x 1024 one-byte atlas as an r8unorm
// texture. The field must hold exactly 2048 x 1024 bytes.
Result<gpu::TextureView> create_distance_field_texture(const gpu::Device& device, gpu::Queue& queue,
                                                       std::span<const uint8_t> field);

// Makes the seven size-dependent targets again at the new size; the exposure targets,
// the history, the distance field and the formats stay.
Status resize_post_targets(const gpu::Device& device, PostChain& post, uint32_t width, uint32_t height);

}  // namespace tavorin::render
