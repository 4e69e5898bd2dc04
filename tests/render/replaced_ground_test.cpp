// Images replaced after start on the native back end: the minimap and the grass detail
// go into group 0 after the renderer has drawn, with other uploads after them, and the
// ground must show the new minimap in every frame that follows, not only the first.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "fixtures/golden_scene.hpp"
#include "render/frame_passes.hpp"
#include "render/overlay.hpp"
#include "render/renderer.hpp"

namespace tavorin::render {
namespace {

constexpr uint32_t width = 160;
constexpr uint32_t height = 90;

std::vector<uint8_t> solid(uint32_t side, std::array<uint8_t, 4> colour) {
  std::vector<uint8_t> pixels(size_t(side) * side * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) std::copy(colour.begin(), colour.end(), pixels.begin() + i);
  return pixels;
}

TEST(ReplacedGround, TheNewMinimapShowsInEveryFrame) {
  std::vector<uint8_t> image(size_t(width) * height * 4);
  tavorin_gpu_panel panel{TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION, image.data(), image.size()};
  auto made = create_gpu(&panel, width, height, fixtures::height_map_file(fixtures::golden_island()), "dawn-opengles");
  ASSERT_TRUE(made) << made.error();
  Shared<Renderer> renderer = made->first;
  if (renderer.borrow()->backend_name == "headless") {
    const std::string why = renderer.borrow()->gpu_warning;
    drop_renderer(renderer);
    GTEST_SKIP() << "drawing needs the native back end: " << why;
  }
  PinnedEngineClock pinned(75000.0);
  // A frame before the replacement, so the pipelines and group 0 have been used.
  ASSERT_TRUE(draw_frame(*renderer.borrow_mut(), 1.0f / 60));
  {
    auto r = renderer.borrow_mut();
    const world::HeightMap& map = r->height_map;
    const float extent = map.step * float(map.columns - 1);
    ASSERT_TRUE(set_overlay_image(*r, solid(128, {230, 20, 20, 255}), 128, 128, map.origin_x + extent, map.origin_y,
                                  extent));
    // Uploaded last, as a streamed image would be.
    ASSERT_TRUE(set_ground_detail(*r, solid(64, {20, 20, 230, 255}), 64, 64));
  }
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(draw_frame(*renderer.borrow_mut(), 1.0f / 60));
    // The ground just in front of the camera, at the bottom middle of the frame.
    for (uint32_t y : {height - 12, height - 2}) {
      const uint8_t* p = &image[(size_t(y) * width + width / 2) * 4];
      EXPECT_GT(p[0], 150) << "frame " << frame << ", row " << y;
      EXPECT_LT(p[1], 120) << "frame " << frame << ", row " << y;
      EXPECT_LT(p[2], 120) << "frame " << frame << ", row " << y;
    }
  }
  drop_renderer(renderer);
}

}  // namespace
}  // namespace tavorin::render
