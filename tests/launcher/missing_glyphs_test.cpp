// Every text and icon the launcher draws has its glyphs: no page, tab, wizard step or
// game page screen shows a missing-glyph box.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine_rig.hpp"
#include "launcher/settings_page.hpp"
#include "launcher_harness.hpp"

namespace tavorin::launcher {
namespace {

using testing::LaunchedApp;

// Both files have to be there. With either one gone the tests skip, so a machine that was not set
// up reports no false faults.
bool fonts_installed() {
  return std::filesystem::exists(testing::install_folder / "Assets" / "Ubuntu-Light.ttf") &&
         std::filesystem::exists(testing::install_folder / "Assets" / "MaterialIcons-Regular.ttf");
}

// Each text goes on its own indented line. The leading line break puts even the first one below
// the screen's name in a failure message.
std::string listed(const std::set<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += "\n  " + t;
  return all;
}

// `show` also gets the window, so that an entry with several states can render each of them
// itself. The loop renders only the state it ends in.
struct Screen {
  const char* name;
  std::function<void(App&, ui::Window&)> show;
};

TEST(LauncherGlyphs, NoPageDrawsAMissingGlyph) {
  if (!fonts_installed()) GTEST_SKIP() << "the launcher's fonts are not installed (scripts/setup installs them)";
  const Screen screens[] = {
      {"My builds with builds", [](App& app, ui::Window&) {
         app.set_installed("1.8.1", true);
         app.show_page(0);
       }},
      {"My builds, the other game's notice", [](App& app, ui::Window&) {
         app.select_game(1);
         app.show_page(0);
       }},
      {"Browse", [](App& app, ui::Window&) { app.show_page(1); }},
      {"Account, signed out", [](App& app, ui::Window&) { app.show_page(2); }},
      {"Account, signed in", [](App& app, ui::Window&) {
         app.state.session->set_session("access", "refresh", "ada");
         app.show_page(2);
       }},
      {"Settings, every tab", [](App& app, ui::Window& window) {
         app.show_page(3);
         for (int tab = 0; tab < 3; ++tab) {
           app.settings_page->show_settings_tab(tab);
           // Rendered inside the loop, since the render after `show` draws the last tab only. The
           // single check at the end covers the earlier tabs through the texts the fonts recorded
           // here.
           window.render_image();
         }
       }},
      {"the setup wizard, every step", [](App& app, ui::Window& window) {
         for (int step = 0; step < 3; ++step) {
           app.setup_guide->setup_go(step);
           window.render_image();
         }
       }},
  };
  // Never calls its callback, so a signed-in page is drawn as it looks while it still waits for
  // the account.
  AuthedRequest unanswered = [](std::string_view, std::string, std::optional<Json>, std::function<void(Json)>) {};
  for (const Screen& s : screens) {
    // A new app for each screen: the installed build, the chosen game or the session of one entry
    // can't change what the next one draws.
    LaunchedApp t({}, nullptr, [&](Platform& p) { p.authed_request = unanswered; });
    s.show(*t.app, t.window);
    t.window.render_image();
    EXPECT_TRUE(t.window.fonts().texts_with_missing_glyphs().empty())
        << s.name << ":" << listed(t.window.fonts().texts_with_missing_glyphs());
  }
}

TEST(LauncherGlyphs, NoGamePageScreenDrawsAMissingGlyph) {
  if (!fonts_installed()) GTEST_SKIP() << "the launcher's fonts are not installed (scripts/setup installs them)";
  const Screen screens[] = {
      {"the lobby", [](App&, ui::Window&) {}},
      {"the lobby with the friends panel", [](App& app, ui::Window&) { app.game->toggle_friends_panel(true); }},
      {"a match", [](App& app, ui::Window&) {
         app.game->play_button->invoke();
         // Fills the HUD for the match just started, so its texts are there when the screen is
         // rendered.
         app.game->update_hud();
       }},
      {"the pause menu", [](App& app, ui::Window&) {
         app.game->play_button->invoke();
         app.game->update_hud();
         app.game->set_paused(true);
       }},
  };
  for (const Screen& s : screens) {
    testing::EngineRig rig;
    rig.play();
    // One frame runs before `show`, so each entry starts from a game page that has already been
    // driven once.
    rig.frames(1);
    ui::Window& window = rig.launched->window;
    s.show(*rig.app, window);
    window.render_image();
    EXPECT_TRUE(window.fonts().texts_with_missing_glyphs().empty())
        << s.name << ":" << listed(window.fonts().texts_with_missing_glyphs());
  }
}

}  // namespace
}  // namespace tavorin::launcher
