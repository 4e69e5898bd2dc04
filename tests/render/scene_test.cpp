#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "render/frame_uniform.hpp"
#include "render/scene.hpp"

using namespace tavorin;
using namespace tavorin::render;

namespace {

SceneSetup setup_on(const gpu::Device& device, uint16_t anisotropy) {
  gpu::Texture distance =
      device
          .create_texture({"scene postprocessing", {64, 64, 1}, 1, 1, gpu::TextureDimension::e2D,
                           gpu::TextureFormat::R32Float, gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment})
          .value();
  SceneSetup setup;
  setup.device = device;
  setup.queue = device.queue();
  setup.frame_layout = create_frame_layout(device).value();
  setup.color_format = gpu::TextureFormat::Rgba16Float;
  setup.anisotropy = anisotropy;
  setup.sample_count = 4;
  setup.scene_distance = distance.create_view().value();
  return setup;
}

TEST(SceneResources, HoldTheLobbySetsTheDefaultMaterialAndFourEmptySlots) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  const SceneSetup setup = setup_on(device, 16);
  auto scene = create_scene_resources(setup);
  ASSERT_TRUE(scene) << scene.error();
  EXPECT_EQ(scene->fog.bind_group.label(), "original ground fog");
  EXPECT_EQ(gpu::bind_group_entries(scene->fog.bind_group)[3].texture_view, setup.scene_distance);
  EXPECT_EQ(scene->sky.bind_group.label(), "original lobby sky");
  EXPECT_EQ(scene->platform.bind_group.label(), "original lobby platform");

  EXPECT_EQ(scene->albedo_layout.label(), "albedo");
  auto layout = gpu::layout_entries(scene->albedo_layout);
  ASSERT_EQ(layout.size(), 5u);
  EXPECT_EQ(layout[1].sampler.type, gpu::SamplerBindingType::Filtering);
  EXPECT_EQ(layout[4].buffer.type, gpu::BufferBindingType::Uniform);
  EXPECT_EQ(layout[4].buffer.min_binding_size, 16u);
  for (const auto& entry : layout) EXPECT_EQ(entry.visibility, gpu::ShaderStage::Fragment) << entry.binding;
  gpu::SamplerDescriptor sampler = gpu::sampler_descriptor(scene->albedo_sampler);
  EXPECT_EQ(sampler.label, "albedo");
  EXPECT_EQ(sampler.address_mode_u, gpu::AddressMode::Repeat);
  EXPECT_EQ(sampler.address_mode_v, gpu::AddressMode::Repeat);
  EXPECT_EQ(sampler.address_mode_w, gpu::AddressMode::ClampToEdge);
  EXPECT_EQ(sampler.mipmap_filter, gpu::MipmapFilterMode::Linear);
  EXPECT_EQ(sampler.max_anisotropy, 16u);

  // White albedo, a flat normal without detail, no emission.
  auto material = gpu::bind_group_entries(scene->default_material);
  ASSERT_EQ(material.size(), 5u);
  const struct {
    size_t binding;
    gpu::TextureFormat format;
    std::vector<uint8_t> texel;
  } textures[] = {
      {0, gpu::TextureFormat::Rgba8UnormSrgb, {255, 255, 255, 255}},
      {2, gpu::TextureFormat::Rgba8Unorm, {128, 128, 255, 0}},
      {3, gpu::TextureFormat::Rgba8UnormSrgb, {0, 0, 0, 255}},
  };
  for (const auto& t : textures) {
    gpu::Texture texture = material[t.binding].texture_view.texture();
    EXPECT_EQ(texture.format(), t.format) << t.binding;
    EXPECT_EQ(gpu::texture_contents(texture, 0, 0), t.texel) << t.binding;
  }
  EXPECT_EQ(material[1].sampler, scene->albedo_sampler);
  EXPECT_EQ(material[2].texture_view, scene->default_normal);
  EXPECT_EQ(material[3].texture_view, scene->default_emission);
  auto emission = gpu::buffer_contents(material[4].buffer);
  EXPECT_EQ(std::vector<uint8_t>(emission.begin(), emission.end()), std::vector<uint8_t>(16, 0));

  const struct {
    const InstanceSlot& slot;
    const char* label;
  } slots[] = {{scene->world, "world instances"},
               {scene->shadow_world, "shadow world instances"},
               {scene->actors, "actor instances"},
               {scene->translucent, "translucent instances"}};
  for (const auto& s : slots) {
    EXPECT_EQ(s.slot.buffer.label(), s.label);
    EXPECT_EQ(s.slot.buffer.size(), 4352u) << s.label;
    EXPECT_EQ(s.slot.capacity, 4352u) << s.label;
    EXPECT_EQ(s.slot.buffer.usage(), gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst) << s.label;
    EXPECT_TRUE(s.slot.batches.empty()) << s.label;
  }
  EXPECT_TRUE(scene->meshes.empty());
  EXPECT_TRUE(scene->material_groups.empty());
  EXPECT_TRUE(scene->material_kinds.empty());
  EXPECT_EQ(scene->mesh_bytes, 0u);
}

TEST(SceneResources, StopAtTheFirstLobbySetThatFails) {
  // The fog's 1024 textures fit a device of 1024 texels a side; the sky's stars do not.
  gpu::Device device = fixtures::device_of(fixtures::small_adapter());
  auto scene = create_scene_resources(setup_on(device, 1));
  ASSERT_FALSE(scene);
  EXPECT_EQ(scene.error(), "texture \"albedo\": 2048 x 2048 exceeds the largest 2-D size, 1024");
}

}  // namespace
