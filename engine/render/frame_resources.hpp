#pragma once
// The resources of group 0: the "frame" buffer, layout and bind group with the
// samplers, placeholder textures, shadow map, landscape surfaces and lobby noise image
// it binds, and the sun shadow pipelines' own group over the frame buffer.

#include <array>
#include <cstdint>

#include "base/result.hpp"
#include "gpu/gpu.hpp"
#include "render/frame_uniform.hpp"

namespace tavorin::render {

// Group 0 and what it binds. The views are replaced by the overlay and terrain layer
// uploads, which then make the bind group again.
struct FrameResources {
  gpu::Buffer buffer;  // "frame", 272 bytes
  gpu::BindGroupLayout layout;
  gpu::BindGroup bind_group;
  gpu::Sampler overlay_sampler;
  gpu::Sampler ground_sampler;
  gpu::Sampler shadow_sampler;
  gpu::TextureView overlay_view;
  gpu::TextureView ground_view;                // terrain layer 0
  std::array<gpu::TextureView, 3> layer_views;  // cliff, grass normal, cliff normal (layers 1 to 3)
  gpu::TextureView paint_view;
  gpu::Texture surfaces_texture;
  gpu::TextureView surfaces_view;
  gpu::TextureView lobby_noise_view;
  gpu::TextureView shadow_view;
  // The shadow pipelines' group 0: the frame buffer alone, for the vertex stage.
  gpu::BindGroupLayout shadow_layout;
  gpu::BindGroup shadow_bind_group;

  std::array<uint64_t, 4> layer_bytes = {4, 4, 4, 4};
  uint64_t overlay_bytes = 4;
  uint64_t surfaces_bytes = 12;
  Vec4 ground = {0, 1200, 0, 0};
  Vec4 paint = {0, 0, 1, 0};  // strength 0: the landscape paint never shows
  Vec4 overlay_rect = {0, 0, 1, 0};
  // The last sun shadow matrix that could be made, kept for a sun that gives none.
  Mat4 shadow_view_proj = identity_matrix;
};

// The "frame" layout: the 13 bindings of group 0.
Result<gpu::BindGroupLayout> create_frame_layout(const gpu::Device& device);

// The "frame" buffer, layout, samplers, placeholder textures, shadow map, landscape
// surfaces, lobby noise image and bind group, in the order of the engine's start.
// `anisotropy` is the ground sampler's clamp. A lobby fog image that does not decode
// gives its decoder's text.
Result<FrameResources> create_frame_resources(const gpu::Device& device, gpu::Queue& queue, uint16_t anisotropy);

// The 13-entry "frame" bind group over the resources' current views.
Result<gpu::BindGroup> create_frame_bind_group(const gpu::Device& device, const FrameResources& frame);

// Replaces the "frame" bind group after a view changed; on failure the old one stays.
Status rebuild_frame_bind_group(const gpu::Device& device, FrameResources& frame);

// The "sun shadow frame" layout and its bind group over the frame buffer.
Status create_shadow_frame_group(const gpu::Device& device, FrameResources& frame);

}  // namespace tavorin::render
