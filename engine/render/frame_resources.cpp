/*
 * Builds bind group 0 at creation and remakes it when one of its textures changes. The layout
 * fixes the type of each binding, create_frame_resources makes something to fit every one of them,
 * and create_frame_bind_group joins the two by binding number. A bind group keeps the views it was
 * made with, so code that swaps a view in FrameResources has to call rebuild_frame_bind_group
 * before draws see the new texture. The shadow group is a separate step that reuses the frame
 * buffer, so it must come after create_frame_resources.
 */
#include "render/frame_resources.hpp"

#include "gpu_upload/bindings.hpp"
#include "gpu_upload/textures.hpp"
#include "lobby_backdrop/lobby_fog.hpp"
#include "render/builtin_meshes.hpp"
#include "render/targets.hpp"

namespace tavorin::render {

namespace {

// Makes a 1 x 1 texture, whose four texel bytes agree with the starting 4 in overlay_bytes and in
// each entry of layer_bytes.
Result<gpu::TextureView> placeholder(const gpu::Device& device, gpu::Queue& queue,
                                     std::array<uint8_t, 4> texel, gpu::TextureFormat format) {
  return gpu_upload::create_overlay_texture(device, queue, texel, 1, 1, format);
}

}  // namespace

// These entries and those in create_frame_bind_group are a matched pair: WebGPU refuses a group
// whose binding numbers or resource types differ from its layout. Binding 8 therefore needs a
// depth view, 9 a sampler with a compare function and 11 a 2D array view. A new binding has to be
// added in both places.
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

Result<FrameResources> create_frame_resources(const gpu::Device& device, gpu::Queue& queue, uint16_t anisotropy) {
  using gpu::AddressMode;
  using gpu::TextureFormat;
  FrameResources frame;
  // CopyDst is what lets write_frame_uniform fill the buffer through the queue later.
  TAVORIN_TRY(frame.buffer, device.create_buffer({"frame", frame_uniform_bytes,
                                                  gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst}));
  TAVORIN_TRY(frame.layout, create_frame_layout(device));

  gpu::SamplerDescriptor overlay = gpu_upload::linear_sampler("overlay", AddressMode::ClampToEdge);
  overlay.mipmap_filter = gpu::MipmapFilterMode::Nearest;
  TAVORIN_TRY(frame.overlay_sampler, device.create_sampler(overlay));

  // Every binding holds a texture from the first frame; uploads replace these.
  const std::array<uint8_t, 4> white = {255, 255, 255, 255};
  const std::array<uint8_t, 4> flat_normal = {128, 128, 255, 255};
  TAVORIN_TRY(frame.overlay_view, placeholder(device, queue, white, TextureFormat::RGBA8UnormSrgb));
  TAVORIN_TRY(frame.ground_view, placeholder(device, queue, white, TextureFormat::RGBA8UnormSrgb));
  TAVORIN_TRY(frame.layer_views[0], placeholder(device, queue, white, TextureFormat::RGBA8UnormSrgb));
  TAVORIN_TRY(frame.layer_views[1], placeholder(device, queue, flat_normal, TextureFormat::RGBA8UnormSrgb));
  TAVORIN_TRY(frame.layer_views[2], placeholder(device, queue, flat_normal, TextureFormat::RGBA8UnormSrgb));

  TAVORIN_TRY(frame.ground_sampler, device.create_sampler(gpu_upload::linear_sampler(
                                        "ground detail", AddressMode::Repeat, AddressMode::ClampToEdge, anisotropy)));
  TAVORIN_TRY(frame.shadow_view, create_shadow_map(device));
  gpu::SamplerDescriptor shadow = gpu_upload::linear_sampler("sun shadow comparison", AddressMode::ClampToEdge);
  shadow.mipmap_filter = gpu::MipmapFilterMode::Nearest;
  // A compare function makes this the comparison sampler that binding 9 declares. A lookup then
  // returns the outcome of the test, passing where the reference depth is less than or equal to
  // the stored one, and not the depth itself.
  shadow.compare = gpu::CompareFunction::LessEqual;
  TAVORIN_TRY(frame.shadow_sampler, device.create_sampler(shadow));

  TAVORIN_TRY(frame.paint_view, placeholder(device, queue, {0, 0, 0, 0}, TextureFormat::RGBA8Unorm));
  auto surfaces = create_landscape_surfaces(device);
  if (!surfaces) return fail(surfaces.error());
  frame.surfaces_texture = std::move(surfaces->first);
  frame.surfaces_view = std::move(surfaces->second);

  {
    // The decoded image is freed as soon as it is on the GPU.
    auto noise = lobby::decode_lobby_fog_texture();
    if (!noise) return fail(noise.error());
    TAVORIN_TRY(frame.lobby_noise_view, gpu_upload::create_overlay_texture(device, queue, noise->pixels, noise->width,
                                                                           noise->height, TextureFormat::RGBA8Unorm));
  }
  // Comes last because it reads the layout, buffer, samplers and views set above. The
  // shadow_layout and shadow_bind_group members are still empty when this function returns.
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

// The frame group holds the shadow map as a sampled texture, which WebGPU does not allow in a pass
// that also draws into that map, so this group carries the uniform alone. It is bound to the same
// buffer, so it sees every write of the frame uniform and needs no remake when a view changes.
Status create_shadow_frame_group(const gpu::Device& device, FrameResources& frame) {
  TAVORIN_TRY(frame.shadow_layout,
              device.create_bind_group_layout(
                  {"sun shadow frame", {gpu_upload::uniform_entry(0, gpu::ShaderStage::Vertex)}}));
  TAVORIN_TRY(frame.shadow_bind_group, device.create_bind_group({"sun shadow frame",
                                                                 frame.shadow_layout,
                                                                 {gpu::BindGroupEntry::of(0, frame.buffer)}}));
  return {};
}

}  // namespace tavorin::render
