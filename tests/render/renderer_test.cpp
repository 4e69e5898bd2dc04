// The renderer's start on each graphics back end and each kind of adapter: what it
// makes, what it chooses, and what a frame leaves in the host's panel.
#include "render/renderer.hpp"

#include <algorithm>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/height_map.hpp"
#include "gpu/headless.hpp"
#include "render/frame_passes.hpp"
#include "render/instances.hpp"
#include "render/started_renderer.hpp"
#include "render/targets.hpp"

namespace tavorin::render {
namespace {

using ::testing::HasSubstr;
using gpu::TextureFormat;

class RendererStart : public ::testing::TestWithParam<std::string> {};

TEST_P(RendererStart, MakesItsObjectsWithoutARefusalAndPresentsIntoThePanel) {
  std::vector<uint8_t> image(64 * 48 * 4, 0xEE);
  tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION, image.data(), image.size()};
  auto bytes = fixtures::height_map_file(fixtures::island_height_map(16, 1000));
  auto made = create_gpu(&panel, 64, 48, bytes, GetParam());
  ASSERT_TRUE(made) << made.error();
  auto r = made->first.borrow_mut();
  if (GetParam() != "headless" && r->backend_name == "headless") {
    GTEST_SKIP() << "the native back end is not available here: " << r->gpu_warning;
  }
  EXPECT_EQ(r->backend_name, GetParam());
  EXPECT_TRUE(r->gpu_warning.empty()) << r->gpu_warning;
  // What start makes must all be made, and none of it refused: a start that makes
  // nothing fails here too.
  EXPECT_GT(r->device.created_objects(), 50u);
  EXPECT_EQ(r->device.refused_creations(), 0u);
  for (const auto& pipeline : {r->terrain.terrain_pipeline, r->terrain.sky_pipeline, r->terrain.locker_pipeline,
                               r->terrain.shadow_pipeline}) {
    EXPECT_TRUE(pipeline);
  }
  // The scene and post modules compile on the back end and agree with their layouts.
  for (const auto& pipeline : r->scene.pipelines) EXPECT_TRUE(pipeline);
  for (const auto& pipeline : r->post.pipelines) EXPECT_TRUE(pipeline);
  for (const auto& group : {r->frame.bind_group, r->frame.shadow_bind_group, r->scene.fog.bind_group,
                            r->scene.sky.bind_group, r->scene.platform.bind_group, r->scene.default_material}) {
    EXPECT_TRUE(group);
  }
  EXPECT_TRUE(r->depth_view && r->post.lobby_distance_field && r->scene.translucent.buffer);
  EXPECT_EQ(r->terrain_bytes, estimate_gpu_bytes(*r));

  // An island frame: on the native back end every pass is checked by the library and
  // the image is the drawn sky and ground; the headless one only clears.
  auto drawn = draw_frame(*r, 1.0f / 60);
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_EQ(panel.presented_frames, 1u);
  EXPECT_EQ(panel.width, 64u);
  EXPECT_EQ(panel.pixel_bytes, 64u * 48 * 4);
  const std::vector<uint8_t> first(image.begin(), image.begin() + 4);
  EXPECT_EQ(first[3], 255);
  if (GetParam() == "headless") {
    EXPECT_EQ(first, (std::vector<uint8_t>{0, 0, 0, 255}));
  } else {
    EXPECT_NE(first, (std::vector<uint8_t>{0, 0, 0, 255}));
  }

  // A lobby frame, with all nine passes.
  r->lobby_shown = true;
  drawn = draw_frame(*r, 1.0f / 60);
  ASSERT_TRUE(drawn) << drawn.error();
  r->lobby_shown = false;

  // A new drawable size reconfigures the surface before the frame.
  ASSERT_TRUE(resize_render_targets(*r, 32, 16));
  ASSERT_TRUE(draw_frame(*r, 1.0f / 60));
  EXPECT_EQ(panel.width, 32u);
  EXPECT_EQ(panel.height, 16u);
  EXPECT_EQ(panel.presented_frames, 3u);
  EXPECT_EQ(r->presented_frames, 3u);
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, RendererStart, ::testing::Values("headless", "dawn-opengles"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param == "headless" ? std::string("headless") : std::string("dawn");
                         });

TEST(RendererStart, AnUnknownBackEndSettingWarnsAndChoosesItself) {
  tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  auto bytes = fixtures::height_map_file(fixtures::island_height_map(16, 1000));
  auto made = create_gpu(&panel, 8, 8, bytes, "direct3d");
  ASSERT_TRUE(made) << made.error();
  EXPECT_THAT(made->first.borrow()->gpu_warning, HasSubstr("the \"gpu\" setting is \"direct3d\""));
}


TEST(CreateGpu, ChoosesFormatsSamplesAndFeaturesByTheAdapter) {
  const struct {
    const char* profile;
    const char* adapter_label;
    TextureFormat scene_format;
    uint32_t sample_count;
    bool block_compression;
    uint16_t anisotropy;
  } table[] = {
      {"full", "full test adapter (DiscreteGpu)", TextureFormat::RGBA16Float, 4, true, 16},
      {"fallback", "fallback test adapter (IntegratedGpu)", TextureFormat::RGBA8UnormSrgb, 1, false, 1},
  };
  for (const auto& row : table) {
    auto renderer = test_renderers::started(row.profile, 1280, 720);
    auto r = renderer.borrow();
    EXPECT_EQ(r->adapter_label, row.adapter_label);
    EXPECT_EQ(r->device.label(), "tavorin-web");
    EXPECT_EQ(r->device.limits(), r->adapter.limits()) << row.profile;
    EXPECT_EQ(r->post.scene_format, row.scene_format) << row.profile;
    EXPECT_EQ(r->sample_count, row.sample_count) << row.profile;
    // Only BC compression is ever asked for, and only when the adapter has it.
    EXPECT_EQ(r->device.features().names.size(), row.block_compression ? 1u : 0u) << row.profile;
    EXPECT_EQ(r->device.features().has(gpu::FeatureName::TextureCompressionBC), row.block_compression) << row.profile;
    EXPECT_EQ(gpu::sampler_descriptor(r->frame.ground_sampler).max_anisotropy, row.anisotropy) << row.profile;
    EXPECT_EQ(gpu::sampler_descriptor(r->scene.albedo_sampler).max_anisotropy, row.anisotropy) << row.profile;

    // The main pass: depth at the drawable size and sample count, and the
    // multisampled colour only at 4 samples.
    gpu::Texture depth = r->depth_view.texture();
    EXPECT_EQ(depth.label(), "depth");
    EXPECT_EQ(depth.sample_count(), row.sample_count);
    EXPECT_EQ(depth.width(), 1280u);
    ASSERT_EQ(r->antialias_view.has_value(), row.sample_count == 4) << row.profile;
    if (r->antialias_view) {
      gpu::Texture color = r->antialias_view->texture();
      EXPECT_EQ(color.label(), "antialiasing color");
      EXPECT_EQ(color.format(), row.scene_format);
      EXPECT_EQ(color.sample_count(), 4u);
      EXPECT_EQ(color.height(), 720u);
    }
    EXPECT_EQ(r->post.scene_color.texture.format(), row.scene_format) << row.profile;
    EXPECT_EQ(r->surface_config.width, 1280u);
    EXPECT_EQ(r->surface_config.height, 720u);
  }
}

// The start's byte estimate for 1280 x 720 from the sizes the start makes: the lobby
// sets of the embedded packs, the lobby noise and distance fields and the exposure
// targets, the targets, the terrain's buffers and the 1 x 1 placeholders.
TEST(CreateGpu, ReportsItsFixedGpuMemory) {
  const uint64_t lobby_sets = 11'190'228 + (19'928'380 + 2368) + (11'190'228 + 2144 + 4'194'288);
  const uint64_t fixed = 4'194'304 + 2'097'152 + 8;
  const uint64_t pixels = 1280 * 720;
  const struct {
    const char* profile;
    uint64_t targets;
  } table[] = {
      // Antialiasing and depth at 4 samples of 8 and 4 bytes; bloom, scene colour, fogged
      // scene and far blur at 8 bytes; the lobby depth pass's 8 bytes a pixel.
      {"full", pixels * 4 * 8 + pixels * 4 * 4 + 8 * (2 * 320 * 180 + 2 * pixels + 640 * 360) + 8 * pixels},
      {"fallback", pixels * 4 + 4 * (2 * 320 * 180 + 2 * pixels + 640 * 360) + 8 * pixels},
  };
  for (const auto& row : table) {
    auto renderer = test_renderers::started(row.profile, 1280, 720);
    auto r = renderer.borrow();
    const uint64_t terrain = r->terrain.vertices.size() + r->terrain.indices.size();
    EXPECT_EQ(r->terrain_bytes, fixed + row.targets + terrain + 4 * 4 + 4 + 12 + lobby_sets) << row.profile;
    EXPECT_EQ(r->terrain_bytes, estimate_gpu_bytes(*r)) << row.profile;
  }
}

TEST(CreateGpu, FailsWithTheGraphicsLayersText) {
  auto no_surface = test_renderers::start("no surface", 640, 480);
  ASSERT_FALSE(no_surface);
  EXPECT_EQ(no_surface.error(), "the canvas cannot show this adapter's output");
  // The first object beyond the small adapter's textures is the sun's shadow map.
  auto small = test_renderers::start("small", 640, 480);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "texture \"sun shadows\": 2048 x 2048 exceeds the largest 2-D size, 1024");
}

TEST(CreateGpu, ASizeOfZeroMakesEverythingOnePixel) {
  // Ground 40 x 20 at 500 units a step, all at or above 0 (the highest 700).
  fixtures::HeightMapSpec spec;
  spec.columns = 40;
  spec.rows = 20;
  spec.step = 500;
  spec.height = [](uint32_t c, uint32_t r) { return std::optional<int16_t>(c == 3 && r == 4 ? 700 : 0); };
  const auto height_map = fixtures::height_map_file(spec);
  auto started = test_renderers::start("fallback", 0, 0, height_map);
  ASSERT_TRUE(started) << started.error();
  auto r = started->first.borrow();
  EXPECT_EQ(r->sea_level, 0.0f);
  EXPECT_FLOAT_EQ(r->camera.x, 500 * 39 * 0.5f - 0.45f * 20000);
  EXPECT_FLOAT_EQ(r->camera.y, 500 * 19 * 0.5f);
  EXPECT_FLOAT_EQ(r->camera.z, 700 + 0.15f * 20000);
  EXPECT_EQ(r->width(), 1u);
  EXPECT_EQ(r->height(), 1u);
  EXPECT_EQ(r->surface_config.width, 1u);
  EXPECT_EQ(r->surface_config.height, 1u);
  EXPECT_EQ(r->depth_view.texture().width(), 1u);
  for (const PostTarget* target : {&r->post.scene_color, &r->post.bloom_a, &r->post.far_blur}) {
    EXPECT_EQ(target->texture.width(), 1u);
    EXPECT_EQ(target->texture.height(), 1u);
  }
  // The shadow map keeps its size whatever the drawable's.
  EXPECT_EQ(r->frame.shadow_view.texture().width(), 2048u);
}

TEST(CreateGpu, KeepsTheTerrainAndTheStartValues) {
  auto renderer = test_renderers::started("full", 1280, 720);
  auto r = renderer.borrow();
  EXPECT_EQ(r->terrain.vertices.label(), "terrain vertices");
  EXPECT_EQ(r->terrain.vertices.usage(), gpu::BufferUsage::Vertex);
  EXPECT_EQ(r->terrain.indices.label(), "terrain indices");
  EXPECT_EQ(r->terrain.indices.usage(), gpu::BufferUsage::Index);
  const auto mesh = world::build_terrain_mesh(r->height_map);
  EXPECT_EQ(r->terrain.index_count, mesh.indices.size());
  EXPECT_EQ(r->terrain.vertices.size(), mesh.vertices.size() * 32);
  for (const auto& pipeline : {r->terrain.terrain_pipeline, r->terrain.sky_pipeline, r->terrain.locker_pipeline,
                               r->terrain.shadow_pipeline}) {
    EXPECT_TRUE(pipeline);
  }
  // The scene and post modules compile on the back end and agree with their layouts.
  for (const auto& pipeline : r->scene.pipelines) EXPECT_TRUE(pipeline);
  for (const auto& pipeline : r->post.pipelines) EXPECT_TRUE(pipeline);
  // The sea lies at the island's lowest height, which is below 0.
  float lowest = 0;
  for (const auto& h : r->height_map.heights) {
    if (h) lowest = std::min(lowest, *h);
  }
  ASSERT_LT(lowest, 0.0f);
  EXPECT_EQ(r->sea_level, lowest);
  EXPECT_EQ(r->frame.ground, (Vec4{0, 1200, 0, 0}));
  EXPECT_EQ(r->frame.paint, (Vec4{0, 0, 1, 0}));
  EXPECT_EQ(r->frame.overlay_rect, (Vec4{0, 0, 1, 0}));
  EXPECT_EQ(r->frame.layer_bytes, (std::array<uint64_t, 4>{4, 4, 4, 4}));
  EXPECT_EQ(r->frame.overlay_bytes, 4u);
  EXPECT_EQ(r->frame.surfaces_bytes, 12u);
  EXPECT_EQ(r->lobby_helpers, 1u);
  EXPECT_EQ(r->selected_pad, -1);
  EXPECT_EQ(r->camera.fov, 70.0f);
  EXPECT_EQ(r->camera.near_distance, 10.0f);
  EXPECT_TRUE(r->scene.meshes.empty());
  EXPECT_TRUE(r->scene.material_groups.empty());
  EXPECT_TRUE(r->scene.material_kinds.empty());
}

}  // namespace
}  // namespace tavorin::render
