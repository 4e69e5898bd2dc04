// The Settings page: tabs, the launcher's own choices, and the bot settings' debounced
// synchronisation with the account.

#include <gtest/gtest.h>

#include "settings_fixture.hpp"
#include "test_folder.hpp"

namespace tavorin::launcher {
namespace {

using testing::is_marked;
using testing::ok_answer;
using testing::SettingsApp;

// Drives the Settings page through its own buttons and sliders, with a recording service in place
// of the account and a loop whose time the tests advance. A bot change is saved locally at once;
// signed in, it also starts a pause of about 1.2 s, after which one PATCH carries the switch,
// count and difficulty. Loads and pushes share one busy state, so a change made during either
// waits for its answer. Signing in sends an options load of its own, which tests answer, clear or
// count before judging later requests. The closing tests use an account that delays its answers,
// so that changes overlap pushes.
Json page_bot_answer(Json count, Json difficulty) {
  Json answer = ok_answer(Json::object());
  // A null argument leaves its key out of the answer altogether, which is how the "count absent"
  // case is built.
  if (!count.is_null()) answer["bot_count"] = std::move(count);
  if (!difficulty.is_null()) answer["bot_difficulty"] = std::move(difficulty);
  answer["bots"] = false;  // never applied
  return answer;
}

TEST(SettingsPageTabs, ShowsOneTabAtATime) {
  SettingsApp t;
  SettingsPage& page = t.page();
  // Stops the test here on a mismatch, because the loops below index panels and buttons 0 to 2.
  ASSERT_EQ(page.settings_tab_panels.size(), 3u);
  // Ending on 0 checks the first tab after another one was open, not merely in the state the page
  // starts in.
  for (int index : {1, 2, 0}) {
    page.settings_tab_buttons[static_cast<std::size_t>(index)]->invoke();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(page.settings_tab_panels[static_cast<std::size_t>(i)]->is_visible(), i == index);
      EXPECT_EQ(is_marked(*page.settings_tab_buttons[static_cast<std::size_t>(i)]), i == index);
    }
  }
  // Signed out, the Fortnite tab asks the service for nothing.
  page.show_settings_tab(1);
  EXPECT_TRUE(t.service.requests.empty());
}

TEST(SettingsPageTabs, AfterPlayChoicesAreSavedAndDescribed) {
  SettingsApp t;
  SettingsPage& page = t.page();
  EXPECT_EQ(page.after_play_text->text,
            "When you press Play: Tavorin stays where it is; the game opens over it, and B brings Tavorin back.");
  page.after_play_buttons[1]->invoke();
  // State, store, text and mark have all changed by the time invoke() returns; the loop is not run
  // in between.
  EXPECT_EQ(t.app().state.after_play, "minimize");
  EXPECT_EQ(t.launched.settings.text("after_play"), "minimize");
  EXPECT_EQ(page.after_play_text->text, "When you press Play: Tavorin goes to the background while you play.");
  EXPECT_TRUE(is_marked(*page.after_play_buttons[1]));
  EXPECT_FALSE(is_marked(*page.after_play_buttons[3]));
  EXPECT_TRUE(t.service.requests.empty());
}

TEST(SettingsPageTabs, PlayWithFriendsSaysWhereFriendsMeet) {
  SettingsApp t;
  SettingsPage& page = t.page();
  const std::vector<std::string> expected = {
      "Hosting a server and joining one by code are in Tavorin for Windows. On Xbox, Play puts you in the same online "
      "match as Windows, web and iPhone players, so friends meet there."};
  EXPECT_EQ(testing::texts_of(*page.friends_play_panel), expected);
  // Each refresh draws the text anew rather than adding another copy.
  page.after_play_buttons[0]->invoke();
  EXPECT_EQ(testing::texts_of(*page.friends_play_panel), expected);
}

TEST(SettingsPageBots, TheSwitchSavesCollapsesTheCountAndIgnoresTheSameValue) {
  SettingsApp t;
  SettingsPage& page = t.page();
  t.sign_in("ada");
  // Answers the options load that signing in sent, so nothing is left waiting when the switch is
  // pressed.
  t.service.answer(ok_answer(Json::object()));
  page.bots_switch_buttons[1]->invoke();  // already on
  EXPECT_FALSE(page.bot_sync_timer.is_enabled());
  // The key is still absent, so pressing the current value neither starts the pause nor writes the
  // store.
  EXPECT_FALSE(t.launched.settings.contains("bots_on"));
  page.bots_switch_buttons[0]->invoke();
  EXPECT_EQ(t.launched.settings.number("bots_on"), 0);
  EXPECT_FALSE(page.bot_count_row->is_visible());
  // Switching bots off hides the count without zeroing it: the default 49 is stored by the same
  // change, ready for when bots are switched on again.
  EXPECT_EQ(t.launched.settings.number("bots"), 49);
  EXPECT_TRUE(page.bot_sync_timer.is_enabled());
  EXPECT_TRUE(is_marked(*page.bots_switch_buttons[0]));
}

TEST(SettingsPageBots, SeveralMovesWithinTheDelaySendOnePatchWithTheLastValues) {
  SettingsApp t;
  SettingsPage& page = t.page();
  t.sign_in("ada");
  t.service.answer(ok_answer(Json::object()));
  // Drops the sign-in's request from the record, so the sizes below count pushes alone.
  t.service.requests.clear();
  for (double count : {10.0, 20.0, 30.0}) page.bot_count_slider->set_value(count);
  page.bot_difficulty_slider->set_value(3);
  // The local save does not wait for the pause: the last of the three counts is stored before any
  // time has passed.
  EXPECT_EQ(t.launched.settings.number("bots"), 30);
  EXPECT_EQ(page.bot_count_value_text->text, "30");
  EXPECT_EQ(page.bot_difficulty_value_text->text, "FNC Pro");
  // 1.0 s falls short of the 1.2 s pause, so nothing may have left yet; the further 1.3 s goes
  // past its end.
  t.run_after(1.0);
  EXPECT_TRUE(t.service.requests.empty());
  t.run_after(1.3);
  ASSERT_EQ(t.service.requests.size(), 1u);
  EXPECT_EQ(t.service.requests[0].method, "PATCH");
  EXPECT_EQ(t.service.requests[0].path, "/api/v1/me/gameplay");
  // Compares the whole body, so an extra key would fail too. Level 3 travels as the text key
  // "fnc_pro", not as its number or its label.
  EXPECT_EQ(*t.service.requests[0].body, (Json{{"bots", true}, {"bot_count", 30}, {"bot_difficulty", "fnc_pro"}}));
  EXPECT_EQ(t.status(), "Syncing bot settings...");
  EXPECT_FALSE(page.bot_sync_buttons[0]->is_enabled);
  t.run_after(5);
  EXPECT_EQ(t.service.requests.size(), 1u);  // the timer stopped itself
  t.service.answer(page_bot_answer(30, "fnc_pro"));
  EXPECT_TRUE(page.bot_sync_buttons[1]->is_enabled);
  EXPECT_EQ(t.status(), "Bot settings synced with your account and saved on this Xbox.");
}

TEST(SettingsPageBots, SignedOutChangesStayLocal) {
  SettingsApp t;
  SettingsPage& page = t.page();
  page.bot_count_slider->set_value(12);
  EXPECT_EQ(t.launched.settings.number("bots"), 12);
  // Without an account the pause is not even started, so a change made signed out leaves no push
  // behind for a later sign-in.
  EXPECT_FALSE(page.bot_sync_timer.is_enabled());
  page.bot_sync_buttons[0]->invoke();
  EXPECT_EQ(t.status(), "Saved on this Xbox. Sign in to sync with website settings.");
  EXPECT_TRUE(t.service.requests.empty());
  // The look values are saved too, without any synchronisation.
  page.view_distance_slider->set_value(900);
  EXPECT_EQ(t.launched.settings.number("view_distance"), 900);
  EXPECT_EQ(page.view_distance_value_text->text, "900 m");
}

TEST(SettingsPageBots, AnswersTheLauncherCannotUseLeaveTheSlidersAlone) {
  struct BotAnswerCase {
    const char* what;
    Json answer;
    const char* status;
    double count;
    double level;
  };
  // Counts from 1 to 99 and exact lower-case level keys are accepted. One bad value rejects the
  // whole answer: with count 0 the valid "hard" is dropped too, and the level stays 1. A fraction
  // is cut off, not rounded, so 20.7 gives 20, and "easy" is level 0.
  const BotAnswerCase cases[] = {
      {"count 0", page_bot_answer(0, "hard"), "Local settings kept. The account server returned settings this version cannot use.", 40, 1},
      {"count 100", page_bot_answer(100, "hard"), "Local settings kept. The account server returned settings this version cannot use.", 40, 1},
      {"count absent", page_bot_answer(nullptr, "hard"), "Local settings kept. The account server returned settings this version cannot use.", 40, 1},
      {"a capitalised level", page_bot_answer(20, "Normal"), "Local settings kept. The account server returned settings this version cannot use.", 40, 1},
      {"a failure", Json{{"_status", 503}, {"error", {{"message", "Down for maintenance."}}}}, "Local settings kept. Account sync failed: Down for maintenance.", 40, 1},
      {"a usable answer", page_bot_answer(20.7, "easy"), "Bot settings synced with your account and saved on this Xbox.", 20, 0},
  };
  for (const BotAnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsApp t;
    SettingsPage& page = t.page();
    // Moved before signing in, so 40 is saved locally with no push pending when the load is asked
    // for.
    page.bot_count_slider->set_value(40);
    t.sign_in("ada");
    page.bot_sync_buttons[0]->invoke();
    ASSERT_EQ(t.service.requests.back().method, "GET");
    EXPECT_FALSE(t.service.requests.back().body);
    // The sign-in's options load is still waiting ahead of the bot load, so this answer has to go
    // to the newest request.
    t.service.answer(c.answer, true);
    EXPECT_EQ(t.status(), c.status);
    EXPECT_EQ(page.bot_count_slider->value(), c.count);
    EXPECT_EQ(page.bot_difficulty_slider->value(), c.level);
    EXPECT_EQ(t.launched.settings.number("bots"), c.count);
    // Holds for the usable answer as well, although it says "bots": false: a load takes over the
    // count and level but not the switch.
    EXPECT_TRUE(t.app().state.bots_on);
    // The account's values written into the sliders do not start another push.
    EXPECT_FALSE(page.bot_sync_timer.is_enabled());
  }
}

TEST(SettingsPageBots, AChangeDuringARunningSyncIsPushedAfterIt) {
  SettingsApp t;
  SettingsPage& page = t.page();
  t.sign_in("ada");
  t.service.answer(ok_answer(Json::object()));
  t.service.requests.clear();
  page.bot_sync_buttons[0]->invoke();  // a load, left waiting
  page.bot_count_slider->set_value(77);
  t.run_after(1.3);
  // The pause is over, but the push waits for the load's answer.
  EXPECT_EQ(t.service.requests.size(), 1u);
  // The timer does not keep running to retry; the push is remembered and started by the load's
  // answer instead.
  EXPECT_FALSE(page.bot_sync_timer.is_enabled());
  EXPECT_FALSE(page.bot_sync_buttons[0]->is_enabled);
  t.service.answer(page_bot_answer(15, "normal"));
  // The load was asked before the change: its older count does not replace it.
  EXPECT_EQ(page.bot_count_slider->value(), 77);
  EXPECT_EQ(t.launched.settings.number("bots"), 77);
  // The push leaves while the load's answer is being handled, with no further run of the loop.
  ASSERT_EQ(t.service.requests.size(), 2u);
  EXPECT_EQ(t.service.requests[1].method, "PATCH");
  EXPECT_EQ(t.service.requests[1].body->at("bot_count"), 77);
  EXPECT_EQ(t.status(), "Syncing bot settings...");
  t.service.answer(page_bot_answer(77, "normal"));
  EXPECT_EQ(t.status(), "Bot settings synced with your account and saved on this Xbox.");
  EXPECT_TRUE(page.bot_sync_buttons[0]->is_enabled);
}

TEST(SettingsPageBots, TheFortniteTabFetchesBotsOncePerAccountAndOptionsEachTime) {
  SettingsApp t;
  SettingsPage& page = t.page();
  // Answers each request as it is made, so no load is still busy when the next tab is opened.
  t.service.handler = [](const testing::RecordedRequest&) { return page_bot_answer(30, "normal"); };
  t.sign_in("ada");  // the sign-in's own options load
  t.service.requests.clear();
  page.show_settings_tab(1);
  page.show_settings_tab(0);
  page.show_settings_tab(1);
  // One bot load and two option loads, all GETs of the one route.
  EXPECT_EQ(t.service.count("GET"), 3u);
  // Holds the account whose bot values were fetched. While it matches, opening the tab skips the
  // bot load; signing out empties it, so the next account gets its own.
  EXPECT_EQ(page.bot_sync_user, "ada");
  t.sign_out();
  EXPECT_EQ(page.bot_sync_user, "");
  t.sign_in("bo");
  t.service.requests.clear();
  page.show_settings_tab(1);
  // One bot load and one options load: Bo's first visit to the tab fetches both.
  EXPECT_EQ(t.service.count("GET"), 2u);
  EXPECT_EQ(page.bot_sync_user, "bo");
}

TEST(SettingsPageBots, AnAnswerForAnotherAccountIsNotApplied) {
  SettingsApp t;
  SettingsPage& page = t.page();
  page.bot_count_slider->set_value(40);
  t.sign_in("ada");
  page.bot_sync_buttons[0]->invoke();
  t.sign_out();
  t.sign_in("bo");
  // The requests are answered oldest first here. Count 5 and "hard" would both be accepted for the
  // right account, so the change of account is what keeps 40 in place.
  t.service.answer(page_bot_answer(5, "hard"), false);  // the sign-in's options load
  t.service.answer(page_bot_answer(5, "hard"), false);  // Ada's bot load
  EXPECT_EQ(page.bot_count_slider->value(), 40);
  // A dropped answer must still end the busy state, or Bo's sync buttons would stay disabled.
  EXPECT_FALSE(page.bot_sync_busy);
  EXPECT_TRUE(page.bot_sync_buttons[0]->is_enabled);
}

// ---- The bot values and the options against an account that holds its answers ----

// Ada signed in with the account's bots at 78, the local settings in a settings file,
// every answer held `hold_seconds` on the launcher's loop.
struct HeldAccount {
  // Declared before the app because the app's initialiser asks settings_file() for the path; being
  // destroyed after it, the folder also outlasts the app.
  tavorin::testing::TestFolder folder;
  SettingsApp t{[this](services::LocalSettings& s) { s = *services::LocalSettings::open(settings_file()); }};

  explicit HeldAccount(double hold_seconds) {
    Json account = default_game_settings();
    account["bot_count"] = 78;
    t.service.keep_account(std::move(account), t.launched.loop,
                           std::chrono::duration_cast<services::Clock::duration>(std::chrono::duration<double>(hold_seconds)));
    t.sign_in("ada");
    t.page().settings_tab_buttons[1]->invoke();
    // Long enough for three answers one after another: the sign-in's options load and the tab's
    // two loads. With 2 s held that is 6.1 s.
    t.run_after(3 * hold_seconds + 0.1);
    // The local default is 49, so 78 shows that the account's values have arrived. EXPECT is used
    // because ASSERT cannot return from a constructor.
    EXPECT_EQ(t.page().bot_count_slider->value(), 78);
    t.service.requests.clear();
  }
  std::filesystem::path settings_file() const { return folder.path() / "settings.json"; }
  // What the settings file holds now, read as the next start would.
  std::optional<double> file_bots() const { return services::LocalSettings::open(settings_file())->number("bots"); }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& r : t.service.requests) out.push_back(r.method);
    return out;
  }
};

TEST(SettingsPageAccountOrder, AnOptionSavedWhileABotPushIsPendingOrOnItsWayKeepsTheBotChange) {
  struct Case {
    const char* what;
    double hold;
    double toggle_after;  // seconds after the slider moved
  };
  // Counted from the slider's move, the push leaves at 1.2 s and is answered at 1.2 plus the hold:
  // 3.2 s or 1.5 s. Toggles from 1.30 to 1.45 s therefore land while it is on its way, and the one
  // at 0.5 s lands within the pause.
  const Case cases[] = {
      {"answers held 2 s, the toggle 1.45 s after the slider", 2.0, 1.45},
      {"answers held 0.3 s, the toggle 1.30 s after", 0.3, 1.30},
      {"answers held 0.3 s, the toggle 1.35 s after", 0.3, 1.35},
      {"answers held 0.3 s, the toggle 1.40 s after", 0.3, 1.40},
      {"answers held 0.3 s, the toggle 1.45 s after", 0.3, 1.45},
      {"answers held 0.3 s, the toggle before the pause is over", 0.3, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldAccount h(c.hold);
    SettingsPage& page = h.t.page();
    page.bot_count_slider->set_value(60);
    h.t.run_after(c.toggle_after);
    ui::Button* all_banners = testing::button_labelled(*page.settings_tab_panels[1], "All banners");
    ASSERT_TRUE(all_banners);
    all_banners->invoke();
    h.t.run_after(10);
    // The push left first and the save after it, carrying the count the push gave.
    EXPECT_EQ(h.methods(), (std::vector<std::string>{"PATCH", "PUT"}));
    ASSERT_TRUE(h.t.service.account);
    // The PUT carries a bot count as well; sent with the 78 loaded earlier, it would undo the
    // push.
    EXPECT_EQ(h.t.service.account->at("bot_count"), 60);
    EXPECT_EQ(h.t.service.account->at("all_banners"), true);
    EXPECT_EQ(page.bot_count_slider->value(), 60);
    EXPECT_EQ(h.file_bots(), 60);
    // The page's copy of the options must take the new count too, since later option saves are
    // built on it.
    EXPECT_EQ(page.option_number("bot_count", 0), 60);
    EXPECT_EQ(h.t.status(), "Settings saved.");
  }
}

TEST(SettingsPageAccountOrder, AChangeWhileAPushIsOnItsWayIsPushedAfterItAndNeverUndone) {
  struct Case {
    const char* what;
    double hold;
    double second_after;  // seconds after the first change; the first push leaves at 1.2
  };
  // The first answer comes at 3.2 s or 1.5 s, so 15 is chosen before it in both cases. With 2 s
  // held, the second pause also ends first, at 2.7 s, and its push has to wait.
  const Case cases[] = {
      {"answers held 2 s, 15 chosen 1.5 s after 51", 2.0, 1.5},
      {"answers held 0.3 s, 15 chosen 1.4 s after 51", 0.3, 1.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldAccount h(c.hold);
    SettingsPage& page = h.t.page();
    page.bot_count_slider->set_value(51);
    h.t.run_after(c.second_after);
    // Confirms that the first push has left with 51; otherwise 15 would merely replace it within
    // the same pause.
    ASSERT_EQ(h.methods(), (std::vector<std::string>{"PATCH"}));
    page.bot_count_slider->set_value(15);
    // Past the first push's answer: the older 51 is not written back.
    h.t.run_after(1.2 + c.hold - c.second_after + 0.05);
    EXPECT_EQ(page.bot_count_slider->value(), 15);
    EXPECT_EQ(h.file_bots(), 15);
    // The first push's success is not reported as synced while the account still lacks the 15.
    EXPECT_EQ(h.t.status(), "Syncing bot settings...");
    h.t.run_after(10);
    // Exactly two pushes: the waiting change is sent once, and the second answer does not set off
    // a third.
    ASSERT_EQ(h.methods(), (std::vector<std::string>{"PATCH", "PATCH"}));
    EXPECT_EQ(h.t.service.requests[1].body->at("bot_count"), 15);
    EXPECT_EQ(h.t.service.account->at("bot_count"), 15);
    EXPECT_EQ(page.bot_count_slider->value(), 15);
    EXPECT_EQ(h.file_bots(), 15);
    EXPECT_EQ(h.t.status(), "Bot settings synced with your account and saved on this Xbox.");
    EXPECT_FALSE(page.bot_sync_busy);
  }
}

}  // namespace
}  // namespace tavorin::launcher
