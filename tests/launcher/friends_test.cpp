/*
 * Checks the friends list, its panel and the presence posts with no service behind them. Parsing
 * is tested on JSON text alone, while the other tests build a launcher in FriendsShell, whose
 * request hook records a call together with its done callback. A request stays open until the test
 * calls done, so the state between request and answer can be examined. Adding a friend and posting
 * presence need sign_in first, and the presence timer is driven by handing later times to the
 * loop.
 */
#include "launcher/game/friends.hpp"

#include <gtest/gtest.h>

#include "launcher/app.hpp"
#include "launcher_harness.hpp"

namespace tavorin::launcher {
namespace {

TEST(FriendsParse, KeepsOnlyNamedObjects) {
  auto answer = services::Json::parse(R"({"_status":200,"friends":[
      7,
      {"status":"accepted","online":true},
      {"username":"ann_1","display_name":"Ann","status":"mystery"},
      {"username":"bob_2","display_name":"","status":"incoming","online":"yes"},
      {"username":"cy_3","display_name":"Cy","status":"accepted","online":true}]})");
  // Of the five entries, 7 is no object and the next has no username, so three rows remain. An
  // unknown status is kept as it is, and online needs a real true: "yes" reads as false.
  auto rows = parse_friends(answer);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Ann");
  EXPECT_EQ(rows[0].status, "mystery");
  EXPECT_EQ(rows[1].name, "bob_2");  // an empty display name shows the account name
  EXPECT_FALSE(rows[1].online);
  EXPECT_EQ(rows[2].username, "cy_3");
  EXPECT_TRUE(rows[2].online);
  const char* not_lists[] = {R"([1,2])", R"({"friends":{}})", R"({})", R"("text")"};
  for (const char* text : not_lists) EXPECT_TRUE(parse_friends(services::Json::parse(text)).empty()) << text;
}

// A launcher whose account requests are recorded and answered by the test.
struct FriendsShell {
  struct Call {
    std::string method, path;
    services::Json body;
    std::function<void(services::Json)> done;
  };
  // Declared before t because the hook given to t writes here: calls has to exist before t is
  // built and until t is destroyed.
  std::vector<Call> calls;
  testing::LaunchedApp t{{}, nullptr, [this](Platform& p) {
                           p.authed_request = [this](std::string_view method, std::string path,
                                                     std::optional<services::Json> body,
                                                     std::function<void(services::Json)> done) {
                             // A request without a body is recorded as JSON null. The callback is
                             // moved in and kept, which is what lets the test answer later.
                             calls.push_back({std::string(method), path, body.value_or(nullptr), std::move(done)});
                           };
                         }};
  std::unique_ptr<ui::Border> panel;
  App& app() { return *t.app; }
  FriendsShell() {
    panel = app().game->build_friends_panel();
    calls.clear();  // the heartbeat's first post ran signed out: nothing was sent
  }
  void sign_in() {
    app().state.user_name = "me";
    app().state.refresh_token = "r";
  }
};

TEST(FriendsPanel, RowsBySectionAndActionsByAccountName) {
  FriendsShell s;
  s.sign_in();
  s.app().game->render_friends(parse_friends(services::Json::parse(R"({"friends":[
      {"username":"sam_1","display_name":"Sam","status":"accepted","online":false},
      {"username":"sam_2","display_name":"Sam","status":"incoming"},
      {"username":"zoe","display_name":"Zoe","status":"accepted","online":true},
      {"username":"odd","status":"weird"}]})")));
  std::vector<std::string> texts;
  // Only direct TextBlock children are collected. Friend rows are Grids, so this yields the
  // section headings in order.
  for (const auto& child : s.app().game->friends_list->children()) {
    if (auto* block = dynamic_cast<ui::TextBlock*>(child.get())) texts.push_back(block->text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"REQUESTS", "ONLINE", "OFFLINE"}));
  EXPECT_TRUE(s.app().game->friends_note->text.empty());  // the weird row still counts
  // Accept on the request row: addressed by the unique account name, pressed twice.
  auto* request_row = dynamic_cast<ui::Grid*>(s.app().game->friends_list->children()[1].get());
  ASSERT_NE(request_row, nullptr);
  auto* buttons = request_row->children()[1].get();
  auto* accept = dynamic_cast<ui::Button*>(buttons->children()[0].get());
  ASSERT_NE(accept, nullptr);
  // The second press comes while the first request is unanswered and must send nothing.
  accept->invoke();
  accept->invoke();
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(s.calls[0].path, "/api/v1/friends/sam_2");
  EXPECT_EQ(s.calls[0].body, (services::Json{{"action", "accept"}}));
  EXPECT_FALSE(s.app().game->add_friend_button->is_enabled);
  // The answer's list is empty, so the name in the note comes from the pressed row: it shows Sam,
  // though the path carried sam_2.
  s.calls[0].done(services::Json::parse(R"({"_status":200,"friends":[]})"));
  EXPECT_TRUE(s.app().game->add_friend_button->is_enabled);
  EXPECT_EQ(s.app().game->friends_note->text, "You and Sam are friends.");
}

TEST(FriendsPanel, AddAndFailures) {
  FriendsShell s;
  s.app().game->friend_name_box->set_text("  new friend ");
  s.app().game->add_friend();
  EXPECT_TRUE(s.calls.empty());
  EXPECT_EQ(s.app().game->friends_note->text, "Sign in on Account to add friends.");
  s.sign_in();
  // The refused attempt left the text in the box. Now the outer spaces are trimmed and the inner
  // one becomes %20 in the path, while the note keeps it plain.
  s.app().game->add_friend();
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(s.calls[0].path, "/api/v1/friends/new%20friend");
  s.calls[0].done(services::Json::parse(R"({"_status":200,"friends":[]})"));
  EXPECT_EQ(s.app().game->friends_note->text, "Friend request sent to new friend.");
  EXPECT_EQ(s.app().game->friend_name_box->text(), "");
  s.app().game->friend_name_box->set_text("   ");
  s.app().game->add_friend();
  // Still one call: a name made of spaces is empty once trimmed.
  EXPECT_EQ(s.calls.size(), 1u);
  s.app().game->load_friends();
  ASSERT_EQ(s.calls.size(), 2u);
  s.calls[1].done(services::Json::parse(R"({"_status":500,"error":{"message":"The service is down."}})"));
  EXPECT_EQ(s.app().game->friends_note->text, "The service is down.");
}

TEST(FriendsPresence, TextsFollowTheEngineEachTick) {
  FriendsShell s;
  s.sign_in();
  auto now = services::Clock::now();
  struct Case {
    bool engine, in_game;
    const char* text;
    bool reloads;
  };
  const Case cases[] = {
      {false, false, "In Tavorin on Xbox", false},
      {true, false, "In the lobby on Xbox", true},
      {true, true, "In a match on Xbox", true},
  };
  for (const Case& c : cases) {
    s.app().game->engine_running = c.engine;
    s.app().game->in_game = c.in_game;
    s.calls.clear();
    // The loop is handed a time, so nothing really waits. A step of 26 seconds is enough for
    // exactly one presence post.
    now += std::chrono::seconds(26);
    s.t.loop.run_once(now);
    ASSERT_EQ(s.calls.size(), 1u) << c.text;
    EXPECT_EQ(s.calls[0].path, "/api/v1/presence");
    EXPECT_EQ(s.calls[0].body, (services::Json{{"status", c.text}}));
    s.calls[0].done(services::Json{{"_status", 200}});
    // With the engine running, the presence answer sets off a second request; without it the post
    // stands alone.
    EXPECT_EQ(s.calls.size(), c.reloads ? 2u : 1u) << c.text;
  }
  // Signed out: the timer runs on and sends nothing.
  s.app().state.user_name.clear();
  s.calls.clear();
  // Only user_name was cleared and the refresh token is still set, so an empty name is enough to
  // stop the posts.
  s.t.loop.run_once(now + std::chrono::seconds(26));
  EXPECT_TRUE(s.calls.empty());
}

}  // namespace
}  // namespace tavorin::launcher
