/*
 * Makes the textures the scene is drawn into and keeps their size in step with the panel. A
 * requested size is clamped first, and the result is compared with the size the surface is
 * configured at. When they differ, the size-dependent targets are built as locals from the same
 * width and height and then moved into the renderer together. The shadow map and the landscape
 * surfaces have fixed sizes and take no part in a resize.
 */
#include "render/targets.hpp"

#include <algorithm>

#include "lobby_backdrop/lobby_fog.hpp"
#include "render/instances.hpp"
#include "render/renderer.hpp"

namespace tavorin::render {

std::pair<uint32_t, uint32_t> display_size(uint32_t width, uint32_t height) {
  // A square panel counts as wide, so 5000 x 5000 becomes 5000 x 4320, while 5000 x 9000 is taken
  // as upright and becomes 4320 x 7680. A side of 0 is raised to 1.
  const bool wide = width >= height;
  const uint32_t width_max = wide ? display_long_side_max : display_short_side_max;
  const uint32_t height_max = wide ? display_short_side_max : display_long_side_max;
  return {std::clamp<uint32_t>(width, 1, width_max), std::clamp<uint32_t>(height, 1, height_max)};
}

std::pair<uint32_t, uint32_t> drawable_size(const gpu::Device& device, uint32_t width, uint32_t height) {
  // A reported limit of 0 is read as 1, so the minimum below cannot bring a side back to 0. With a
  // limit of 4096, a 7680 x 4320 panel gives 4096 x 4096.
  const uint32_t largest = std::max<uint32_t>(device.limits().max_texture_dimension_2d, 1);
  const auto [w, h] = display_size(width, height);
  return {std::min(w, largest), std::min(h, largest)};
}

Result<gpu::TextureView> create_depth_target(const gpu::Device& device, uint32_t width, uint32_t height,
                                             uint32_t sample_count) {
  gpu::TextureDescriptor descriptor;
  descriptor.label = "depth";
  descriptor.size = {width, height, 1};
  descriptor.sample_count = sample_count;
  descriptor.format = gpu::TextureFormat::Depth32Float;
  descriptor.usage = gpu::TextureUsage::RenderAttachment;
  gpu::Texture texture;
  TAVORIN_TRY(texture, device.create_texture(descriptor));
  return texture.create_view();
}

Result<std::optional<gpu::TextureView>> create_antialiasing_target(const gpu::Device& device,
                                                                   const gpu::SurfaceConfiguration& config,
                                                                   uint32_t sample_count) {
  if (sample_count < 2) return std::optional<gpu::TextureView>();
  gpu::TextureDescriptor descriptor;
  descriptor.label = "antialiasing color";
  descriptor.size = {config.width, config.height, 1};
  descriptor.sample_count = sample_count;
  descriptor.format = config.format;
  descriptor.usage = gpu::TextureUsage::RenderAttachment;
  gpu::Texture texture;
  TAVORIN_TRY(texture, device.create_texture(descriptor));
  gpu::TextureView view;
  TAVORIN_TRY(view, texture.create_view());
  return std::optional<gpu::TextureView>(std::move(view));
}

Result<gpu::TextureView> create_shadow_map(const gpu::Device& device) {
  gpu::TextureDescriptor descriptor;
  descriptor.label = "sun shadows";
  descriptor.size = {shadow_map_size, shadow_map_size, 1};
  descriptor.format = gpu::TextureFormat::Depth32Float;
  descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment;
  gpu::Texture texture;
  TAVORIN_TRY(texture, device.create_texture(descriptor));
  return texture.create_view();
}

Result<std::pair<gpu::Texture, gpu::TextureView>> create_landscape_surfaces(const gpu::Device& device) {
  gpu::TextureDescriptor descriptor;
  descriptor.label = "landscape surfaces";
  descriptor.size = {1, 1, 3};
  descriptor.format = gpu::TextureFormat::RGBA8UnormSrgb;
  descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  gpu::Texture texture;
  TAVORIN_TRY(texture, device.create_texture(descriptor));
  gpu::TextureViewDescriptor array_view;
  array_view.dimension = gpu::TextureViewDimension::e2DArray;
  gpu::TextureView view;
  TAVORIN_TRY(view, texture.create_view(array_view));
  return std::pair{std::move(texture), std::move(view)};
}

Status resize_render_targets(Renderer& r, uint32_t width, uint32_t height) {
  auto [w, h] = drawable_size(r.device, width, height);
  // The clamped size is compared, so a panel that grows from 8000 to 9000 wide at the same height
  // makes nothing again.
  if (w == r.surface_config.width && h == r.surface_config.height) return {};
  // The new targets are made before the surface is configured and anything is
  // replaced, so a failure leaves the renderer as it was.
  gpu::SurfaceConfiguration config = r.surface_config;
  config.width = w;
  config.height = h;
  gpu::TextureView depth;
  TAVORIN_TRY(depth, create_depth_target(r.device, w, h, r.sample_count));
  // The chain is resized in a copy, so an error in a later step leaves r.post with its old
  // targets.
  PostChain post = r.post;
  TAVORIN_CHECK(resize_post_targets(r.device, post, w, h));
  // The multisampled colour takes the post chain's scene format, not the surface's, since a
  // resolve needs both its textures in one format.
  gpu::SurfaceConfiguration scene_config = config;
  scene_config.format = post.scene_format;
  std::optional<gpu::TextureView> antialias;
  TAVORIN_TRY(antialias, create_antialiasing_target(r.device, scene_config, r.sample_count));
  // The ground fog reads the new scene-distance target.
  gpu::BindGroup fog;
  if (r.scene.fog.layout) {
    TAVORIN_TRY(fog, lobby::create_lobby_fog_bind_group(r.device, r.scene.fog, post.scene_distance.view));
  }
  // The last step with an error path; from here on the finished objects are moved into the
  // renderer.
  TAVORIN_CHECK(r.surface.configure(r.device, config));

  r.surface_config = config;
  r.depth_view = std::move(depth);
  r.post = std::move(post);
  r.antialias_view = std::move(antialias);
  // Without a fog layout no group was made, and the renderer keeps the one it has.
  if (fog) r.scene.fog.bind_group = std::move(fog);
  r.terrain_bytes = estimate_gpu_bytes(r);
  return {};
}

}  // namespace tavorin::render
