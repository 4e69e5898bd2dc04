// The launcher with the real engine library, headless: Play on the sample build.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine_rig.hpp"
#include "launcher/game/hud.hpp"
#include "launcher/scripted_run.hpp"
#include "sample_build.hpp"

namespace tavorin::launcher {
namespace {

using testing::EngineRig;
using testing::play_to_the_lobby;
using testing::write_sample_build;

// Frames `step` seconds apart until `done` (at most `limit` of them).
template <class Done>
bool frames_until(EngineRig& rig, double step, int limit, Done done) {
  for (int i = 0; i < limit; ++i) {
    if (!rig.app->game->engine_running) return false;
    rig.app->game->drive_frame();
    rig.clock += step;
    if (done()) return true;
  }
  return false;
}

std::string hud_phase(App& app) {
  auto hud = parse_object(app.game->query_engine("hud"));
  return hud && hud->contains("phase") && (*hud)["phase"].is_string() ? (*hud)["phase"].get<std::string>() : "";
}

TEST(RealEngine, PlayOnTheSampleBuildReachesTheLobbyScreenOverTheEnginesLobby) {
  EngineRig rig(TAVORIN_REAL_ENGINE);
  play_to_the_lobby(rig);
  EXPECT_EQ(rig.launched->window.focused(), rig.app->game->play_button);

  // What the engine presented is the game panel's picture, and shows where no
  // overlay lies over it.
  const ui::Picture& frame = rig.app->game->game_panel->frame();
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
  rig.app->game->close_game();
  EXPECT_EQ(rig.status(), "The game closed.");
}

TEST(RealEngine, ASoloMatchFromTheLobbyJumpPauseReturnAndClose) {
  EngineRig rig(TAVORIN_REAL_ENGINE);
  play_to_the_lobby(rig);

  rig.app->game->play_button->invoke();  // signed out: a match against bots
  ASSERT_TRUE(rig.app->game->in_game) << rig.app->game->game_notice->text;
  EXPECT_EQ(rig.app->game->game_notice->text, "Playing against bots: sign in on Account to play online with others.");
  EXPECT_TRUE(rig.app->game->hud_grid->is_visible());
  EXPECT_FALSE(rig.app->game->lobby_screen->is_visible());

  // The bus leaves a few seconds into the match; A jumps.
  ASSERT_TRUE(frames_until(rig, 0.1, 200, [&] { return hud_phase(*rig.app) == "bus"; })) << hud_phase(*rig.app);
  GamepadReading jump;
  jump.buttons = gamepad_buttons::a;
  rig.pad = jump;
  rig.frames(2);
  rig.pad.reset();
  ASSERT_TRUE(frames_until(rig, 0.1, 10, [&] { return hud_phase(*rig.app) == "skydive"; })) << hud_phase(*rig.app);
  // The HUD follows the engine's answer every sixth frame.
  rig.frames(12);
  EXPECT_THAT(rig.app->game->hud_players_text->text, ::testing::MatchesRegex("[0-9]+ LEFT   0 ELIMINATIONS"));
  EXPECT_THAT(rig.app->game->hud_storm_text->text, ::testing::MatchesRegex("STORM (EYE SHRINKS IN|SHRINKING)  [0-9]+:[0-9][0-9]"));
  EXPECT_THAT(rig.app->game->hud_health_text->text, ::testing::StartsWith("HEALTH  "));

  // Menu pauses; held, it keeps the pause; the engine gets only zeros meanwhile.
  GamepadReading menu;
  menu.buttons = gamepad_buttons::menu;
  menu.left_y = 1.0;
  rig.pad = menu;
  rig.frames(1);
  EXPECT_TRUE(rig.app->game->paused);
  rig.frames(10);
  EXPECT_TRUE(rig.app->game->paused);
  EXPECT_TRUE(rig.app->game->pause_panel->is_visible());
  EXPECT_EQ(rig.launched->window.focused(), rig.app->game->resume_button);
  rig.pad.reset();
  rig.frames(2);
  EXPECT_TRUE(rig.app->game->paused);
  EXPECT_EQ(hud_phase(*rig.app), "skydive");

  // "Return to lobby" leaves the match; the engine runs on in its lobby.
  ui::Button* to_lobby = nullptr;
  for (const auto& child : rig.app->game->pause_panel->children()) {
    auto* button = dynamic_cast<ui::Button*>(child.get());
    if (button && button->content_text() == "Return to lobby") to_lobby = button;
  }
  ASSERT_NE(to_lobby, nullptr);
  to_lobby->invoke();
  EXPECT_FALSE(rig.app->game->in_game);
  EXPECT_FALSE(rig.app->game->paused);
  EXPECT_TRUE(rig.app->game->lobby_screen->is_visible());
  EXPECT_FALSE(rig.app->game->hud_grid->is_visible());
  rig.frames(6);
  EXPECT_TRUE(rig.app->game->engine_running);
  EXPECT_EQ(rig.app->game->query_engine("hud"), "null");

  rig.launched->window.request_back();  // Back on the lobby screen closes the game
  EXPECT_FALSE(rig.app->game->engine_running);
  EXPECT_EQ(rig.status(), "The game closed.");
  EXPECT_TRUE(rig.app->shell_grid->is_visible());
}

TEST(ScriptedRun, StepNames) {
  auto steps = parse_script_steps("account,download-stop,download,play");
  ASSERT_TRUE(steps) << steps.error();
  EXPECT_EQ(*steps, (std::vector<ScriptStep>{ScriptStep::account, ScriptStep::download_stop, ScriptStep::download,
                                             ScriptStep::play}));
  for (const char* wrong : {"", "play,", "Play", "play,,account", "jump"}) {
    EXPECT_FALSE(parse_script_steps(wrong)) << wrong;
  }
}

// Width and height from a PNG file's header; zeros when it is not one.
std::pair<std::uint32_t, std::uint32_t> picture_size(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head) || head[1] != 'P' || head[2] != 'N' || head[3] != 'G') {
    return {0, 0};
  }
  auto big_endian = [&](int at) {
    return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 | std::uint32_t(head[at + 2]) << 8 |
           std::uint32_t(head[at + 3]);
  };
  return {big_endian(16), big_endian(20)};
}

// The demo's play-through on the real engine: every picture written, each step having
// done what it shows (the run checks that itself and answers 0).
TEST(ScriptedRun, PlaysTheInstalledSampleBuildThroughTheLaunchersOwnButtons) {
  tavorin::testing::TestFolder local, frames;
  ScriptOptions options;
  options.steps = {ScriptStep::play};
  options.frames = frames.path();
  options.match_seconds = 0.2;
  ScriptedRun run(options);
  testing::LaunchedApp launched({}, nullptr, [&](Platform& p) {
    p.local_folder = local.path();
    p.engine_library = TAVORIN_REAL_ENGINE;
    run.attach(p);
  });
  launched.window.resize({640, 360});
  write_sample_build(local.path() / "builds" / "1.8.1");
  launched.app->set_installed("1.8.1", true);
  ASSERT_EQ(run.run(*launched.app, launched.window, launched.loop), 0);
  // Every picture at the window's size, though the frames between them were drawn small.
  for (const char* name : {"launcher-page.png", "launcher-lobby.png", "launcher-match.png", "launcher-paused.png",
                           "launcher-back-in-lobby.png", "launcher-closed.png"}) {
    EXPECT_EQ(picture_size(frames.path() / name), (std::pair<std::uint32_t, std::uint32_t>{640, 360})) << name;
  }
  EXPECT_EQ(launched.window.size(), (ui::Size{640, 360}));
  EXPECT_EQ(launched.app->status_text->text, "The game closed.");
}

}  // namespace
}  // namespace tavorin::launcher
