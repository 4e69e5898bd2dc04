#include "render/frame_uniform.hpp"

#include <cmath>
#include <cstring>

#include "common/clock.hpp"
#include "gpu_upload/bindings.hpp"
#include "gpu_upload/textures.hpp"
#include "lobby/lobby_fog.hpp"
#include "render/builtin_meshes.hpp"
#include "render/renderer.hpp"
#include "render/targets.hpp"

namespace tavorin::render {

namespace {

Result<gpu::TextureView> placeholder(const gpu::Device& device, gpu::Queue& queue,
                                     std::array<uint8_t, 4> texel, gpu::TextureFormat format) {
  return gpu_upload::create_overlay_texture(device, queue, texel, 1, 1, format);
}

}  // namespace

Result<gpu::BindGroupLayout> create_frame_layout(const gpu::Device& device) {
  using gpu::ShaderStage;
  using gpu_upload::sampler_entry;
  using gpu_upload::texture_entry;
  const ShaderStage fragment = ShaderStage::Fragment;
  return device.create_bind_group_layout(
      {"frame",
       {gpu_upload::uniform_entry(0, ShaderStage::Vertex | ShaderStage::Fragment),
        texture_entry(1, fragment), sampler_entry(2, fragment), texture_entry(3, fragment),
        sampler_entry(4, fragment), texture_entry(5, fragment), texture_entry(6, fragment),
        texture_entry(7, fragment), texture_entry(8, fragment, gpu::TextureSampleType::Depth),
        sampler_entry(9, fragment, gpu::SamplerBindingType::Comparison), texture_entry(10, fragment),
        texture_entry(11, fragment, gpu::TextureSampleType::Float, gpu::TextureViewDimension::e2DArray),
        texture_entry(12, fragment)}});
}

Mat4 view_proj(const Vec3& eye, float yaw, float pitch, float fov, float near_distance, uint32_t width,
               uint32_t height) {
  const float degrees = 0.017453292f;
  const float y = yaw * degrees;
  const float p = pitch * degrees;
  const Vec3 f = {std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), std::sin(p)};
  const Vec3 r = {-std::sin(y), std::cos(y), 0};
  const Vec3 u = {-std::sin(p) * std::cos(y), -std::sin(p) * std::sin(y), std::cos(p)};
  const float t = 1.0f / std::tan(fov * degrees / 2);
  float aspect = float(width) / float(height);
  if (!(aspect > 0.001f)) aspect = 0.001f;
  const float s = t / aspect;
  return {s * r[0], t * u[0], 0, f[0],  //
          s * r[1], t * u[1], 0, f[1],  //
          s * r[2], t * u[2], 0, f[2],  //
          -s * dot(r, eye), -t * dot(u, eye), near_distance, -dot(f, eye)};
}

Result<FrameResources> create_frame_resources(const gpu::Device& device, gpu::Queue& queue, uint16_t anisotropy) {
  using gpu::AddressMode;
  using gpu::TextureFormat;
  FrameResources frame;
  TAVORIN_TRY(frame.buffer, device.create_buffer({"frame", frame_uniform_bytes,
                                                  gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst}));
  TAVORIN_TRY(frame.layout, create_frame_layout(device));

  gpu::SamplerDescriptor overlay = gpu_upload::linear_sampler("overlay", AddressMode::ClampToEdge);
  overlay.mipmap_filter = gpu::MipmapFilterMode::Nearest;
  TAVORIN_TRY(frame.overlay_sampler, device.create_sampler(overlay));

  // Every binding holds a texture from the first frame; uploads replace these.
  const std::array<uint8_t, 4> white = {255, 255, 255, 255};
  const std::array<uint8_t, 4> flat_normal = {128, 128, 255, 255};
  TAVORIN_TRY(frame.overlay_view, placeholder(device, queue, white, TextureFormat::Rgba8UnormSrgb));
  TAVORIN_TRY(frame.ground_view, placeholder(device, queue, white, TextureFormat::Rgba8UnormSrgb));
  TAVORIN_TRY(frame.layer_views[0], placeholder(device, queue, white, TextureFormat::Rgba8UnormSrgb));
  TAVORIN_TRY(frame.layer_views[1], placeholder(device, queue, flat_normal, TextureFormat::Rgba8UnormSrgb));
  TAVORIN_TRY(frame.layer_views[2], placeholder(device, queue, flat_normal, TextureFormat::Rgba8UnormSrgb));

  TAVORIN_TRY(frame.ground_sampler, device.create_sampler(gpu_upload::linear_sampler(
                                        "ground detail", AddressMode::Repeat, AddressMode::ClampToEdge, anisotropy)));
  TAVORIN_TRY(frame.shadow_view, create_shadow_map(device));
  gpu::SamplerDescriptor shadow = gpu_upload::linear_sampler("sun shadow comparison", AddressMode::ClampToEdge);
  shadow.mipmap_filter = gpu::MipmapFilterMode::Nearest;
  shadow.compare = gpu::CompareFunction::LessEqual;
  TAVORIN_TRY(frame.shadow_sampler, device.create_sampler(shadow));

  TAVORIN_TRY(frame.paint_view, placeholder(device, queue, {0, 0, 0, 0}, TextureFormat::Rgba8Unorm));
  auto surfaces = create_landscape_surfaces(device);
  if (!surfaces) return fail(surfaces.error());
  frame.surfaces_texture = std::move(surfaces->first);
  frame.surfaces_view = std::move(surfaces->second);

  {
    // The decoded image is freed as soon as it is on the GPU.
    auto noise = lobby::decode_lobby_fog_texture();
    if (!noise) return fail(noise.error());
    TAVORIN_TRY(frame.lobby_noise_view, gpu_upload::create_overlay_texture(device, queue, noise->pixels, noise->width,
                                                                           noise->height, TextureFormat::Rgba8Unorm));
  }
  TAVORIN_TRY(frame.bind_group, create_frame_bind_group(device, frame));
  return frame;
}

Result<gpu::BindGroup> create_frame_bind_group(const gpu::Device& device, const FrameResources& frame) {
  using gpu::BindGroupEntry;
  return device.create_bind_group(
      {"frame",
       frame.layout,
       {BindGroupEntry::of(0, frame.buffer), BindGroupEntry::of(1, frame.overlay_view),
        BindGroupEntry::of(2, frame.overlay_sampler), BindGroupEntry::of(3, frame.ground_view),
        BindGroupEntry::of(4, frame.ground_sampler), BindGroupEntry::of(5, frame.layer_views[0]),
        BindGroupEntry::of(6, frame.layer_views[1]), BindGroupEntry::of(7, frame.layer_views[2]),
        BindGroupEntry::of(8, frame.shadow_view), BindGroupEntry::of(9, frame.shadow_sampler),
        BindGroupEntry::of(10, frame.paint_view), BindGroupEntry::of(11, frame.surfaces_view),
        BindGroupEntry::of(12, frame.lobby_noise_view)}});
}

Status rebuild_frame_bind_group(const gpu::Device& device, FrameResources& frame) {
  TAVORIN_TRY(frame.bind_group, create_frame_bind_group(device, frame));
  return {};
}

Status create_shadow_frame_group(const gpu::Device& device, FrameResources& frame) {
  TAVORIN_TRY(frame.shadow_layout,
              device.create_bind_group_layout(
                  {"sun shadow frame", {gpu_upload::uniform_entry(0, gpu::ShaderStage::Vertex)}}));
  TAVORIN_TRY(frame.shadow_bind_group, device.create_bind_group({"sun shadow frame",
                                                                 frame.shadow_layout,
                                                                 {gpu::BindGroupEntry::of(0, frame.buffer)}}));
  return {};
}

Frame frame_uniform(Renderer& r, double clock_seconds) {
  const Vec3 eye = {r.camera.x, r.camera.y, r.camera.z};
  const uint32_t width = r.surface_config.width;
  const uint32_t height = r.surface_config.height;
  const bool lobby = r.lobby_shown;
  const Vec3 sun_direction = lobby ? lobby_sun : match_sun;
  const float sun_length = std::sqrt(dot(sun_direction, sun_direction));
  if (auto shadow = sun_shadow_matrix(eye, sun_direction)) r.frame.shadow_view_proj = *shadow;

  Frame f;
  f.view_proj = view_proj(eye, r.camera.yaw, r.camera.pitch, r.camera.fov, r.camera.near_distance, width, height);
  f.eye = {eye[0], eye[1], eye[2], float(r.lobby_helpers)};
  f.sun = {sun_direction[0] / sun_length, sun_direction[1] / sun_length, sun_direction[2] / sun_length,
           lobby ? r.lobby_clock : float(clock_seconds)};
  f.params = {r.sea_level, 120000.0f, lobby ? 1.0f : 0.0f, 0.0f};
  f.overlay = r.frame.overlay_rect;
  f.storm = {r.storm[0], r.storm[1], r.storm[2], r.storm[3]};
  f.ground = r.frame.ground;
  f.shadow_view_proj = r.frame.shadow_view_proj;
  f.shadow_params = {1.0f, 1.0f / float(shadow_map_size), float(width), float(height)};
  f.paint = r.frame.paint;
  f.lobby_lights = {float(r.selected_pad), 0, 0, 0};
  return f;
}

std::span<const uint8_t> frame_bytes(const Frame& frame) {
  return {reinterpret_cast<const uint8_t*>(&frame), sizeof frame};
}

Status write_frame_uniform(Renderer& r) {
  const Frame frame = frame_uniform(r, engine_clock_ms() / 1000.0);
  return r.queue.write_buffer(r.frame.buffer, 0, frame_bytes(frame));
}

}  // namespace tavorin::render
