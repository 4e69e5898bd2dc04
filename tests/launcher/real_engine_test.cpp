// The launcher with the real engine library, headless: Play on the sample build.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine_rig.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/height_map.hpp"

namespace tavorin::launcher {
namespace {

using testing::EngineRig;

void write_sample_build(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  auto heights = fixtures::height_map_file(fixtures::island_height_map(16, 1000));
  std::ofstream(folder / "heights-1.8.1.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(heights.data()), static_cast<std::streamsize>(heights.size()));
  fixtures::write_sample_build_archives(folder);
}

TEST(RealEngine, PlayOnTheSampleBuildReachesTheLobbyScreenOverTheEnginesLobby) {
  EngineRig rig(TAVORIN_REAL_ENGINE);
  rig.launched->window.resize({640, 360});
  write_sample_build(rig.local.path() / "builds" / "sample");
  rig.play("sample");
  ASSERT_TRUE(rig.app->engine_running) << rig.app->game_notice->text;
  EXPECT_EQ(rig.app->loading_text->text, "Loading Fortnite sample");
  // The engine is ready once its lobby is loaded, or after 25 s of frame time.
  for (int i = 0; i < 200 && rig.app->loading_panel->is_visible(); ++i) {
    rig.app->drive_frame();
    rig.clock += 0.25;
  }
  rig.launched->window.update_layout();
  ASSERT_TRUE(rig.app->engine_running) << rig.status();
  EXPECT_FALSE(rig.app->loading_panel->is_visible());
  EXPECT_TRUE(rig.app->lobby_screen->is_visible());
  EXPECT_EQ(rig.launched->window.focused(), rig.app->play_button);

  // What the engine presented is the game panel's picture, and shows where no
  // overlay lies over it.
  const ui::Picture& frame = rig.app->game_panel->frame();
  ASSERT_GT(frame.width, 0);
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 360);
  auto image = rig.launched->window.render_image();
  cairo_surface_flush(frame.surface.get());
  const unsigned char* engine = cairo_image_surface_get_data(frame.surface.get());
  int stride = cairo_image_surface_get_stride(frame.surface.get());
  for (auto [x, y] : {std::pair{60, 60}, std::pair{300, 200}}) {
    std::uint32_t word = *reinterpret_cast<const std::uint32_t*>(engine + y * stride + x * 4);
    const std::uint8_t* shown = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    EXPECT_NEAR(shown[0], (word >> 16) & 0xFF, 2) << x << "," << y;
    EXPECT_NEAR(shown[1], (word >> 8) & 0xFF, 2) << x << "," << y;
    EXPECT_NEAR(shown[2], word & 0xFF, 2) << x << "," << y;
  }
  rig.app->close_game();
  EXPECT_EQ(rig.status(), "The game closed.");
}

}  // namespace
}  // namespace tavorin::launcher
