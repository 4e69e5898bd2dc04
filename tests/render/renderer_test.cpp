// The renderer's start on each graphics back end: what it makes, and what a frame
// leaves in the host's panel.
#include "render/renderer.hpp"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/height_map.hpp"

namespace tavorin::render {
namespace {

using ::testing::HasSubstr;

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
  // What start makes must all be made: a start that makes nothing fails here too.
  EXPECT_GT(r->device.created_objects(), 0u);
  EXPECT_EQ(r->device.refused_creations(), 0u);

  ASSERT_TRUE(present_frame(*r));
  EXPECT_EQ(panel.presented_frames, 1u);
  EXPECT_EQ(panel.width, 64u);
  EXPECT_EQ(panel.pixel_bytes, 64u * 48 * 4);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(image.end() - 4, image.end()), (std::vector<uint8_t>{0, 0, 0, 255}));

  // A new drawable size reconfigures the surface before the frame.
  r->width = 32;
  r->height = 16;
  ASSERT_TRUE(present_frame(*r));
  EXPECT_EQ(panel.width, 32u);
  EXPECT_EQ(panel.height, 16u);
  EXPECT_EQ(panel.presented_frames, 2u);
  EXPECT_EQ(r->presented_frames, 2u);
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

}  // namespace
}  // namespace tavorin::render
