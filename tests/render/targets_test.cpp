/*
 * Checks the render targets on headless adapters: how the depth and antialiasing targets are
 * created, how a requested size is clamped, and which targets a resize replaces. The creation and
 * clamping tests each make a device of their own, while the resize test borrows the renderer that
 * test_renderers::started keeps for the whole test program. The resize table expects clamped
 * sizes, so it depends on the same bounds the clamping tests pin down.
 */
#include <gtest/gtest.h>

#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "render/instances.hpp"
#include "render/started_renderer.hpp"
#include "render/targets.hpp"

using namespace tavorin;
using namespace tavorin::render;

namespace {

TEST(Targets, AreMadeAsTheMainPassUsesThem) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  auto depth = create_depth_target(device, 64, 32, 4);
  ASSERT_TRUE(depth) << depth.error();
  gpu::Texture texture = depth->texture();
  EXPECT_EQ(texture.label(), "depth");
  EXPECT_EQ(texture.format(), gpu::TextureFormat::Depth32Float);
  EXPECT_EQ(texture.width(), 64u);
  EXPECT_EQ(texture.height(), 32u);
  EXPECT_EQ(texture.sample_count(), 4u);
  EXPECT_EQ(texture.usage(), gpu::TextureUsage::RenderAttachment);

  gpu::SurfaceConfiguration config;
  config.format = gpu::TextureFormat::RGBA16Float;
  config.width = 40;
  config.height = 30;
  // Zero and one sample both mean no multisampling: the call succeeds but holds an empty optional.
  // The object count shows that no texture was made and then dropped.
  for (uint32_t samples : {0u, 1u}) {
    const uint64_t made = device.created_objects();
    auto none = create_antialiasing_target(device, config, samples);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value()) << samples;
    EXPECT_EQ(device.created_objects(), made) << samples;
  }
  auto color = create_antialiasing_target(device, config, 4);
  ASSERT_TRUE(color && color->has_value());
  gpu::Texture antialias = (*color)->texture();
  EXPECT_EQ(antialias.label(), "antialiasing color");
  EXPECT_EQ(antialias.format(), gpu::TextureFormat::RGBA16Float);
  EXPECT_EQ(antialias.width(), 40u);
  EXPECT_EQ(antialias.sample_count(), 4u);
}

TEST(DrawableSize, IsAtLeastOneAndAtMostTheLargestTexture) {
  gpu::Device device = fixtures::device_of(fixtures::small_adapter());
  EXPECT_EQ(drawable_size(device, 0, 0), (std::pair<uint32_t, uint32_t>{1, 1}));
  EXPECT_EQ(drawable_size(device, 1024, 7), (std::pair<uint32_t, uint32_t>{1024, 7}));
  EXPECT_EQ(drawable_size(device, 1025, 100000), (std::pair<uint32_t, uint32_t>{1024, 1024}));
}

TEST(DrawableSize, IsAtMostWhatAnEightKDisplayShows) {
  // A device that takes 16384 a side, as llvmpipe does: the display bound, 7680 x 4320
  // either way up, is the tighter one.
  gpu::HeadlessOptions adapter = fixtures::full_adapter();
  // Set above 7680 so that the device limit cannot be what clamps a row, which is why display_size
  // and drawable_size must agree below.
  adapter.limits.max_texture_dimension_2d = 16384;
  gpu::Device device = fixtures::device_of(adapter);
  // The longer side may reach 7680 and the shorter 4320, so 100 x 4294967295 counts as upright and
  // becomes 100 x 7680. A square counts as lying flat: 16384 x 16384 becomes 7680 x 4320.
  const struct {
    uint32_t width, height, drawn_width, drawn_height;
  } table[] = {
      {7680, 4320, 7680, 4320},
      {4320, 7680, 4320, 7680},
      {7681, 4321, 7680, 4320},
      {16384, 16384, 7680, 4320},
      {4294967295, 4294967295, 7680, 4320},
      {100, 4294967295, 100, 7680},
      {4294967295, 0, 7680, 1},
  };
  for (const auto& row : table) {
    const std::pair<uint32_t, uint32_t> drawn{row.drawn_width, row.drawn_height};
    EXPECT_EQ(display_size(row.width, row.height), drawn) << row.width << " x " << row.height;
    EXPECT_EQ(drawable_size(device, row.width, row.height), drawn) << row.width << " x " << row.height;
  }
}

// The shared renderer must still be 64 x 48 when this begins, and it is left at 320 x 200, the
// table's last size. A later caller asking started for 64 x 48 gets that same resized renderer.
TEST(ResizeRenderTargets, RemakesOnlyTheSizedTargets) {
  auto renderer = test_renderers::started("full", 64, 48);
  auto r = renderer.borrow_mut();
  const gpu::TextureView depth = r->depth_view;
  const gpu::TextureView antialias = *r->antialias_view;
  const gpu::TextureView scene_color = r->post.scene_color.view;
  const gpu::TextureView shadow = r->frame.shadow_view;
  const gpu::TextureView exposure = r->post.exposure[1].view;
  const gpu::TextureView distance_field = r->post.lobby_distance_field;

  // The same size after clamping remakes nothing.
  const uint64_t made = r->device.created_objects();
  ASSERT_TRUE(resize_render_targets(*r, 64, 48));
  EXPECT_EQ(r->device.created_objects(), made);
  EXPECT_EQ(r->depth_view, depth);

  const struct {
    uint32_t width, height, want_width, want_height;
  } table[] = {
      {0, 0, 1, 1},
      {100000, 7, 7680, 7},  // beyond what a display shows
      {320, 200, 320, 200},
  };
  // Each row starts from the size the row before left, so all three are real changes: 64 x 48 to 1
  // x 1, to 7680 x 7, to 320 x 200.
  for (const auto& row : table) {
    ASSERT_TRUE(resize_render_targets(*r, row.width, row.height)) << row.width;
    EXPECT_EQ(r->surface_config.width, row.want_width);
    EXPECT_EQ(r->surface_config.height, row.want_height);
    EXPECT_EQ(r->width(), row.want_width);
    EXPECT_EQ(r->height(), row.want_height);
    for (const gpu::TextureView& view : {r->depth_view, *r->antialias_view, r->post.scene_color.view,
                                         r->post.fogged_scene.view, r->post.scene_distance.view}) {
      EXPECT_EQ(view.texture().width(), row.want_width) << view.texture().label();
      EXPECT_EQ(view.texture().height(), row.want_height) << view.texture().label();
    }
    EXPECT_EQ(r->depth_view.texture().sample_count(), 4u);
    // Bloom is a quarter of the width: 320 gives 80, while 1 / 4 is 0 in integers and is raised to
    // 1.
    EXPECT_EQ(r->post.bloom_a.texture.width(), std::max(row.want_width / 4, 1u));
    // The stored byte estimate must be renewed with the targets, or it would still describe the
    // old sizes.
    EXPECT_EQ(r->terrain_bytes, estimate_gpu_bytes(*r));
  }
  EXPECT_FALSE(r->depth_view == depth);
  EXPECT_FALSE(*r->antialias_view == antialias);
  EXPECT_FALSE(r->post.scene_color.view == scene_color);
  // The shadow map, the exposure history and the distance field stay.
  EXPECT_EQ(r->frame.shadow_view, shadow);
  EXPECT_EQ(r->frame.shadow_view.texture().width(), 2048u);
  EXPECT_EQ(r->post.exposure[1].view, exposure);
  EXPECT_EQ(r->post.lobby_distance_field, distance_field);
}

}  // namespace
