#include "render/scene.hpp"

#include "common/mip_level.hpp"
#include "gpu_upload/bindings.hpp"
#include "gpu_upload/textures.hpp"

namespace tavorin::render {

namespace {

Result<gpu::TextureView> one_texel(const SceneSetup& setup, std::vector<uint8_t> texel, bool srgb) {
  gpu::Queue queue = setup.queue;
  const MipLevel level{1, 1, std::move(texel)};
  return gpu_upload::create_albedo_texture(setup.device, queue, {&level, 1}, srgb, gpu_upload::encoding_rgba8);
}

}  // namespace

Result<SceneResources> create_scene_resources(const SceneSetup& setup) {
  using gpu::ShaderStage;
  using gpu_upload::texture_entry;
  const gpu::Device& device = setup.device;
  gpu::Queue queue = setup.queue;
  SceneResources scene;
  TAVORIN_TRY(scene.fog, lobby::create_lobby_fog_resources(device, queue, setup.scene_distance));
  TAVORIN_TRY(scene.sky, lobby::create_lobby_sky_resources(device, queue));
  TAVORIN_TRY(scene.platform, lobby::create_lobby_platform_resources(device, queue));

  TAVORIN_TRY(scene.albedo_layout,
              device.create_bind_group_layout({"albedo",
                                               {texture_entry(0, ShaderStage::Fragment),
                                                gpu_upload::sampler_entry(1, ShaderStage::Fragment),
                                                texture_entry(2, ShaderStage::Fragment),
                                                texture_entry(3, ShaderStage::Fragment),
                                                gpu_upload::uniform_entry(4, ShaderStage::Fragment, 16)}}));
  TAVORIN_TRY(scene.albedo_sampler, device.create_sampler(gpu_upload::linear_sampler(
                                        "albedo", gpu::AddressMode::Repeat, gpu::AddressMode::ClampToEdge,
                                        setup.anisotropy)));

  // A normal with alpha 0 adds no normal detail.
  TAVORIN_TRY(scene.default_normal, one_texel(setup, {128, 128, 255, 0}, false));
  TAVORIN_TRY(scene.default_emission, one_texel(setup, {0, 0, 0, 255}, true));
  gpu::TextureView white;
  TAVORIN_TRY(white, one_texel(setup, {255, 255, 255, 255}, true));
  TAVORIN_TRY(scene.default_material,
              gpu_upload::create_material_bind_group(device, scene.albedo_layout, white, scene.default_normal,
                                                     scene.default_emission, {0, 0, 0}, scene.albedo_sampler));

  TAVORIN_TRY(scene.world, create_instance_slot(device, "world instances"));
  TAVORIN_TRY(scene.shadow_world, create_instance_slot(device, "shadow world instances"));
  TAVORIN_TRY(scene.actors, create_instance_slot(device, "actor instances"));
  TAVORIN_TRY(scene.translucent, create_instance_slot(device, "translucent instances"));
  return scene;
}

}  // namespace tavorin::render
