#include "render/post.hpp"

#include <algorithm>
#include <string>

#include "lobby/lobby_blobs.hpp"
#include "lobby/lobby_pad.hpp"

namespace tavorin::render {

namespace {

// The targets whose size follows the drawable's: full, quarter and half size.
Status create_sized_targets(const gpu::Device& device, PostChain& post, uint32_t width, uint32_t height) {
  const gpu::TextureFormat color = post.scene_format;
  TAVORIN_TRY(post.scene_color, create_post_target(device, width, height, color));
  TAVORIN_TRY(post.scene_distance, create_post_target(device, width, height, gpu::TextureFormat::R32Float));
  TAVORIN_TRY(post.scene_distance_depth, create_post_target(device, width, height, gpu::TextureFormat::Depth32Float));
  TAVORIN_TRY(post.bloom_a, create_post_target(device, width >> 2, height >> 2, color));
  TAVORIN_TRY(post.bloom_b, create_post_target(device, width >> 2, height >> 2, color));
  return {};
}

Status create_blur_targets(const gpu::Device& device, PostChain& post, uint32_t width, uint32_t height) {
  TAVORIN_TRY(post.fogged_scene, create_post_target(device, width, height, post.scene_format));
  TAVORIN_TRY(post.far_blur, create_post_target(device, width >> 1, height >> 1, post.scene_format));
  return {};
}

}  // namespace

Result<gpu::TextureView> create_distance_field_texture(const gpu::Device& device, gpu::Queue& queue,
                                                       std::span<const uint8_t> field) {
  const uint64_t want = uint64_t(lobby_distance_field_width) * lobby_distance_field_height;
  if (field.size() != want) {
    return fail("the lobby distance fields hold " + std::to_string(field.size()) + " bytes, not " + std::to_string(want));
  }
  gpu::TextureDescriptor descriptor;
  descriptor.label = "original lobby distance fields";
  descriptor.size = {lobby_distance_field_width, lobby_distance_field_height, 1};
  descriptor.format = gpu::TextureFormat::R8Unorm;
  descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  gpu::Texture texture;
  TAVORIN_TRY(texture, device.create_texture(descriptor));
  TAVORIN_CHECK(queue.write_texture({texture}, field, {0, lobby_distance_field_width, lobby_distance_field_height},
                                    {lobby_distance_field_width, lobby_distance_field_height, 1}));
  return texture.create_view();
}

bool is_srgb_format(gpu::TextureFormat format) {
  using F = gpu::TextureFormat;
  return format == F::Rgba8UnormSrgb || format == F::Bgra8UnormSrgb || format == F::Bc1RgbaUnormSrgb ||
         format == F::Bc3RgbaUnormSrgb;
}

Result<PostTarget> create_post_target(const gpu::Device& device, uint32_t width, uint32_t height,
                                      gpu::TextureFormat format) {
  gpu::TextureDescriptor descriptor;
  descriptor.label = "scene postprocessing";
  descriptor.size = {std::max<uint32_t>(width, 1), std::max<uint32_t>(height, 1), 1};
  descriptor.format = format;
  descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment;
  PostTarget target;
  TAVORIN_TRY(target.texture, device.create_texture(descriptor));
  TAVORIN_TRY(target.view, target.texture.create_view());
  return target;
}

Result<PostChain> create_post_chain(const gpu::Device& device, gpu::Queue& queue,
                                    const gpu::BindGroupLayout& /*frame_layout*/, uint32_t width, uint32_t height,
                                    gpu::TextureFormat scene_format, gpu::TextureFormat surface_format) {
  PostChain post;
  post.scene_format = scene_format;
  post.width = std::max<uint32_t>(width, 1);
  post.height = std::max<uint32_t>(height, 1);
  TAVORIN_CHECK(create_sized_targets(device, post, post.width, post.height));
  for (PostTarget& exposure : post.exposure) {
    TAVORIN_TRY(exposure, create_post_target(device, 1, 1, gpu::TextureFormat::Rgba8Unorm));
  }
  TAVORIN_CHECK(create_blur_targets(device, post, post.width, post.height));
  {
    // The decoded field is freed as soon as it is on the GPU.
    auto field = lobby::decode_lobby_distance_fields();
    if (!field) return fail(std::string(lobby::lobby_distance_field_fault) + ": " + field.error());
    TAVORIN_TRY(post.lobby_distance_field, create_distance_field_texture(device, queue, *field));
  }
  post.shader_encodes_srgb = !is_srgb_format(surface_format);
  return post;
}

Status resize_post_targets(const gpu::Device& device, PostChain& post, uint32_t width, uint32_t height) {
  PostChain resized = post;
  resized.width = std::max<uint32_t>(width, 1);
  resized.height = std::max<uint32_t>(height, 1);
  TAVORIN_CHECK(create_sized_targets(device, resized, resized.width, resized.height));
  TAVORIN_CHECK(create_blur_targets(device, resized, resized.width, resized.height));
  post = std::move(resized);
  return {};
}

}  // namespace tavorin::render
