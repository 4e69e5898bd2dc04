#pragma once
// The sample build on disk, and the real engine's start on it up to the lobby screen,
// for the tests that play with the real engine library.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine_rig.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/height_map.hpp"

namespace tavorin::launcher::testing {

inline void write_sample_build(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  auto heights = fixtures::height_map_file(fixtures::island_height_map(16, 1000));
  std::ofstream(folder / "heights-1.8.1.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(heights.data()), static_cast<std::streamsize>(heights.size()));
  fixtures::write_sample_build_archives(folder);
}

// The lobby screen up over the engine's lobby, on a 640 x 360 window.
inline void play_to_the_lobby(EngineRig& rig) {
  rig.launched->window.resize({640, 360});
  write_sample_build(rig.local.path() / "builds" / "sample");
  rig.play("sample");
  ASSERT_TRUE(rig.app->game->engine_running) << rig.app->game->game_notice->text;
  EXPECT_EQ(rig.app->game->loading_text->text, "Loading Fortnite sample");
  // The engine is ready once its lobby is loaded, or after 25 s of frame time.
  for (int i = 0; i < 200 && rig.app->game->loading_panel->is_visible(); ++i) {
    rig.app->game->drive_frame();
    rig.clock += 0.25;
  }
  rig.launched->window.update_layout();
  ASSERT_TRUE(rig.app->game->engine_running) << rig.status();
  ASSERT_FALSE(rig.app->game->loading_panel->is_visible());
  EXPECT_TRUE(rig.app->game->lobby_screen->is_visible());
}

}  // namespace tavorin::launcher::testing
