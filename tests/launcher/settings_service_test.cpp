// The Settings page against the account service itself, on loopback TLS: the bot
// values and the gameplay options reach the account and come back from it.

#include <gtest/gtest.h>

#include "account_service_fixture.hpp"
#include "services/account/api.hpp"
#include "services/http/http.hpp"
#include "settings_fixture.hpp"

namespace tavorin::launcher {
namespace {

using tavorin::testing::AccountService;
using tavorin::testing::Backend;
using tavorin::testing::Caller;

// The App with its requests going to the service through the launcher's request layer.
struct ServedSettingsApp {
  AccountService service{Backend::sqlite};
  Caller caller{service};
  services::SessionTokens tokens;
  std::unique_ptr<services::HttpClient> http;
  std::unique_ptr<services::ApiClient> api;
  std::unique_ptr<testing::LaunchedApp> launched;

  ServedSettingsApp() {
    launched = std::make_unique<testing::LaunchedApp>(
        std::filesystem::path{}, nullptr,
        [this](Platform& p) {
          p.authed_request = [this](std::string_view method, std::string path, std::optional<Json> body,
                                    std::function<void(Json)> done) {
            api->authed_request(method, std::move(path), std::move(body), std::move(done));
          };
        });
    services::Dispatcher& ui = launched->loop.dispatcher();
    http = std::make_unique<services::HttpClient>([&ui](std::function<void()> work) { ui.post(std::move(work)); },
                                                  service.http_options());
    api = std::make_unique<services::ApiClient>(*http, service.origin(), tokens,
                                                [](std::function<void(bool)> done) { done(false); });
  }
  ~ServedSettingsApp() {
    launched->loop.dispatcher().shut_down();
    http.reset();
  }

  SettingsPage& page() { return *launched->app->settings_page; }
  std::string status() const { return launched->app->status_text->text; }

  // Registers the account and signs the App in with its tokens.
  void sign_in(const std::string& name) {
    services::ApiResponse made = caller.call("POST", "/api/v1/auth/register",
                                             services::JsonObject{{"username", name}, {"password", "correct horse"}});
    ASSERT_EQ(services::status_of(made), 200) << made.dump();
    tokens.access_token = services::json_string(made, "access");
    tokens.refresh_token = services::json_string(made, "refresh");
    tokens.user_name = name;
    App& app = *launched->app;
    app.state.access_token = tokens.access_token;
    app.state.refresh_token = tokens.refresh_token;
    app.state.user_name = name;
    page().on_signed_in();
  }
  services::ApiResponse stored() {
    return caller.call("GET", "/api/v1/me/gameplay", std::nullopt, tokens.access_token);
  }
  // Runs the UI thread until `done` holds (the service answers on its own threads).
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      launched->loop.run_once(services::Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

TEST(SettingsServed, BotValuesAndOptionsReachTheAccount) {
  ServedSettingsApp t;
  if (t.service.skipped()) GTEST_SKIP() << t.service.skip_reason();
  SettingsPage& page = t.page();
  page.bot_count_slider->set_value(40);
  t.sign_in("Ada");
  page.show_settings_tab(1);
  ASSERT_TRUE(t.pump_until([&] { return !page.bot_sync_busy; }));
  // A new account's bot values replace the local ones.
  EXPECT_EQ(t.status(), "Bot settings synced with your account and saved on this Xbox.");
  EXPECT_EQ(page.bot_count_slider->value(), 24);

  for (double count : {10.0, 20.0, 30.0}) page.bot_count_slider->set_value(count);
  page.bot_difficulty_slider->set_value(3);
  // Past the pause the sync starts; on loopback its answer may already be in before the
  // loop returns, so what proves it is what the service stored.
  t.launched->loop.run_once(services::Clock::now() + std::chrono::milliseconds(1300));
  ASSERT_TRUE(t.pump_until([&] { return !page.bot_sync_busy; }));
  EXPECT_EQ(t.status(), "Bot settings synced with your account and saved on this Xbox.");
  services::ApiResponse saved = t.stored();
  EXPECT_EQ(services::json_number(saved, "bot_count"), 30);
  EXPECT_EQ(services::json_string(saved, "bot_difficulty"), "fnc_pro");

  page.set_option("vbucks", "infinite");
  ASSERT_TRUE(t.pump_until([&] { return t.status() == "Settings saved."; }));
  EXPECT_EQ(services::json_string(t.stored(), "vbucks"), "infinite");
  EXPECT_EQ(page.option_string("vbucks"), "infinite");

  // Another account's sign-in brings its own values back when the tab is opened.
  t.sign_in("Bonnie");
  page.show_settings_tab(1);
  ASSERT_TRUE(t.pump_until([&] { return !page.bot_sync_busy && page.option_string("vbucks") == "shop"; }));
  EXPECT_EQ(page.bot_sync_user, "Bonnie");
  EXPECT_EQ(page.bot_count_slider->value(), 24);
  EXPECT_EQ(page.bot_difficulty_value_text->text, "Normal");
}

TEST(SettingsServed, AGameOptionKeepsTheBotValuesTheAccountHolds) {
  ServedSettingsApp t;
  if (t.service.skipped()) GTEST_SKIP() << t.service.skip_reason();
  SettingsPage& page = t.page();
  t.sign_in("Ada");
  page.settings_tab_buttons[1]->invoke();
  ASSERT_TRUE(t.pump_until([&] { return !page.bot_sync_busy && page.option_string("vbucks") == "shop"; }));
  ASSERT_EQ(page.bot_count_slider->value(), 24);

  // The player moves "How many" to 78, picks Hard and switches bots off; the pause
  // passes and the account takes the three values.
  page.bot_count_slider->set_value(78);
  page.bot_difficulty_slider->set_value(2);
  page.bots_switch_buttons[0]->invoke();
  t.launched->loop.run_once(services::Clock::now() + std::chrono::milliseconds(1300));
  ASSERT_TRUE(t.pump_until([&] { return !page.bot_sync_busy; }));
  ASSERT_EQ(t.status(), "Bot settings synced with your account and saved on this Xbox.");
  ASSERT_EQ(services::json_number(t.stored(), "bot_count"), 78);

  // Then any game option: its save carries the account's bot values, not older ones.
  ui::Button* all_banners = testing::button_labelled(*page.settings_tab_panels[1], "All banners");
  ASSERT_TRUE(all_banners);
  all_banners->invoke();
  ASSERT_TRUE(t.pump_until([&] { return t.status() == "Settings saved."; }));
  services::ApiResponse stored = t.stored();
  EXPECT_EQ(services::json_bool(stored, "all_banners"), true);
  EXPECT_EQ(services::json_number(stored, "bot_count"), 78);
  EXPECT_EQ(services::json_string(stored, "bot_difficulty"), "hard");
  EXPECT_EQ(services::json_bool(stored, "bots"), false);
  EXPECT_EQ(page.bot_count_slider->value(), 78);
}

}  // namespace
}  // namespace tavorin::launcher
