#pragma once
// The golden frames' set-up: the golden scene of tools/fixtures put straight into a
// started renderer (the minimap over the whole island, the grass detail, and the seven
// meshes with their materials in the world and sun-shadow instance lists, as streaming
// would have left them), and the fixture that draws 320 x 180 frames of it on the
// native back end with the engine clock pinned and holds them against the PNG images
// in tests/render/golden.
//
// To make the images again after a deliberate change, run the test with
// TAVORIN_REMAKE_GOLDEN=1 and look at every image before committing it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/result.hpp"
#include "common/clock.hpp"
#include "fixtures/golden_scene.hpp"
#include "frame-png/frame_png.hpp"
#include "gpu_upload/textures.hpp"
#include "render/frame_passes.hpp"
#include "render/golden_compare.hpp"
#include "render/overlay.hpp"
#include "render/renderer.hpp"

namespace tavorin::render::golden {

// Mesh and material ids of the scene start here, clear of the reserved ids.
inline constexpr int32_t first_mesh_id = 9000;

inline Result<gpu::TextureView> image_texture(Renderer& r, const fixtures::GoldenImage& image, bool srgb) {
  MipLevel level{image.width, image.height, image.pixels};
  return gpu_upload::create_albedo_texture(r.device, r.queue, std::span(&level, 1), srgb, gpu_upload::encoding_rgba8);
}

// Lays the minimap and grass over the island and adds the seven meshes with their
// materials to the renderer and their instances to `list`, after what it holds.
inline Status add_golden_scene(Renderer& r, DrawList& list) {
  const fixtures::GoldenImage minimap = fixtures::golden_minimap();
  const world::HeightMap& map = r.height_map;
  const float extent = map.step * float(map.columns - 1);
  // The image's top row is the island's largest x, its left column the smallest y.
  TAVORIN_CHECK(set_overlay_image(r, minimap.pixels, minimap.width, minimap.height, map.origin_x + extent,
                                  map.origin_y, extent));
  const fixtures::GoldenImage grass = fixtures::golden_grass();
  TAVORIN_CHECK(set_ground_detail(r, grass.pixels, grass.width, grass.height));

  const auto meshes = fixtures::golden_meshes({r.camera.x, r.camera.y, r.camera.z});
  for (size_t i = 0; i < meshes.size(); ++i) {
    const fixtures::GoldenMesh& mesh = meshes[i];
    const int32_t id = first_mesh_id + int32_t(i);
    TAVORIN_CHECK(upload_mesh(r.scene.meshes, r.scene.mesh_bytes, r.device, id, mesh.mesh.vertices, mesh.mesh.indices));
    gpu::TextureView albedo, normal = r.scene.default_normal, emission = r.scene.default_emission;
    TAVORIN_TRY(albedo, image_texture(r, mesh.material.albedo, true));
    if (!mesh.material.normal.pixels.empty()) TAVORIN_TRY(normal, image_texture(r, mesh.material.normal, false));
    if (!mesh.material.emission.pixels.empty()) TAVORIN_TRY(emission, image_texture(r, mesh.material.emission, true));
    gpu::BindGroup group;
    TAVORIN_TRY(group, gpu_upload::create_material_bind_group(r.device, r.scene.albedo_layout, albedo, normal, emission,
                                                              mesh.material.emission_color, r.scene.albedo_sampler));
    r.scene.material_groups[uint32_t(id)] = group;
    r.scene.material_kinds[uint32_t(id)] = mesh.material.kind;
    list.batches.push_back({1, uint32_t(id), id, 0, uint32_t(mesh.mesh.indices.size()), list.instance_count(), 1});
    append_instance(list.instances, mesh.placement);
  }
  return {};
}

// The world and sun-shadow lists as given.
inline Status upload_world_lists(Renderer& r, DrawList world, DrawList shadow) {
  TAVORIN_CHECK(upload_instances(r.scene.shadow_world, r.device, r.queue, "shadow world instances", std::move(shadow)));
  return upload_instances(r.scene.world, r.device, r.queue, "world instances", std::move(world));
}

inline Status install_golden_scene(Renderer& r) {
  DrawList list;
  TAVORIN_CHECK(add_golden_scene(r, list));
  return upload_world_lists(r, list, list);
}

inline constexpr uint32_t frame_width = 320;
inline constexpr uint32_t frame_height = 180;
inline constexpr double pinned_ms = 75000.0;
inline constexpr float frame_step = 1.0f / 60;

// A renderer on a 320 x 180 panel over the golden island with the golden scene in it;
// skipped where only the headless back end is there.
class GoldenSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_.assign(size_t(frame_width) * frame_height * 4, 0);
    panel_ = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION, image_.data(), image_.size()};
    const auto bytes = fixtures::height_map_file(fixtures::golden_island());
    auto made = create_gpu(&panel_, frame_width, frame_height, bytes, "dawn-opengles");
    ASSERT_TRUE(made) << made.error();
    renderer_ = made->first;
    if (renderer_.borrow()->backend_name == "headless") {
      GTEST_SKIP() << "golden frames need the native back end: " << renderer_.borrow()->gpu_warning;
    }
    ASSERT_TRUE(install_golden_scene(*renderer_.borrow_mut()));
  }

  void TearDown() override {
    if (renderer_) drop_renderer(renderer_);
  }

  // Draws `frames` frames at the pinned clock and holds the last against the image
  // `name`.png; with TAVORIN_REMAKE_GOLDEN set, writes the image instead.
  void expect_golden(const std::string& name, int frames = 1) {
    PinnedEngineClock pinned(pinned_ms);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      auto drawn = draw_frame(*renderer_.borrow_mut(), frame_step);
      ASSERT_TRUE(drawn) << drawn.error();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("golden %s: %d frame(s) of %u x %u drawn and read back in %.1f ms\n", name.c_str(), frames,
                frame_width, frame_height, ms);
    ASSERT_EQ(panel_.pixel_bytes, image_.size());
    const std::string path = std::string(TAVORIN_GOLDEN_DIR) + "/" + name + ".png";
    if (std::getenv("TAVORIN_REMAKE_GOLDEN")) {
      ASSERT_TRUE(tools::write_png(path, frame_width, frame_height, image_));
      std::printf("golden %s: wrote %s\n", name.c_str(), path.c_str());
      return;
    }
    auto want = tools::read_png(path);
    ASSERT_TRUE(want) << want.error();
    ASSERT_EQ(want->width, frame_width);
    ASSERT_EQ(want->height, frame_height);
    const Difference d = compare(image_, want->pixels);
    EXPECT_GE(d.within, 0.995) << name << ": largest difference " << d.largest << "/255";
    EXPECT_LT(d.mean, 0.5) << name;
    if (::testing::Test::HasFailure()) {
      const std::string got = ::testing::TempDir() + "golden-" + name + "-got.png";
      if (tools::write_png(got, frame_width, frame_height, image_)) {
        std::printf("golden %s: this run's frame is %s\n", name.c_str(), got.c_str());
      }
    }
  }

  std::vector<uint8_t> image_;
  tavorin_gpu_panel panel_{};
  Shared<Renderer> renderer_;
};

}  // namespace tavorin::render::golden
