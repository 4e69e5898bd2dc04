#include "launcher/match_address.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "engine_rig.hpp"

namespace tavorin::launcher {
namespace {

using testing::EngineRig;

// A rig on the lobby screen, signed in with a token.
struct SignedInLobby {
  EngineRig rig;
  App& app = *rig.app;
  SignedInLobby() {
    rig.play();
    rig.frames(1);
    app.state.user_name = "Ada";
    app.state.refresh_token = "refresh";
    app.state.access_token = "token";
  }
  void press_play() {
    app.game->play_button->invoke();
    rig.launched->loop.run_once(services::Clock::now());
  }
  nlohmann::json last_command() const { return nlohmann::json::parse(rig.stub->commands().back()); }
};

TEST(LobbyScreen, SignedOutPlayStartsABotMatchWithTheSignInHint) {
  EngineRig rig;
  rig.play();
  rig.frames(1);
  rig.app->game->play_button->invoke();
  auto solo = nlohmann::json::parse(rig.stub->commands().back());
  EXPECT_EQ(solo["cmd"], "solo");
  EXPECT_EQ(solo["bots"], 49);
  EXPECT_LT(solo["seed"].get<double>(), 1000000);
  EXPECT_GE(solo["seed"].get<double>(), 0);
  EXPECT_TRUE(rig.app->game->in_game);
  EXPECT_EQ(rig.app->game->game_notice->text, "Playing against bots: sign in on Account to play online with others.");
  EXPECT_FALSE(rig.app->game->lobby_screen->is_visible());
  EXPECT_TRUE(rig.app->game->hud_grid->is_visible());
}

TEST(LobbyScreen, BotsSwitchedOffSendsNoBotsAndTheStoredCountOtherwise) {
  EngineRig rig;
  rig.play();
  rig.frames(1);
  rig.app->settings_page->bot_count_slider->set_value(12.0);
  rig.app->game->request_solo_match("");
  EXPECT_EQ(nlohmann::json::parse(rig.stub->commands().back())["bots"], 12);
  rig.app->game->leave_game();
  rig.app->state.bots_on = false;
  rig.app->game->request_solo_match("");
  EXPECT_EQ(nlohmann::json::parse(rig.stub->commands().back())["bots"], 0);
}

TEST(LobbyScreen, ARefusedSoloCommandShowsTheReasonAndKeepsTheLobby) {
  EngineRig rig;
  rig.play();
  rig.frames(1);
  rig.stub->refusals["solo"] = "the game is not running";
  rig.app->game->play_button->invoke();
  EXPECT_FALSE(rig.app->game->in_game);
  EXPECT_EQ(rig.app->game->game_notice->text, "the game is not running");
  EXPECT_TRUE(rig.app->game->lobby_screen->is_visible());
}

TEST(LobbyScreen, AWelcomedJoinEntersTheMatchAndEndsTheJoin) {
  SignedInLobby t;
  t.press_play();
  ASSERT_TRUE(t.app.game->online_joining);
  auto online = t.last_command();
  EXPECT_EQ(online, nlohmann::json::parse(R"({"cmd":"online","url":"wss://127.0.0.1:8445/match/","token":"token","mode":"solo"})"));
  EXPECT_EQ(t.app.game->play_label->text, "Cancel");
  EXPECT_EQ(t.app.game->ready_text->text, "Ready");
  EXPECT_TRUE(t.app.game->matchmaking_panel->is_visible());

  t.rig.stub->answer_script["online"] = {"null", R"({"state":"connecting"})", R"({"state":"open"})",
                                         R"({"state":"open","welcomed":true})"};
  t.rig.frames(5);  // frame 6: null changes nothing
  EXPECT_EQ(t.app.game->matchmaking_text->text, "Waiting for server...");
  t.rig.frames(6);
  EXPECT_EQ(t.app.game->matchmaking_text->text, "Waiting for server...");
  t.rig.frames(6);
  EXPECT_EQ(t.app.game->matchmaking_text->text, "Joining the match...");
  t.rig.frames(6);
  EXPECT_FALSE(t.app.game->online_joining);
  EXPECT_TRUE(t.app.game->in_game);
  EXPECT_FALSE(t.app.game->lobby_screen->is_visible());
  EXPECT_TRUE(t.app.game->hud_grid->is_visible());
  EXPECT_EQ(t.rig.stub->commands().back(), R"({"cmd":"lobby","on":false})");
  EXPECT_EQ(t.app.game->play_label->text, "Play");
  // The join is over: an open connection read during the match changes nothing.
  auto commands = t.rig.stub->commands();
  t.rig.frames(12);
  EXPECT_EQ(t.rig.stub->commands(), commands);
  EXPECT_TRUE(t.app.game->in_game);
  EXPECT_FALSE(t.app.game->end_panel->is_visible());
  EXPECT_EQ(t.app.game->game_notice->text, "");
}

TEST(LobbyScreen, AFailedJoinFallsBackToBotsWithItsReason) {
  struct Case {
    std::string answer;
    std::int64_t seconds_later;
    std::string notice;  // empty: still joining
  };
  const Case cases[] = {
      {R"({"state":"closed","error":"server full"})", 1, "Playing against bots: server full."},
      {R"({"state":"closed","error":"","reason":"kicked"})", 1, "Playing against bots: kicked."},
      {R"({"state":"closed"})", 1, "Playing against bots: the match server closed the connection."},
      // The server's text shows without what would act on the screen.
      {R"({"state":"closed","error":"\u001b[2Jfull\u0007\r\n\u202e\ufeff!"})", 1, "Playing against bots: [2Jfull!."},
      {R"({"state":"closed","error":"\u0000","reason":"kicked\u2028"})", 1, "Playing against bots: kicked."},
      {R"({"state":"open"})", 7, ""},
      {R"({"state":"open"})", 8, "Playing against bots: the match server did not answer."},
      {"not json", 30, ""},  // the deadline is looked at only on answers that parse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer + " after " + std::to_string(c.seconds_later));
    SignedInLobby t;
    t.press_play();
    t.rig.stub->answers["online"] = c.answer;
    t.rig.uptime += c.seconds_later;
    t.rig.frames(5);
    if (c.notice.empty()) {
      EXPECT_TRUE(t.app.game->online_joining);
      EXPECT_FALSE(t.app.game->in_game);
      continue;
    }
    EXPECT_FALSE(t.app.game->online_joining);
    EXPECT_TRUE(t.app.game->in_game);
    EXPECT_EQ(t.app.game->game_notice->text, c.notice);
    auto commands = t.rig.stub->commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], R"({"cmd":"leave"})");
    EXPECT_EQ(nlohmann::json::parse(commands.back())["cmd"], "solo");
  }
}

TEST(LobbyScreen, ARefusedOnlineCommandOrNoTokenPlaysAgainstBots) {
  {
    SignedInLobby t;
    t.rig.stub->refusals["online"] = "unknown command online";
    t.press_play();
    EXPECT_FALSE(t.app.game->online_joining);
    EXPECT_EQ(t.app.game->game_notice->text, "Playing against bots: online play could not start (unknown command online).");
    EXPECT_EQ(t.last_command()["cmd"], "solo");
  }
  {
    SignedInLobby t;
    t.app.state.access_token.clear();
    t.press_play();
    // The join waits for the session's refresh, which finds no account service.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (t.app.game->online_joining && std::chrono::steady_clock::now() < deadline) {
      t.rig.launched->loop.run_once(services::Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(t.app.game->game_notice->text, "Playing against bots: Tavorin could not sign you in to the match server.");
    EXPECT_EQ(t.last_command()["cmd"], "solo");
  }
}

TEST(LobbyScreen, PlayAgainCancelsTheJoin) {
  SignedInLobby t;
  t.press_play();
  t.press_play();
  EXPECT_FALSE(t.app.game->online_joining);
  EXPECT_EQ(t.rig.stub->commands().back(), R"({"cmd":"leave"})");
  EXPECT_EQ(t.app.game->play_label->text, "Play");
  EXPECT_EQ(t.app.game->ready_text->text, "Not Ready");
  EXPECT_FALSE(t.app.game->matchmaking_panel->is_visible());
  EXPECT_EQ(t.rig.launched->window.focused(), t.app.game->play_button);
  t.rig.launched->window.request_back();  // Back on the lobby closes the game
  EXPECT_FALSE(t.app.game->engine_running);
}

TEST(LobbyScreen, TheTokenGoesOnlyToTheMatchServerOverASecureLink) {
  struct Case {
    std::string friend_code;
    std::optional<std::string> setting;
    std::string url, refusal;
  };
  const std::string host = "wss://match.example:8445", relay = "wss://relay.example/";
  const Case cases[] = {
      {"", std::nullopt, "wss://match.example:8445/match/", ""},
      {"", "", "wss://match.example:8445/match/", ""},
      {"AB12CD", std::nullopt, "wss://relay.example/relay/match/AB12CD", ""},
      {"AB12CD", "wss://match.example:8445/other", "wss://relay.example/relay/match/AB12CD", ""},
      {"", "wss://match.example:8445/test-match", "wss://match.example:8445/test-match", ""},
      {"", "WSS://MATCH.example:8445/x", "WSS://MATCH.example:8445/x", ""},
      {"", "ws://match.example:8445/match/", "ws://match.example:8445/match/",
       "the match address is not a secure wss:// address"},
      {"", "wss://stranger.example/match/", "wss://stranger.example/match/",
       "the match address is not on Tavorin's match server"},
      {"", "wss://match.example:8445@stranger.example/", "wss://match.example:8445@stranger.example/",
       "the match address is not a secure wss:// address"},
      {"AB/../x", std::nullopt, "", "the friend's code is not letters and digits"},
      {"AB12C\xC3\x89", std::nullopt, "", "the friend's code is not letters and digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.friend_code + " " + c.setting.value_or("(none)"));
    MatchAddress address = resolve_match_url(c.friend_code, c.setting, host, relay);
    EXPECT_EQ(address.url, c.url);
    EXPECT_EQ(address.refusal, c.refusal);
  }
}

TEST(LobbyScreen, AMatchSettingOffTheSecureMatchServerPlaysAgainstBotsWithoutSendingTheToken) {
  const std::pair<const char*, const char*> cases[] = {
      {"ws://127.0.0.1:8445/match/", "the match address is not a secure wss:// address"},
      {"wss://stranger.example:8445/match/", "the match address is not on Tavorin's match server"},
      {"wss://127.0.0.1:8446/match/", "the match address is not on Tavorin's match server"},
      {"wss://127.0.0.1:8445.stranger.example/match/", "the match address is not on Tavorin's match server"},
  };
  for (const auto& [setting, reason] : cases) {
    SCOPED_TRACE(setting);
    SignedInLobby t;
    t.rig.launched->settings.set("match_url", std::string(setting));
    t.press_play();
    for (const auto& command : t.rig.stub->commands()) {
      EXPECT_EQ(command.find("token"), std::string::npos) << command;
      EXPECT_EQ(command.find("\"cmd\":\"online\""), std::string::npos) << command;
    }
    EXPECT_EQ(t.app.game->game_notice->text,
              std::string("Playing against bots: online play could not start (") + reason + ").");
    EXPECT_TRUE(t.app.game->in_game);
    EXPECT_EQ(t.last_command()["cmd"], "solo");
  }
}

TEST(LobbyScreen, TheDesignCanvasScalesUniformlyWithTheWindow) {
  struct Case {
    ui::Size window;
    double scale, left, top;
  };
  const Case cases[] = {{{1280, 720}, 0.8, 0, 0}, {{1920, 1080}, 1.2, 0, 0}, {{1600, 1200}, 1.0, 0, 150}};
  for (const Case& c : cases) {
    EngineRig rig;
    rig.launched->window.resize(c.window);
    rig.play();
    rig.frames(1);
    const ui::Rect& play = rig.app->game->play_button->window_bounds();
    EXPECT_NEAR(play.x, c.left + 1245 * c.scale, 1e-6) << c.window.width;
    EXPECT_NEAR(play.y, c.top + 776 * c.scale, 1e-6) << c.window.width;
    EXPECT_NEAR(play.width, 328 * c.scale, 1e-6) << c.window.width;
    EXPECT_NEAR(play.height, 52 * c.scale, 1e-6) << c.window.width;
    const ui::Rect& friends = rig.app->game->friends_button->window_bounds();
    EXPECT_NEAR(friends.x, c.left + 1462 * c.scale, 1e-6) << c.window.width;
    EXPECT_NEAR(friends.y, c.top + 17 * c.scale, 1e-6) << c.window.width;
  }
}

TEST(LobbyScreen, TheFriendsButtonShowsAndHidesThePanel) {
  EngineRig rig;
  rig.play();
  rig.frames(1);
  rig.app->game->friends_button->invoke();
  EXPECT_TRUE(rig.app->game->friends_panel->is_visible());
  rig.launched->window.request_back();  // Back hides the panel first
  EXPECT_FALSE(rig.app->game->friends_panel->is_visible());
  EXPECT_TRUE(rig.app->game->engine_running);
  EXPECT_EQ(rig.launched->window.focused(), rig.app->game->friends_button);
}

TEST(LobbyScreen, TypingAfterFriendsGoesIntoThePlayerNameBox) {
  EngineRig rig;
  rig.play();
  rig.frames(1);
  ui::Window& window = rig.launched->window;
  const ui::Rect& friends = rig.app->game->friends_button->window_bounds();
  const ui::Point middle{friends.x + friends.width / 2, friends.y + friends.height / 2};
  window.pointer_press(middle);
  window.pointer_release(middle);
  window.update_layout();
  ASSERT_TRUE(rig.app->game->friends_panel->is_visible());
  EXPECT_EQ(window.focused(), rig.app->game->friend_name_box);
  window.text_input("Bonnie");
  EXPECT_EQ(rig.app->game->friend_name_box->text(), "Bonnie");
}

}  // namespace
}  // namespace tavorin::launcher
