// The friends panel and presence against the account service itself, on loopback TLS.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "account_service_fixture.hpp"
#include "launcher/app.hpp"
#include "launcher_harness.hpp"
#include "services/account/api.hpp"
#include "services/http/http.hpp"
#include "tls_fixture.hpp"

namespace tavorin::launcher {
namespace {

using tavorin::testing::AccountService;
using tavorin::testing::Backend;
using tavorin::testing::Caller;

// Runs a launcher whose account requests go through a real ApiClient, while caller acts directly
// on the same service as another device would. Members are destroyed in reverse order, so launched
// would go before http, although http posts its work to launched's dispatcher; the destructor
// deals with that.
struct ServedFriendsApp {
  AccountService service{Backend::sqlite};
  Caller caller{service};
  services::SessionTokens tokens;
  std::unique_ptr<services::HttpClient> http;
  std::unique_ptr<services::ApiClient> api;
  std::unique_ptr<testing::LaunchedApp> launched;
  std::unique_ptr<ui::Border> panel;

  ServedFriendsApp() {
    // The handler looks up api when a request is made, not when the launcher is built, so api can
    // be filled in below. Until then it is null, and a request sent that early would dereference
    // it.
    launched = std::make_unique<testing::LaunchedApp>(std::filesystem::path{}, nullptr, [this](Platform& p) {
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
    panel = launched->app->game->build_friends_panel();
  }
  ~ServedFriendsApp() {
    // The dispatcher is shut down and the client destroyed while launched still exists. Left to
    // member order, launched would be gone first and a late answer could be posted to a destroyed
    // dispatcher.
    launched->loop.dispatcher().shut_down();
    http.reset();
  }
  App& app() { return *launched->app; }

  // Returns the access token, so that a test can act as this account through caller without the
  // launcher. The password has to match the one in sign_in.
  std::string register_account(const std::string& name) {
    auto made = caller.call("POST", "/api/v1/auth/register",
                            services::JsonObject{{"username", name}, {"password", "correct horse"}});
    EXPECT_EQ(services::status_of(made), 200) << made.dump();
    return services::json_string(made, "access");
  }
  // Needs an account made by register_account. The tokens are stored twice: api was built with
  // tokens, while the launcher's own code has app().state.
  void sign_in(const std::string& name) {
    auto made = caller.call("POST", "/api/v1/auth/login",
                            services::JsonObject{{"username", name}, {"password", "correct horse"}});
    tokens.access_token = services::json_string(made, "access");
    tokens.refresh_token = services::json_string(made, "refresh");
    tokens.user_name = name;
    app().state.access_token = tokens.access_token;
    app().state.refresh_token = tokens.refresh_token;
    app().state.user_name = name;
  }
  // Turns the loop until the condition holds, or gives up after 20 seconds. The condition is
  // tested first, so one that already holds returns true without a turn; clear old state before
  // waiting for new.
  bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      launched->loop.run_once(services::Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

TEST(FriendsServed, RequestAcceptAndList) {
  ServedFriendsApp s;
  s.register_account("alice");
  const std::string bob = s.register_account("bob");
  s.sign_in("alice");
  // The spaces round the name have to be trimmed: the note below names bob without them.
  s.app().game->friend_name_box->set_text(" bob ");
  s.app().game->add_friend();
  ASSERT_TRUE(s.pump_until([&] { return !s.app().game->friend_action_busy; }));
  EXPECT_EQ(s.app().game->friends_note->text, "Friend request sent to bob.");
  ASSERT_EQ(s.app().game->friend_rows.size(), 1u);
  EXPECT_EQ(s.app().game->friend_rows[0].status, "outgoing");

  // Bob accepts on another device; Alice's list shows him once loaded.
  auto accepted = s.caller.call("POST", "/api/v1/friends/alice", services::JsonObject{{"action", "accept"}}, bob);
  ASSERT_EQ(services::status_of(accepted), 200) << accepted.dump();
  s.app().game->load_friends();
  // The outgoing row stays until the new list arrives, so waiting for a row alone would end at
  // once; the status has to change. The empty check protects the index.
  ASSERT_TRUE(s.pump_until([&] { return !s.app().game->friend_rows.empty() && s.app().game->friend_rows[0].status == "accepted"; }));
  EXPECT_EQ(s.app().game->friend_rows[0].username, "bob");

  // The service's refusal is shown as it stands; the list stays.
  s.app().game->friend_action("nobody_here", "request");
  ASSERT_TRUE(s.pump_until([&] { return !s.app().game->friend_action_busy; }));
  EXPECT_FALSE(s.app().game->friends_note->text.empty());
  EXPECT_NE(s.app().game->friends_note->text, "Friend request sent to nobody_here.");
  EXPECT_EQ(s.app().game->friend_rows.size(), 1u);

  // Presence in a match reaches the service, then reloads the list (the panel is hidden).
  s.app().game->engine_running = true;
  s.app().game->in_game = true;
  // Emptied so that a row can only come from the reload after the presence answer.
  s.app().game->friend_rows.clear();
  s.app().game->post_presence();
  ASSERT_TRUE(s.pump_until([&] { return !s.app().game->friend_rows.empty(); }));
}

TEST(FriendsServed, TheProgramsOwnSessionCarriesFriendsAndPresence) {
  // The launcher as the program makes it: no request layer handed in, so the friends
  // list and presence go through its own session, as the Settings page's requests do.
  AccountService service{Backend::sqlite};
  Caller caller{service};
  auto registered = [&](const std::string& name) {
    auto made = caller.call("POST", "/api/v1/auth/register",
                            services::JsonObject{{"username", name}, {"password", "correct horse"}});
    EXPECT_EQ(services::status_of(made), 200) << made.dump();
    return made;
  };
  const auto alice = registered("alice");
  const std::string bob = services::json_string(registered("bob"), "access");
  // The path names the other person and the token tells who acts: bob asks alice, then alice
  // accepts bob. Both happen before the launcher starts, so its first load finds an accepted
  // friend.
  ASSERT_EQ(services::status_of(caller.call("POST", "/api/v1/friends/alice", services::JsonObject{{"action", "request"}}, bob)), 200);
  ASSERT_EQ(services::status_of(caller.call("POST", "/api/v1/friends/bob", services::JsonObject{{"action", "accept"}},
                                            services::json_string(alice, "access"))),
            200);

  tavorin::testing::TempFolder config_folder;
  const std::string config = config_folder.file("launcher-config.json");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the launcher reads it. The address ends in a slash, and requests must still reach the service.
  std::ofstream(config) << nlohmann::json{{"account_service", service.origin() + "/"}}.dump();
  auto make_client = [&](services::PostToUi post) {
    return std::make_shared<services::HttpClient>(std::move(post), service.http_options());
  };
  testing::LaunchedApp t(config, make_client);
  App& app = *t.app;
  app.state.session->set_session(services::json_string(alice, "access"), services::json_string(alice, "refresh"), "alice");

  app.game->load_friends();
  ASSERT_TRUE(t.pump_until([&] { return !app.game->friend_rows.empty(); }));
  EXPECT_EQ(app.game->friend_rows[0].username, "bob");
  EXPECT_EQ(app.game->friend_rows[0].status, "accepted");

  // Presence in a match reaches the service (its answer reloads the list), and Bob
  // sees Alice online.
  app.game->engine_running = true;
  app.game->in_game = true;
  app.game->friend_rows.clear();
  app.game->post_presence();
  ASSERT_TRUE(t.pump_until([&] { return !app.game->friend_rows.empty(); }));
  // Only the launcher's flag changes: the test makes no post_presence call or loop turn after it,
  // so bob reads the presence posted above.
  app.game->engine_running = false;
  auto seen = caller.call("GET", "/api/v1/friends", std::nullopt, bob);
  auto rows = services::json_array(seen, "friends");
  ASSERT_EQ(rows.size(), 1u) << seen.dump();
  EXPECT_EQ(services::json_string(rows[0], "username"), "alice");
  EXPECT_TRUE(services::json_bool(rows[0], "online")) << seen.dump();
}

}  // namespace
}  // namespace tavorin::launcher
