// The command documents and what they do to a running engine, through the six exports:
// the "solo" fields with their defaults and clamps, the errors, and the engine's
// states from the lobby through a solo match, pause, the lobby switch and leave.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine_api.hpp"

namespace {

using tavorin::testing::test_panel;

// The text of a top-level key of a compact JSON object (up to the next top-level
// comma), or "" when it is not there.
std::string command_test_field(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  size_t at = json.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  int depth = 0;
  size_t end = at;
  for (; end < json.size(); ++end) {
    const char c = json[end];
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  return json.substr(at, end - at);
}

class Commands : public tavorin::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    char error[256] = "";
    ASSERT_EQ(api.start(test_panel(), 640, 360, build.path.c_str(), "{}", error, sizeof error), 0u) << error;
    // Twenty-five seconds of clamped steps make the engine ready.
    for (int i = 0; i < 101; ++i) api.frame(0.25, nullptr, nullptr);
    ASSERT_EQ(frame(), 1);
  }
  std::pair<uint32_t, std::string> send(const std::string& text) {
    char buffer[256] = "untouched";
    const uint32_t result = api.command(text.c_str(), buffer, sizeof buffer);
    return {result, buffer};
  }
  int32_t frame() { return api.frame(0.05, nullptr, nullptr); }
  std::string hud(const char* key) { return command_test_field(api.ask("hud"), key); }
};

TEST_F(Commands, SoloBotCountsDefaultAndClamp) {
  const struct {
    std::string command;
    const char* players_left;  // the bots and the player
  } rows[] = {
      {R"({"cmd":"solo"})", "50"},
      {R"({"cmd":"solo","bots":0})", "2"},
      {R"({"cmd":"solo","bots":250})", "100"},
      {R"({"cmd":"solo","bots":2.9})", "3"},
      {R"({"cmd":"solo","bots":-4})", "2"},
      {R"({"cmd":"solo","bots":"10"})", "50"},
      {R"({"cmd":"solo","bots":5,"seed":-7.5})", "6"},
      {R"({"cmd":"solo","bots":5,"seed":"x"})", "6"},
      // Beside a number past the double range, the others are read by their value.
      {R"({"cmd":"solo","note":1e999,"bots":0.)" + std::string(330, '0') + "3}", "2"},
      {R"({"cmd":"solo","bots":5,"note":1)" + std::string(399, '0') + "e-5}", "6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(send(row.command), std::make_pair(0u, std::string()));
    frame();
    EXPECT_EQ(hud("players_left"), row.players_left);
  }
}

TEST_F(Commands, TheSameSeedStartsTheSameMatch) {
  auto bots_after = [&](const char* command) {
    EXPECT_EQ(send(command).first, 0u);
    for (int i = 0; i < 20; ++i) frame();
    return hud("bus");  // the route is drawn from the seed
  };
  const std::string first = bots_after(R"({"cmd":"solo","bots":8,"seed":7})");
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(bots_after(R"({"cmd":"solo","bots":8,"seed":7.9})"), first) << "the fraction is dropped";
  EXPECT_EQ(bots_after(R"({"cmd":"solo","bots":8,"seed":-7})"), first) << "the sign is dropped";
  EXPECT_NE(bots_after(R"({"cmd":"solo","bots":8,"seed":8})"), first);
}

TEST_F(Commands, StatesFromTheLobbyThroughAMatchAndBack) {
  // Lobby, no match.
  EXPECT_EQ(api.ask("hud"), "null");
  EXPECT_EQ(frame(), 1);
  EXPECT_EQ(send(R"({"cmd":"admin","command":"god"})"), std::make_pair(1u, std::string("not in a match")));

  // "solo": a match, the frames say so.
  EXPECT_EQ(send(R"({"cmd":"solo","bots":3})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(frame(), 2);
  EXPECT_NE(api.ask("hud"), "null");

  // "pause" stops the match clock, anything but true resumes it.
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(send(R"({"cmd":"pause","on":true})"), std::make_pair(0u, std::string()));
  const std::string paused_at = hud("time");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(), 2);
  EXPECT_EQ(hud("time"), paused_at);
  EXPECT_EQ(send(R"({"cmd":"pause","on":"yes"})"), std::make_pair(0u, std::string()));
  frame();
  EXPECT_NE(hud("time"), paused_at);

  // "lobby" switches the lobby and nothing else: the match runs on.
  EXPECT_EQ(send(R"({"cmd":"lobby","on":null})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(frame(), 2);
  EXPECT_NE(api.ask("hud"), "null");
  EXPECT_EQ(send(R"({"cmd":"lobby","on":false})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(frame(), 2);

  // Admin commands reach the match; a refused one fails with the match's text.
  EXPECT_EQ(send(R"({"cmd":"admin","command":"god"})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(command_test_field(hud("cheats"), "god"), "true");
  EXPECT_EQ(send(R"({"cmd":"admin","command":"nosuch"})"), std::make_pair(1u, std::string("unknown command \"nosuch\"")));
  EXPECT_EQ(send(R"({"cmd":"admin"})").first, 1u) << "an empty admin command";

  // A paused match that is left: no match, not paused, the lobby again.
  EXPECT_EQ(send(R"({"cmd":"pause","on":true})").first, 0u);
  EXPECT_EQ(send(R"({"cmd":"leave"})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(frame(), 1);
  EXPECT_EQ(api.ask("hud"), "null");
  EXPECT_EQ(api.ask("nearest"), "null");
  // A new match after a paused one runs at once.
  EXPECT_EQ(send(R"({"cmd":"solo","bots":1})").first, 0u);
  frame();
  const std::string started = hud("time");
  frame();
  EXPECT_NE(hud("time"), started);

  // "leave" without a match still returns to the lobby.
  EXPECT_EQ(send(R"({"cmd":"leave"})").first, 0u);
  EXPECT_EQ(send(R"({"cmd":"leave"})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(frame(), 1);
}

TEST_F(Commands, EveryCommandNeedsTheEngine) {
  api.stop();
  for (const char* command : {R"({"cmd":"solo"})", R"({"cmd":"leave"})", R"({"cmd":"pause","on":true})",
                              R"({"cmd":"lobby"})", R"({"cmd":"admin","command":"win"})", R"({"cmd":"nosuch"})"}) {
    EXPECT_EQ(send(command), std::make_pair(1u, std::string("the game is not running"))) << command;
  }
}

}  // namespace
