// Whole frames of the real shading on the native back end, held against PNG images in
// tests/render/golden: the island from the start camera with the golden scene's meshes,
// the same inside the storm, the locker backdrop, and building pieces on the ground.
// The engine clock is pinned and the step fixed, so the waves, clouds and flicker draw
// the same frame on every run.
//
// To make the images again after a deliberate change of the shading, run
//   TAVORIN_REMAKE_GOLDEN=1 build/debug/tests/render/test_render_golden_frames
// and look at every image before committing it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "fixtures/golden_scene.hpp"
#include "frame-png/frame_png.hpp"
#include "render/builtin_meshes.hpp"
#include "render/frame_passes.hpp"
#include "render/golden_compare.hpp"
#include "render/golden_scene.hpp"
#include "render/renderer.hpp"
#include "world/build_instances.hpp"

namespace tavorin::render {
namespace {

constexpr uint32_t width = 320;
constexpr uint32_t height = 180;
constexpr double pinned_ms = 75000.0;
constexpr float step = 1.0f / 60;

class GoldenFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    image_.assign(size_t(width) * height * 4, 0);
    panel_ = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION, image_.data(), image_.size()};
    const auto bytes = fixtures::height_map_file(fixtures::golden_island());
    auto made = create_gpu(&panel_, width, height, bytes, "dawn-opengles");
    ASSERT_TRUE(made) << made.error();
    renderer_ = made->first;
    if (renderer_.borrow()->backend_name == "headless") {
      GTEST_SKIP() << "golden frames need the native back end: " << renderer_.borrow()->gpu_warning;
    }
    ASSERT_TRUE(golden::install_golden_scene(*renderer_.borrow_mut()));
  }

  void TearDown() override {
    if (renderer_) drop_renderer(renderer_);
  }

  // Draws `frames` frames at the pinned clock and holds the last against the image.
  void expect_golden(const std::string& name, int frames = 1) {
    PinnedEngineClock pinned(pinned_ms);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      auto drawn = draw_frame(*renderer_.borrow_mut(), step);
      ASSERT_TRUE(drawn) << drawn.error();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("golden %s: %d frame(s) of %u x %u drawn and read back in %.1f ms\n", name.c_str(), frames, width,
                height, ms);
    ASSERT_EQ(panel_.pixel_bytes, image_.size());
    const std::string path = std::string(TAVORIN_GOLDEN_DIR) + "/" + name + ".png";
    if (std::getenv("TAVORIN_REMAKE_GOLDEN")) {
      ASSERT_TRUE(tools::write_png(path, width, height, image_));
      std::printf("golden %s: wrote %s\n", name.c_str(), path.c_str());
      return;
    }
    auto want = tools::read_png(path);
    ASSERT_TRUE(want) << want.error();
    ASSERT_EQ(want->width, width);
    ASSERT_EQ(want->height, height);
    const golden::Difference d = golden::compare(image_, want->pixels);
    EXPECT_GE(d.within, 0.995) << name << ": largest difference " << d.largest << "/255";
    EXPECT_LT(d.mean, 0.5) << name;
    if (::testing::Test::HasFailure()) {
      const std::string got = ::testing::TempDir() + "golden-" + name + "-got.png";
      if (tools::write_png(got, width, height, image_)) std::printf("golden %s: this run's frame is %s\n", name.c_str(), got.c_str());
    }
  }

  std::vector<uint8_t> image_;
  tavorin_gpu_panel panel_{};
  Shared<Renderer> renderer_;
};

// Three frames each: a later frame must draw what the first drew, with the same
// bindings, the same instances and in about the same time.
TEST_F(GoldenFrames, IslandFromTheStartCamera) { expect_golden("island", 3); }

TEST_F(GoldenFrames, IslandInsideTheStorm) {
  {
    auto r = renderer_.borrow_mut();
    // The safe circle far behind the camera: everything in view is in the storm.
    r->storm = {r->camera.x - 200000.0f, r->camera.y, 1000.0f, 1.0f};
  }
  expect_golden("island-storm", 3);
}

TEST_F(GoldenFrames, LockerBackground) {
  {
    auto r = renderer_.borrow_mut();
    r->lobby_shown = true;
    r->preview_mode = true;
    clear_instances(r->scene.actors);
  }
  expect_golden("locker");
}

// Four edited pieces on the ground, drawn tile by tile with the building meshes the
// renderer enters at match start: a wood wall with its centre tile out (a window), a
// stone floor missing a corner, metal stairs missing the middle of their first row and
// a stone roof missing its far face. No streamed piece mesh is resident, so every tile
// takes the default material in its material's colour.
TEST_F(GoldenFrames, BuildingPiecesFromTheBuiltInMeshes) {
  {
    auto r = renderer_.borrow_mut();
    ASSERT_TRUE(upload_builtin_meshes(*r));
    clear_instances(r->scene.world);
    clear_instances(r->scene.shadow_world);
    // The island's middle, where the ground is high and open.
    const world::HeightMap& map = r->height_map;
    const float middle_x = map.origin_x + map.step * float(map.columns - 1) * 0.5f;
    const float middle_y = map.origin_y + map.step * float(map.rows - 1) * 0.5f;
    const int32_t i = world::grid_cell(middle_x);
    const int32_t j = world::grid_cell(middle_y);
    const float ground = world::sample_height(map, 512.0f * float(i) + 256, 512.0f * float(j) + 256, 0).value();
    const int32_t level = world::grid_level(ground);
    const float elevation = ground - 384.0f * float(level);

    world::PieceMap pieces;
    auto place = [&](world::PieceKey key, world::BuildMaterial material, uint16_t mask, uint8_t turn) {
      const uint32_t id = world::place_piece(pieces, key, material, turn).id;
      ASSERT_NE(id, 0u);
      ASSERT_TRUE(world::set_piece_edit_mask(pieces, id, mask));
      world::find_piece(pieces, key)->elevation = elevation;
    };
    place({i, j, level, 0, world::PieceKind::wall}, world::BuildMaterial::wood, 16, 0);
    place({i, j + 1, level, 0, world::PieceKind::floor}, world::BuildMaterial::stone, 0x8, 0);
    place({i, j - 1, level, 0, world::PieceKind::stairs}, world::BuildMaterial::metal, 0x2, 2);
    place({i, j, level + 1, 0, world::PieceKind::roof}, world::BuildMaterial::stone, 0x4, 1);
    const world::PieceDrawLists lists = world::build_piece_instances(pieces, std::nullopt, std::nullopt, {});
    ASSERT_EQ(lists.solid.instance_count(), 8u + 3 + 8 + 3);
    ASSERT_TRUE(upload_instances(r->scene.actors, r->device, r->queue, "actor instances", lists.solid));

    // From before the wall's cell, above and to the side, the four in view.
    r->camera.x = 512.0f * float(i) - 450;
    r->camera.y = 512.0f * float(j) - 420;
    r->camera.z = ground + 520;
    r->camera.yaw = 35;
    r->camera.pitch = -24;
  }
  expect_golden("building", 3);
}

}  // namespace
}  // namespace tavorin::render
