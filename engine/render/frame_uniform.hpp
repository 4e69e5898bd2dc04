#pragma once
// The per-frame uniform `Frame` that all three shader modules read at group 0 binding
// 0, the camera matrix it carries, and the resources of group 0: the "frame" layout
// and bind group with the samplers, placeholder textures and shadow map it binds.

#include <array>
#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::render {

struct Renderer;

using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
using Mat4 = std::array<float, 16>;  // column-major, as WGSL's mat4x4 is stored

inline constexpr Mat4 identity_matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

inline float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// 272 bytes of 32-bit floats, every member 16-byte aligned, so nothing pads.
struct Frame {
  Mat4 view_proj;
  Vec4 eye;           // camera position; w the lobby helper slots shown
  Vec4 sun;           // unit vector towards the sun; w the animation time in seconds
  Vec4 params;        // sea level, fog distance scale, lobby night factor, encode sRGB
  Vec4 overlay;       // minimap origin x, y, size, on
  Vec4 storm;         // centre x, y, radius, on
  Vec4 ground;        // grass strength, detail tile size, cliff strength, relief bits
  Mat4 shadow_view_proj;
  Vec4 shadow_params; // on, shadow texel size, drawable width, height
  Vec4 paint;         // landscape paint origin x, y, size, strength
  Vec4 lobby_lights;  // highlighted lobby helper, -1 for none
};
static_assert(sizeof(Frame) == 272);

inline constexpr uint64_t frame_uniform_bytes = sizeof(Frame);

// The sun outside the lobby and in it, before normalisation.
inline constexpr Vec3 match_sun = {0.35f, 0.25f, 0.9f};
inline constexpr Vec3 lobby_sun = {0.18995488f, -0.9612748f, 0.19966947f};

// World to clip space of a camera at `eye` (yaw and pitch in degrees, vertical field
// of view in degrees, near distance) for a drawable of width x height: reversed depth
// with the far plane at infinity, so depth is near / distance along the view axis. An
// aspect ratio not above 0.001 counts as 0.001.
Mat4 view_proj(const Vec3& eye, float yaw, float pitch, float fov, float near_distance, uint32_t width,
               uint32_t height);
// The same for an aspect ratio (width over height).
Mat4 view_proj(const Vec3& eye, float yaw, float pitch, float fov, float near_distance, float aspect);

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

// The lobby's night look (its sun, lighting, depth pass and post chain): the lobby is
// shown, and neither its backdrop alone nor the locker preview.
bool lobby_night(const Renderer& renderer);

// The locker preview's viewport in pixels of the surface: x, y, width, height.
std::array<float, 4> preview_viewport_pixels(const Renderer& renderer);

// What the frame driver writes this frame, from the renderer's fields;
// `clock_seconds` is the engine clock, the animation time outside the lobby. Keeps
// the sun shadow matrix when the camera or sun gives none.
Frame frame_uniform(Renderer& renderer, double clock_seconds);

// The record's bytes, as the queue writes them.
std::span<const uint8_t> frame_bytes(const Frame& frame);

// One 272-byte queue write of this frame's uniform.
Status write_frame_uniform(Renderer& renderer);

}  // namespace tavorin::render
