// The launcher frame drawn headless at the console's size, against golden images kept
// in the sources. To remake them after an intended change of look:
//   TAVORIN_REMAKE_GOLDEN=1 build/debug/tests/launcher/test_launcher_frame_golden

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "engine_rig.hpp"
#include "launcher_harness.hpp"
#include "render/golden_compare.hpp"

namespace tavorin::launcher {
namespace {

using testing::LaunchedApp;

bool font_installed() { return std::filesystem::exists(testing::install_folder / "Assets" / "Ubuntu-Light.ttf"); }

void expect_golden(ui::Window& window, const std::string& name) {
  ui::RgbaImage got = window.render_image();
  const std::string path = std::string(TAVORIN_GOLDEN_DIR) + "/" + name + ".png";
  if (std::getenv("TAVORIN_REMAKE_GOLDEN")) {
    std::filesystem::create_directories(TAVORIN_GOLDEN_DIR);
    ASSERT_TRUE(ui::write_png(got, path));
  }
  auto want = ui::read_png(path);
  ASSERT_TRUE(want) << want.error();
  ASSERT_EQ(got.width, want->width);
  ASSERT_EQ(got.height, want->height);
  auto d = render::golden::compare(got.pixels, want->pixels);
  // Text edges may move by a shade between font library versions; nothing else may.
  EXPECT_GE(d.within, 0.999) << name;
  EXPECT_LE(d.mean, 0.2) << name;
  if (::testing::Test::HasFailure()) {
    auto kept = std::filesystem::path(::testing::TempDir()) / (name + ".got.png");
    (void)ui::write_png(got, kept);
    ADD_FAILURE() << "the drawn frame is kept in " << kept;
  }
}

struct GoldenCase {
  const char* name;
  std::function<void(App&)> arrange;
};

TEST(LauncherFrameGolden, MatchesTheGoldenImages) {
  if (!font_installed()) GTEST_SKIP() << "the launcher's font is not installed (scripts/setup installs it)";
  const GoldenCase cases[] = {
      {"launcher_frame", [](App&) {}},
      {"launcher_frame_settings", [](App& app) {
         app.show_page(3);
         app.select_game(1);
         app.set_status("The game closed.");
       }},
      {"launcher_setup", [](App& app) { app.setup_guide->setup_go(0); }},
      {"launcher_account_signed_out", [](App& app) {
         app.show_page(2);
         app.account_page->account_user_box->set_text("ada");
         app.account_page->account_password_box->set_password("correct horse");
       }},
      {"launcher_account_signed_in", [](App& app) {
         app.state.session->set_session("access", "refresh", "ada");
         app.show_page(2);
         app.set_status("Signed in as ada");
       }},
      {"settings_fortnite", [](App& app) {
         app.show_page(3);
         app.settings_page->show_settings_tab(1);
       }},
      {"settings_fortnite_lower", [](App& app) {
         app.show_page(3);
         app.settings_page->set_option("vbucks", "quests_hard");
         app.settings_page->set_option("winterfest", true);
         app.settings_page->set_option("winterfest_start", "2026-12-01");
         app.settings_page->set_winterfest_delivery(0);
         app.settings_page->show_settings_tab(1);
         auto* viewer = static_cast<ui::ScrollViewer*>(app.pages[3]->children()[0].get());
         viewer->change_view(1200);
       }},
      {"settings_roblox", [](App& app) {
         app.show_page(3);
         app.settings_page->show_settings_tab(2);
       }},
      {"my_builds", [](App& app) {
         app.set_installed("1.8.1", true);
         app.set_installed(app.state.builds[3].id, true);
         app.library_page->render_library();
         app.library_page->set_friend_code("k2m-9q4");
       }},
      {"browse_downloading", [](App& app) {
         app.state.compat_versions = {"1.8.1"};
         app.set_installed("1.8.1", true);
         app.download_job->build_id = app.state.builds[4].id;
         app.show_page(1);
         // The job's progress as the download fills it in.
         app.browse_page->download_bar->columns = {ui::GridLength::star(0.4), ui::GridLength::star(0.6)};
         app.browse_page->download_label->text = "Downloading  1.2 GB / 3.0 GB";
         app.browse_page->download_speed_label->text = "12.5 MB/s";
       }},
  };
  // A signed-in page asks the account for its game options; here nothing answers, so
  // the frames show what is drawn before any answer.
  AuthedRequest unanswered = [](std::string_view, std::string, std::optional<Json>, std::function<void(Json)>) {};
  for (const GoldenCase& c : cases) {
    LaunchedApp t({}, nullptr, [&](Platform& p) { p.authed_request = unanswered; });
    c.arrange(*t.app);
    t.window.update_layout();
    expect_golden(t.window, c.name);
  }
}

// The game page over a pinned engine picture (the stand-in engine's red and blue
// halves): the lobby screen, a match's HUD, and the pause overlay.
TEST(GamePageGolden, MatchesTheGoldenImages) {
  if (!font_installed()) GTEST_SKIP() << "the launcher's font is not installed (scripts/setup installs it)";
  const GoldenCase cases[] = {
      {"game_lobby", [](App&) {}},
      {"game_match", [](App& app) {
         app.game->play_button->invoke();
         app.game->update_hud();
       }},
      {"game_paused", [](App& app) {
         app.game->play_button->invoke();
         app.game->update_hud();
         app.game->set_paused(true);
       }},
  };
  for (const GoldenCase& c : cases) {
    testing::EngineRig rig;
    rig.stub->answers["hud"] =
        R"({"health":87.5,"shield":25,"weapon":"Assault Rifle","loaded":24,"reserve":96,"players_left":37,)"
        R"("kills":2,"storm":{"ends_in":75.9,"shrinking":false},"waiting":0})";
    rig.play();
    rig.frames(1);
    c.arrange(*rig.app);
    rig.launched->window.update_layout();
    expect_golden(rig.launched->window, c.name);
  }
}

}  // namespace
}  // namespace tavorin::launcher
