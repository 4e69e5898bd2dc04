#include "launcher/game/hud.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "engine_rig.hpp"

namespace tavorin::launcher {
namespace {

using testing::EngineRig;

TEST(HudTexts, CannedAnswersBecomeTheHudLines) {
  struct Case {
    const char* answer;
    HudTexts expected;
  };
  const Case cases[] = {
      {R"({"health":99.9,"shield":50,"weapon":"Pump","loaded":5,"reserve":20,"players_left":42,"kills":3,
           "storm":{"ends_in":75.9,"shrinking":false},"waiting":0})",
       {"HEALTH  99", "SHIELD  50", "Pump   5 / 20", "42 LEFT   3 ELIMINATIONS", "STORM EYE SHRINKS IN  1:15", "", {}}},
      {R"({"storm":{"ends_in":5,"shrinking":true},"waiting":3.2})",
       {"HEALTH  0", "SHIELD  0", "", "0 LEFT   0 ELIMINATIONS", "STORM SHRINKING  0:05", "The bus leaves in 4s", {}}},
      {R"({"storm":{"ends_in":0},"waiting":3.0,"weapon":"Rifle"})",
       {"HEALTH  0", "SHIELD  0", "Rifle", "0 LEFT   0 ELIMINATIONS", "STORM EYE SHRINKS IN  0:00",
        "The bus leaves in 3s", {}}},
      {R"({"weapon":"Rifle","loaded":0,"reserve":null,"waiting":9,"prompt":"Press A to jump"})",
       {"HEALTH  0", "SHIELD  0", "Rifle   0", "0 LEFT   0 ELIMINATIONS", "", "Press A to jump", {}}},
      {R"({"health":"lots","players_left":-3.7,"waiting":-1,"ended":{"won":false,"place":7}})",
       {"HEALTH  0", "SHIELD  0", "", "-3 LEFT   0 ELIMINATIONS", "", "", "#7  ELIMINATED"}},
      {R"({"ended":{"won":true,"place":1}})",
       {"HEALTH  0", "SHIELD  0", "", "0 LEFT   0 ELIMINATIONS", "", "", "#1 VICTORY ROYALE"}},
      // Numbers beyond any whole number read as 0, and a time past the storm's end as 0:00.
      {R"({"health":1e300,"players_left":-1e300,"storm":{"ends_in":-20}})",
       {"HEALTH  0", "SHIELD  0", "", "0 LEFT   0 ELIMINATIONS", "STORM EYE SHRINKS IN  0:00", "", {}}},
      {R"({"storm":{"ends_in":1e300},"waiting":1e300})",
       {"HEALTH  0", "SHIELD  0", "", "0 LEFT   0 ELIMINATIONS", "STORM EYE SHRINKS IN  0:00", "The bus leaves in 0s", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto texts = hud_texts(c.answer);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->health, c.expected.health);
    EXPECT_EQ(texts->shield, c.expected.shield);
    EXPECT_EQ(texts->weapon, c.expected.weapon);
    EXPECT_EQ(texts->players, c.expected.players);
    EXPECT_EQ(texts->storm, c.expected.storm);
    EXPECT_EQ(texts->center, c.expected.center);
    EXPECT_EQ(texts->end_title, c.expected.end_title);
  }
  for (const char* not_an_object : {"null", "", "[1]", "{\"health\":", "42"}) {
    EXPECT_FALSE(hud_texts(not_an_object)) << not_an_object;
  }
}

TEST(HudTexts, WholeNumbersAndClockTextsStayDefined) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(whole_number(99.9), 99);
  EXPECT_EQ(whole_number(-2.5), -2);
  EXPECT_EQ(whole_number(nan), 0);
  EXPECT_EQ(whole_number(inf), 0);
  EXPECT_EQ(whole_number(-inf), 0);
  EXPECT_EQ(whole_number(1e19), 0);
  EXPECT_EQ(clock_text(75.9), "1:15");
  EXPECT_EQ(clock_text(5), "0:05");
  EXPECT_EQ(clock_text(nan), "0:00");
  EXPECT_EQ(clock_text(-1), "0:00");
  EXPECT_EQ(clock_text(3600), "60:00");
}

TEST(GamePage, ItsPresenceHeartbeatEndsWithIt) {
  // The heartbeat is a timer on the UI loop, which outlives the page: a tick after the
  // page has gone must not reach it.
  testing::LaunchedApp launched;
  launched.app->game->start_heartbeat();
  launched.app->game.reset();
  launched.loop.run_once(services::Clock::now() + std::chrono::minutes(1));
}

TEST(GamePage, AnEngineThatCannotDrawHereSaysWhyInPlaceOfABlackPage) {
  struct Case {
    const char* stats;
    const char* shown;  // null: nothing is shown
  };
  const Case cases[] = {
      {R"j({"backend":"headless","not_drawing":"the native graphics back end cannot be used (no adapter)"})j",
       "The game cannot draw here: the native graphics back end cannot be used (no adapter)"},
      {R"({"backend":"dawn-opengles","not_drawing":null})", nullptr},
      {R"({"backend":"headless","not_drawing":null})", nullptr},  // asked for
      {"", nullptr},
  };
  for (const Case& c : cases) {
    EngineRig rig;
    rig.stub->answers["stats"] = c.stats;
    rig.play();
    rig.frames(1);
    ASSERT_TRUE(rig.app->game->engine_running);
    EXPECT_EQ(rig.app->game->game_draw_notice->is_visible(), c.shown != nullptr) << c.stats;
    if (!c.shown) continue;
    EXPECT_EQ(rig.app->game->game_draw_notice->text, c.shown);
    // It stays through a match; the next start asks again.
    rig.app->game->play_button->invoke();
    EXPECT_TRUE(rig.app->game->game_draw_notice->is_visible());
    rig.app->game->close_game();
    rig.stub->answers["stats"] = R"({"backend":"dawn-opengles","not_drawing":null})";
    rig.play();
    EXPECT_FALSE(rig.app->game->game_draw_notice->is_visible());
  }
}

TEST(GamePage, TheHudFollowsTheEngineAndTheEndPanelIsShownOnceWithItsButtonFocused) {
  EngineRig rig;
  rig.into_match();
  App& app = *rig.app;
  EXPECT_TRUE(app.game->hud_grid->is_visible());
  EXPECT_FALSE(app.game->lobby_screen->is_visible());
  rig.stub->answers["hud"] = R"({"health":100,"players_left":50,"storm":{"ends_in":90}})";
  rig.frames(5);  // frame 6 of the run
  EXPECT_EQ(app.game->hud_health_text->text, "HEALTH  100");
  EXPECT_EQ(app.game->hud_players_text->text, "50 LEFT   0 ELIMINATIONS");
  EXPECT_EQ(app.game->hud_storm_text->text, "STORM EYE SHRINKS IN  1:30");

  rig.stub->answers["hud"] = "null";  // leaves every line as it was
  rig.frames(6);
  EXPECT_EQ(app.game->hud_health_text->text, "HEALTH  100");

  rig.stub->answers["hud"] = R"({"health":30,"players_left":1,"ended":{"won":false,"place":7}})";
  rig.frames(6);
  EXPECT_TRUE(app.game->end_panel->is_visible());
  EXPECT_EQ(app.game->end_title->text, "#7  ELIMINATED");
  EXPECT_EQ(rig.launched->window.focused(), app.game->end_lobby_button);
  rig.stub->answers["hud"] = R"({"health":10,"ended":{"won":true}})";
  rig.frames(6);
  EXPECT_EQ(app.game->end_title->text, "#7  ELIMINATED");  // not rewritten while shown
  EXPECT_EQ(app.game->hud_health_text->text, "HEALTH  10");  // the lines go on

  app.game->end_lobby_button->invoke();
  EXPECT_FALSE(app.game->in_game);
  EXPECT_FALSE(app.game->end_panel->is_visible());
  EXPECT_FALSE(app.game->hud_grid->is_visible());
  EXPECT_TRUE(app.game->lobby_screen->is_visible());
  EXPECT_EQ(rig.stub->commands().back(), R"({"cmd":"leave"})");
}

TEST(HudTexts, AClosedConnectionGivesTheNoticeWithTheConnectionsText) {
  struct Case {
    const char* answer;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {R"j({"state":"closed","reason":"the match connection broke (end of stream)","error":"full"})j",
       "Disconnected from the match: the match connection broke (end of stream)."},
      {R"({"state":"closed","reason":null,"error":"kicked"})", "Disconnected from the match: kicked."},
      {R"({"state":"closed","reason":"","error":null})",
       "Disconnected from the match: the match server closed the connection."},
      // The server's text shows without what would act on the screen, and cut short.
      {R"({"state":"closed","reason":"closed with code 4000: \u001b[2Jgone\u0007\r\n\u202e\ufeff\u0085 away"})",
       "Disconnected from the match: closed with code 4000: [2Jgone away."},
      {R"({"state":"closed","reason":"\u0000\u001b\u2028","error":"kicked\u0009"})",
       "Disconnected from the match: kicked."},
      {R"({"state":"open","reason":"unreadable match message: x"})", std::nullopt},
      {R"({"state":"connecting"})", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(closed_connection_notice(c.answer), c.notice) << c.answer;

  const std::string long_reason(std::size_t(1) << 20, 'r');
  const auto notice = closed_connection_notice(R"({"state":"closed","reason":")" + long_reason + R"("})");
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, "Disconnected from the match: " + std::string(512, 'r') + ".");
}

// A signed-in player in an online match the engine welcomed.
struct OnlineMatchRig {
  EngineRig rig;
  App& app = *rig.app;
  OnlineMatchRig() {
    rig.play();
    rig.frames(1);
    app.state.user_name = "Ada";
    app.state.refresh_token = "refresh";
    app.state.access_token = "token";
    app.game->play_button->invoke();
    rig.launched->loop.run_once(services::Clock::now());
    rig.stub->answers["online"] = R"({"state":"open","welcomed":true})";
    rig.stub->answers["hud"] = R"({"health":100,"players_left":20})";
    rig.frames(6);
  }
};

TEST(GamePage, AnOnlineMatchWhoseConnectionClosesSaysWhyAndOffersTheLobby) {
  OnlineMatchRig t;
  App& app = t.app;
  ASSERT_TRUE(app.game->in_game);
  ASSERT_TRUE(app.game->hud_grid->is_visible());
  t.rig.frames(12);
  EXPECT_FALSE(app.game->end_panel->is_visible()) << "an open connection changes nothing";

  t.rig.stub->answers["online"] =
      R"j({"state":"closed","welcomed":true,"reason":"the match connection broke (end of stream)","error":null})j";
  t.rig.frames(6);
  EXPECT_EQ(app.game->game_notice->text, "Disconnected from the match: the match connection broke (end of stream).");
  EXPECT_TRUE(app.game->end_panel->is_visible());
  EXPECT_EQ(app.game->end_title->text, "CONNECTION LOST");
  EXPECT_EQ(t.rig.launched->window.focused(), app.game->end_lobby_button);

  // Seen once: the engine is not asked again, and the panel stays as it is.
  auto polls = [&] { return std::count(t.rig.stub->calls.begin(), t.rig.stub->calls.end(), "query online"); };
  const auto before = polls();
  t.rig.stub->answers["hud"] = R"({"ended":{"won":true}})";
  t.rig.frames(12);
  EXPECT_EQ(polls(), before);
  EXPECT_EQ(app.game->end_title->text, "CONNECTION LOST");

  app.game->end_lobby_button->invoke();
  EXPECT_FALSE(app.game->in_game);
  EXPECT_TRUE(app.game->lobby_screen->is_visible());
  EXPECT_EQ(app.game->game_notice->text, "");
  EXPECT_EQ(t.rig.stub->commands().back(), R"({"cmd":"leave"})");
}

TEST(GamePage, AConnectionClosingAfterTheEndOrInABotMatchChangesNothing) {
  // The end panel already offers the lobby: the close after the end is no news.
  OnlineMatchRig t;
  t.rig.stub->answers["hud"] = R"({"ended":{"won":true,"place":1}})";
  t.rig.frames(6);
  ASSERT_EQ(t.app.game->end_title->text, "#1 VICTORY ROYALE");
  t.rig.stub->answers["online"] = R"({"state":"closed","reason":"closed"})";
  t.rig.frames(12);
  EXPECT_EQ(t.app.game->end_title->text, "#1 VICTORY ROYALE");
  EXPECT_EQ(t.app.game->game_notice->text, "");

  // The end and the close between two looks: the result is what the player sees.
  OnlineMatchRig both;
  both.rig.stub->answers["hud"] = R"({"ended":{"won":false,"place":7}})";
  both.rig.stub->answers["online"] = R"({"state":"closed","reason":"closed"})";
  both.rig.frames(12);
  EXPECT_EQ(both.app.game->end_title->text, "#7  ELIMINATED");
  EXPECT_EQ(both.app.game->game_notice->text, "");

  // A bot match has no connection to watch, whatever the engine answers.
  EngineRig rig;
  rig.into_match();
  rig.stub->answers["online"] = R"({"state":"closed","reason":"closed"})";
  rig.frames(12);
  EXPECT_FALSE(rig.app->game->end_panel->is_visible());
  EXPECT_EQ(std::count(rig.stub->calls.begin(), rig.stub->calls.end(), "query online"), 0);
}

TEST(GamePage, ThePauseOverlaysButtonsResumeLeaveTheMatchOrCloseTheGame) {
  EngineRig rig;
  rig.into_match();
  App& app = *rig.app;
  auto pause_button = [&](std::size_t index) { return static_cast<ui::Button*>(app.game->pause_panel->children()[index].get()); };

  app.game->set_paused(true);
  EXPECT_EQ(rig.launched->window.focused(), app.game->resume_button);
  pause_button(1)->invoke();  // Resume
  EXPECT_FALSE(app.game->paused);
  EXPECT_FALSE(app.game->pause_panel->is_visible());

  app.game->set_paused(true);
  pause_button(2)->invoke();  // Return to lobby
  EXPECT_TRUE(app.game->engine_running);
  EXPECT_FALSE(app.game->in_game);
  EXPECT_FALSE(app.game->pause_panel->is_visible());
  EXPECT_TRUE(app.game->lobby_screen->is_visible());
  EXPECT_EQ(app.game->play_label->text, "Play");
  EXPECT_EQ(rig.launched->window.focused(), app.game->play_button);

  app.game->play_button->invoke();
  app.game->set_paused(true);
  pause_button(3)->invoke();  // Back to Tavorin
  EXPECT_FALSE(app.game->engine_running);
  EXPECT_FALSE(app.game->game_page->is_visible());
  EXPECT_EQ(rig.status(), "The game closed.");
  EXPECT_EQ(rig.stub->calls.back(), "stop");
}

TEST(GamePage, BackPausesInAMatchAndClosesTheGameInTheLobby) {
  EngineRig rig;
  rig.into_match();
  rig.launched->window.request_back();
  EXPECT_TRUE(rig.app->game->paused);
  rig.launched->window.request_back();
  EXPECT_FALSE(rig.app->game->paused);
  rig.app->game->leave_game();
  rig.launched->window.request_back();
  EXPECT_FALSE(rig.app->game->engine_running);
  EXPECT_TRUE(rig.app->shell_grid->is_visible());
}

}  // namespace
}  // namespace tavorin::launcher
