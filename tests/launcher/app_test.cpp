#include "launcher/app.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "launcher_harness.hpp"
#include "test_folder.hpp"

namespace tavorin::launcher {
namespace {

using testing::LaunchedApp;
using ui::Key;

TEST(LauncherStart, ShowsMyBuildsWithFortniteChosen) {
  LaunchedApp t;
  App& app = *t.app;
  ASSERT_TRUE(app.launched());
  EXPECT_EQ(app.page_index, 0);
  EXPECT_TRUE(app.pages[0]->is_visible());
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(app.pages[static_cast<std::size_t>(i)]->is_visible());
  EXPECT_EQ(t.window.focused(), app.nav_buttons[0]);
  EXPECT_EQ(app.nav_buttons[0]->look().background, make_brush(palette::accent));
  EXPECT_EQ(app.nav_markers[0]->background, make_brush(palette::highlight));
  EXPECT_EQ(app.nav_buttons[1]->look().foreground, make_brush(palette::muted));
  EXPECT_EQ(app.game_markers[0]->background, make_brush(palette::highlight));
  EXPECT_EQ(app.game_markers[1]->background, make_brush(palette::clear));
  EXPECT_EQ(app.version_text->text, "TAVORIN 1.0.0");
  EXPECT_EQ(t.window.resources().text("ContentControlThemeFontFamily")->c_str(), std::string(launcher_font));
  EXPECT_EQ(app.root_grid->children().size(), 3u);  // shell, setup guide, game page
  EXPECT_FALSE(app.setup_guide->setup_root->is_visible());
}

TEST(LauncherStart, ALaterLaunchOnlyActivatesTheWindow) {
  LaunchedApp t;
  ui::Element* first = t.window.content();
  t.app->OnLaunched("again");
  EXPECT_EQ(t.window.content(), first);
}

TEST(LauncherStart, AFailedLaunchShowsOnlyItsText) {
  tavorin::testing::TestFolder folder;
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    bool http_fails;
    const char* text;
  };
  const Case cases[] = {
      {"the HTTP client cannot be made", nullptr, true, "Tavorin could not start: no network stack"},
      {"the configuration is broken", "{\"account_service\": \"ftp://example.test/\"}", false,
       "Tavorin could not start: the launcher setting \"account_service\" must start with https:// "
       "(or http:// on this machine's loopback): ftp://example.test/"},
  };
  for (const Case& c : cases) {
    auto config = folder.path() / (std::string(c.name) + ".json");
    if (c.config) std::ofstream(config) << c.config;
    auto make_client = [fails = c.http_fails](services::PostToUi) -> std::shared_ptr<services::HttpClient> {
      if (fails) throw std::runtime_error("no network stack");
      return nullptr;
    };
    LaunchedApp t(config, make_client);
    EXPECT_FALSE(t.app->launched()) << c.name;
    auto* text = dynamic_cast<ui::TextBlock*>(t.window.content());
    ASSERT_NE(text, nullptr) << c.name;
    EXPECT_TRUE(text->children().empty());
    EXPECT_EQ(text->text, c.text) << c.name;
    EXPECT_EQ(text->font_size, 24);
    EXPECT_EQ(text->foreground, make_brush(palette::white));
  }
}

TEST(LauncherShoulders, CycleThePagesBothWays) {
  struct Case {
    int from;
    Key key;
    int to;
  };
  for (const Case& c : {Case{0, Key::gamepad_left_shoulder, 3}, Case{3, Key::gamepad_right_shoulder, 0},
                        Case{1, Key::gamepad_right_shoulder, 2}, Case{2, Key::gamepad_left_shoulder, 1},
                        Case{1, Key::gamepad_x, -1}}) {
    EXPECT_EQ(shoulder_page({false, true, false, c.from}, c.key), c.to) << c.from;
  }
  LaunchedApp t;
  EXPECT_TRUE(t.press(Key::gamepad_left_shoulder));
  EXPECT_EQ(t.app->page_index, 3);
  EXPECT_TRUE(t.press(Key::gamepad_right_shoulder));
  EXPECT_EQ(t.app->page_index, 0);
  EXPECT_TRUE(t.app->pages[0]->is_visible());
}

TEST(LauncherShoulders, AreIgnoredWhileSomethingCoversTheShell) {
  struct Case {
    const char* name;
    ShoulderState state;
  };
  for (const Case& c : {Case{"the engine runs", {true, true, false, 1}},
                        Case{"the wizard or the game page is up", {false, false, false, 1}},
                        Case{"the remove dialog is open", {false, true, true, 1}}}) {
    EXPECT_EQ(shoulder_page(c.state, Key::gamepad_left_shoulder), -1) << c.name;
    EXPECT_EQ(shoulder_page(c.state, Key::gamepad_right_shoulder), -1) << c.name;
  }
  LaunchedApp t;
  t.app->library_page->remove_dialog_open = true;
  EXPECT_FALSE(t.press(Key::gamepad_right_shoulder));
  EXPECT_EQ(t.app->page_index, 0);
  t.app->library_page->remove_dialog_open = false;
  t.app->setup_guide->setup_go(0);
  t.press(Key::gamepad_right_shoulder);
  EXPECT_EQ(t.app->page_index, 0);
}

TEST(LauncherBack, DecidesByTheFirstMatchingCase) {
  struct Case {
    const char* name;
    BackState state;
    BackAction action;
  };
  auto running = [](bool friends, bool joining, bool in_game, bool ended) {
    BackState s;
    s.engine_running = true;
    s.friends_panel_visible = friends;
    s.online_joining = joining;
    s.in_game = in_game;
    s.match_end_visible = ended;
    s.shell_visible = false;
    return s;
  };
  auto shell = [](bool setup, int step, bool shell_visible, int page) {
    BackState s;
    s.setup_visible = setup;
    s.setup_step = step;
    s.shell_visible = shell_visible;
    s.page_index = page;
    return s;
  };
  const Case cases[] = {
      {"friends panel over everything", running(true, true, true, true), BackAction::close_friends_panel},
      {"a join in progress", running(false, true, true, true), BackAction::cancel_join},
      {"the lobby", running(false, false, false, true), BackAction::close_game},
      {"the match has ended", running(false, false, true, true), BackAction::leave_game},
      {"a running match", running(false, false, true, false), BackAction::toggle_pause},
      {"wizard at a later step", shell(true, 2, false, 3), BackAction::setup_step_back},
      {"wizard at its first step", shell(true, 0, false, 3), BackAction::nothing},
      {"another page", shell(false, -1, true, 2), BackAction::show_first_page},
      {"My builds", shell(false, -1, true, 0), BackAction::nothing},
      {"the game page without the engine", shell(false, -1, false, 2), BackAction::nothing},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_back(c.state), c.action) << c.name;
}

TEST(LauncherBack, BOnAPageShowsMyBuildsAndPausesAMatch) {
  LaunchedApp t;
  App& app = *t.app;
  app.show_page(2);
  EXPECT_TRUE(t.press(Key::gamepad_b));
  EXPECT_EQ(app.page_index, 0);
  EXPECT_TRUE(t.press(Key::gamepad_b));
  EXPECT_EQ(app.page_index, 0);
  app.game->engine_running = true;
  app.game->in_game = true;
  t.press(Key::gamepad_b);
  EXPECT_TRUE(app.game->paused);
  t.press(Key::gamepad_b);
  EXPECT_FALSE(app.game->paused);
}

TEST(LauncherNavigation, ChoosingAGameKeepsThePage) {
  LaunchedApp t;
  App& app = *t.app;
  app.show_page(1);
  app.select_game(1);
  EXPECT_EQ(app.state.game_kind, 1);
  EXPECT_EQ(app.page_index, 1);
  EXPECT_EQ(app.game_markers[1]->background, make_brush(palette::highlight));
  EXPECT_EQ(app.game_markers[0]->background, make_brush(palette::clear));
  app.show_page(4);
  app.show_page(-1);
  EXPECT_EQ(app.page_index, 1);
  // Pressing a sidebar entry shows its page.
  app.nav_buttons[3]->invoke();
  EXPECT_EQ(app.page_index, 3);
}

TEST(LauncherNavigation, StatusLineKeepsTheLatestText) {
  LaunchedApp t;
  t.app->set_status("The game closed.");
  t.app->set_status("Setup finished.");
  EXPECT_EQ(t.app->status_text->text, "Setup finished.");
  EXPECT_EQ(t.app->status_text->text_trimming, ui::TextTrimming::character_ellipsis);
  EXPECT_EQ(t.app->status_text->text_wrapping, ui::TextWrapping::no_wrap);
}

TEST(LauncherNavigation, TheCommunityButtonOpensTheConfiguredLink) {
  tavorin::testing::TestFolder folder;
  auto config = folder.path() / "launcher-config.json";
  std::ofstream(config) << R"({"community_link": "https://chat.example.test/invite/tavorin"})";
  LaunchedApp t(config);
  t.app->open_community_link();
  ASSERT_EQ(t.links.launched().size(), 1u);
  EXPECT_EQ(t.links.launched()[0], "https://chat.example.test/invite/tavorin");
}

}  // namespace
}  // namespace tavorin::launcher
