// The lobby as the native back end draws it at 320 x 180, held to reference frames in
// tests/render/golden: the empty lobby after 30 frames of the post chain at a fixed
// step (lobby.png), and the night lobby scene of tools/fixtures (lobby-night.png): the
// sky, the floor and crates under the fixed lights and the moon, the four pads (the
// first two shown with a character on each, the third hovered) under their light
// rings, ground fog, the moon with its fog and a cloud, candles with flames and glows,
// a ghost, and the three figures of the lobby map's cinematic, posed and skinned as the
// sequence has them 2.5 s into its loop.
//
// To make the references again (check them by eye before committing them):
//   TAVORIN_REMAKE_GOLDEN=1 build/debug/tests/render/test_render --gtest_filter='LobbyGolden*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "core/facade.hpp"
#include "core/frame.hpp"
#include "fixtures/golden_scene.hpp"
#include "fixtures/height_map.hpp"
#include "frame-png/frame_png.hpp"
#include "gpu/panel.h"
#include "render/frame_passes.hpp"
#include "render/golden_compare.hpp"
#include "render/lobby_characters.hpp"
#include "render/lobby_scene.hpp"
#include "render/renderer.hpp"

using namespace tavorin;

namespace {

constexpr uint32_t width = 320;
constexpr uint32_t height = 180;
constexpr int frames = 30;
constexpr float step_seconds = 1.0f / 30.0f;

const std::string golden_folder = TAVORIN_GOLDEN_DIR;

// The frame the engine leaves in its panel after the lobby's first `frames` frames,
// or why it cannot be drawn here.
Result<std::vector<uint8_t>> draw_lobby() {
  std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
  tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  panel.pixels = pixels.data();
  panel.pixels_capacity = pixels.size();
  const auto island = fixtures::height_map_file(fixtures::island_height_map(16, 1000));
  auto started = render::create_gpu(&panel, width, height, island, "dawn");
  if (!started) return fail(started.error());
  auto [renderer, input] = *started;
  {
    auto r = renderer.borrow();
    if (!r->gpu_warning.empty()) return fail(r->gpu_warning);
  }
  core::set_lobby_visible(renderer, true);
  for (int i = 0; i < frames; ++i) core::render_frame(renderer, input, step_seconds, width, height);
  {
    auto r = renderer.borrow();
    if (r->presented_frames != uint64_t(frames)) {
      return fail("the engine presented " + std::to_string(r->presented_frames) + " frames of " +
                  std::to_string(frames));
    }
  }
  if (panel.pixel_bytes != pixels.size()) return fail("the panel holds no whole frame");
  render::drop_renderer(renderer);
  return pixels;
}

// Holds a drawn frame against the reference image `name`, or writes it when asked to.
void expect_lobby_golden(const std::vector<uint8_t>& frame, const std::string& name) {
  const std::string path = golden_folder + "/" + name + ".png";
  if (std::getenv("TAVORIN_REMAKE_GOLDEN")) {
    auto written = tools::write_png(path, width, height, frame);
    ASSERT_TRUE(written) << written.error();
    GTEST_SKIP() << "wrote " << path;
  }
  auto golden = tools::read_png(path);
  ASSERT_TRUE(golden) << golden.error();
  ASSERT_EQ(golden->width, width);
  ASSERT_EQ(golden->height, height);
  const render::golden::Difference d = render::golden::compare(frame, golden->pixels);
  EXPECT_GE(d.within, 0.995) << "pixels with every channel within 3/255 of the reference; largest difference "
                             << d.largest << "/255";
  EXPECT_LT(d.mean, 0.5) << "mean difference in 1/255 steps";
  // The reference is not a blank frame: the lobby's night and its fog show.
  double lit = 0;
  for (size_t i = 0; i < golden->pixels.size(); i += 4)
    lit += golden->pixels[i] + golden->pixels[i + 1] + golden->pixels[i + 2];
  EXPECT_GT(lit / double(width * height), 10.0);
  if (::testing::Test::HasFailure()) {
    const std::string got = ::testing::TempDir() + "golden-" + name + "-got.png";
    if (tools::write_png(got, width, height, frame))
      std::printf("golden %s: this run's frame is %s\n", name.c_str(), got.c_str());
  }
}

TEST(LobbyGolden, ThirtyFramesOfThePostChainMatchTheReference) {
  auto frame = draw_lobby();
  if (!frame) GTEST_SKIP() << "the native back end is not available here: " << frame.error();
  expect_lobby_golden(*frame, "lobby");
}

// The night lobby scene with the player and a friend on the first two pads and the
// cinematic's figures, drawn straight through the frame's passes, the lobby's clock
// and the engine clock pinned: the first frame sets the exposure, the later ones keep
// it.
Result<std::vector<uint8_t>> draw_night_lobby() {
  constexpr float lobby_clock = 2.5f;
  std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
  tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  panel.pixels = pixels.data();
  panel.pixels_capacity = pixels.size();
  const auto island = fixtures::height_map_file(fixtures::golden_island());
  auto started = render::create_gpu(&panel, width, height, island, "dawn");
  if (!started) return fail(started.error());
  auto renderer = started->first;
  Status drawn;
  {
    auto r = renderer.borrow_mut();
    if (!r->gpu_warning.empty()) return fail(r->gpu_warning);
    DrawList world, shadow;
    drawn = render::golden::add_lobby_scene(*r, world, shadow);
    if (drawn) drawn = render::golden::upload_world_lists(*r, std::move(world), std::move(shadow));
    if (drawn) {
      auto actors = render::golden::lobby_character_list(*r, lobby_clock, 1);
      if (actors) {
        drawn = render::upload_instances(r->scene.actors, r->device, r->queue, "actor instances", std::move(*actors));
      } else {
        drawn = fail(actors.error());
      }
    }
    render::golden::show_night_lobby(*r, 2, 2, lobby_clock);
    PinnedEngineClock pinned(75000.0);
    for (int i = 0; drawn && i < 3; ++i) drawn = render::draw_frame(*r, step_seconds);
  }
  render::drop_renderer(renderer);
  if (!drawn) return fail("the night lobby: " + drawn.error());
  if (panel.pixel_bytes != pixels.size()) return fail("the panel holds no whole frame");
  return pixels;
}

TEST(LobbyGolden, TheNightLobbySceneMatchesTheReference) {
  auto frame = draw_night_lobby();
  if (!frame) {
    if (frame.error().starts_with("the night lobby")) FAIL() << frame.error();
    GTEST_SKIP() << "the native back end is not available here: " << frame.error();
  }
  expect_lobby_golden(*frame, "lobby-night");
}

}  // namespace
