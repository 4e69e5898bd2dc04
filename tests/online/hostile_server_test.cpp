// An online match fed by a hostile match server over a real connection: texts full of
// control and format characters, texts of a mebibyte, and numbers past the double range.
// Each case is a script the loopback match server plays; the test takes what arrives
// (waiting a bounded time for every message of the script), applies it as the frames
// do, and reads the "hud", "nearest" and "online" answers the launcher reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "common/json.hpp"
#include "connection_waits.hpp"
#include "fixtures/match_island.hpp"
#include "match-server/match_server.hpp"
#include "online/online_hud.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::online;
using match_server::MatchServer;
using match_server::ServerOptions;
using match_server::Step;
using namespace std::chrono_literals;

struct Played {
  OnlineSession session;
  OnlineMatch match;
};

// Connects a fresh online match for "Ana" to a server playing `texts` after the join,
// waits until all of them have arrived, and applies them in order as frames would (a
// quarter of a second apart), passing on what the view left out as the frame step does;
// `after_each` looks at the match after each message, by its index.
Played play(MatchServer& server, std::size_t count,
            const std::function<void(const Played&, std::size_t)>& after_each = {}) {
  auto started = start_match_connection(server.url(), "token", "Ana", protocol::TeamMode::duo, false);
  if (!started) throw std::runtime_error(started.error());
  Played played{std::move(*started), new_online_match(fixtures::flat_ground(), "Ana")};
  std::vector<protocol::ServerMessage> got = online::testing::take_messages(played.session, count, 20s);
  EXPECT_EQ(got.size(), count) << "messages that arrived";
  double now = 10;
  for (std::size_t i = 0; i < got.size(); ++i) {
    apply_online_message(played.match, std::move(got[i]), now);
    if (auto dropped = std::exchange(played.match.view.dropped_numbers, std::nullopt)) {
      report_connection_problem(played.session, std::move(*dropped));
    }
    if (after_each) after_each(played, i);
    now += 0.25;
  }
  return played;
}

ServerOptions script_of(const std::vector<std::string>& texts) {
  ServerOptions options;
  options.script.push_back(Step::wait_for_client(1));
  for (const std::string& text : texts) options.script.push_back(Step::text(text));
  options.script.push_back(Step::wait_for_client(100));  // stays open until the client goes
  options.lifetime = 30s;
  return options;
}

std::string actor(unsigned id, unsigned team, const char* kind, const std::string& name, const char* x,
                  double health = 100, bool alive = true) {
  return R"({"id":)" + std::to_string(id) + R"(,"team":)" + std::to_string(team) + R"(,"kind":")" + kind +
         R"(","name":")" + name + R"(","pos":[)" + x + R"(,0.0,90.0],"yaw":0.0,"health":)" +
         std::to_string(health) + R"(,"shield":0.0,"alive":)" + (alive ? "true" : "false") + "}";
}

std::string state(const char* time, const std::vector<std::string>& actors, unsigned left,
                  const char* storm_radius = "500.0") {
  std::string text = R"({"t":"state","tick":1,"time":)" + std::string(time) + R"(,"actors":[)";
  for (std::size_t i = 0; i < actors.size(); ++i) text += (i ? "," : "") + actors[i];
  text += R"(],"storm":{"center":[0.0,0.0],"radius":)" + std::string(storm_radius) +
          R"(,"next_center":[0.0,0.0],"next_radius":100.0,"phase":1,"shrinking":false,"ends_in":30.0,"damage":1.0},)";
  return text + R"("players_left":)" + std::to_string(left) + "}";
}

std::string welcome(const std::string& match_id, const char* spawn_x = "100.0", const char* time = "1000.0") {
  return R"({"t":"welcome","protocol":2,"you":7,"match_id":")" + match_id + R"(","tick_ms":50,"spawn":[)" +
         spawn_x + R"(,0.0,90.0],"time":)" + time + R"(,"team":2,"mode":"duo"})";
}

// Whether a character is one a player's screen must never be handed: the controls
// (C0, DEL, C1), zero-width and direction marks, embeddings, overrides and isolates,
// the line and paragraph separators and the byte-order mark. Written out here rather
// than taken from the engine, so that the test does not trust what it checks.
bool acts_on_the_screen(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Every text of a JSON answer, keys included, with the path to it.
void each_text(const json::Value& value, const std::string& path,
               const std::function<void(const std::string&, const std::string&)>& visit) {
  if (value.is_string()) {
    visit(path, value.as_string());
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.as_array().size(); ++i) {
      each_text(value.as_array()[i], path + "[" + std::to_string(i) + "]", visit);
    }
  } else if (value.is_object()) {
    for (const json::Member& member : value.as_object()) {
      visit(path + " key", member.key);
      each_text(member.value, path + "." + member.key, visit);
    }
  }
}

void expect_only_shown_characters(const std::string& answer, const char* which) {
  auto parsed = json::parse(answer);
  ASSERT_TRUE(parsed) << which << ": " << parsed.error();
  each_text(*parsed, which, [](const std::string& path, const std::string& text) {
    for (std::size_t pos = 0; pos < text.size();) {
      ASSERT_NE(utf8_sequence_length(std::string_view(text).substr(pos)), 0u) << path << " is not UTF-8";
      const char32_t c = next_code_point(text, pos);
      EXPECT_FALSE(acts_on_the_screen(c)) << path << " holds U+" << std::hex << static_cast<unsigned>(c);
    }
  });
}

// Inside a JSON string: NUL, an escape sequence that colours what follows, BEL, CR, LF,
// TAB, a raw DEL, the C1 controls NEL (raw) and CSI, the line (raw) and paragraph
// separators, a right-to-left override (raw), the byte-order mark, a zero-width space
// and a left-to-right isolate. What shows of it is "[31m".
const std::string hostile = R"(\u0000\u001b[31m\u0007\r\n\t)"
                            "\x7F\xC2\x85"
                            R"(\u009b)"
                            "\xE2\x80\xA8"
                            R"(\u2029)"
                            "\xE2\x80\xAE"
                            R"(\ufeff\u200b\u2066)";

TEST(HostileServer, NoAnswerCarriesAControlOrFormatCharacter) {
  MatchServer server(script_of({
      welcome("m" + hostile + "1"),
      state("1001.0",
            {actor(7, 2, "player", "Ana" + hostile, "100.0"), actor(8, 2, "player", "Bo" + hostile, "400.0"),
             actor(9, 0, "bot", "Cy" + hostile, "300.0")},
            3),
      R"({"t":"cheats","cheats":{"fly":true,"noclip":false,"god":false,"ammo":false,"aimbot":false},"said":"fly)" +
          hostile + R"( on"})",
      R"({"t":"inventory","inventory":{"slots":[],"ammo":[0,0,0]},"got":["Med)" + hostile + R"( Kit"]})",
      R"({"t":"eliminated","victim":7,"by":9,"cause":"bot"})",
      R"({"t":"error","reason":"no)" + hostile + R"( building here"})",
  }));
  Played played = play(server, 6);
  const std::string hud = match_hud_json(played.match);
  const std::string nearest = nearest_query_json(played.match);
  const std::string online = online_join_json(played.session, played.match);
  expect_only_shown_characters(hud, "hud");
  expect_only_shown_characters(nearest, "nearest");
  expect_only_shown_characters(online, "online");

  // What shows of each text is kept, in its place.
  auto doc = [](const std::string& answer) { return *json::parse(answer); };
  const json::Value h = doc(hud);
  EXPECT_EQ(json::write(*h.find("team_members")),
            R"([{"alive":true,"health":100.0,"id":7,"name":"Ana[31m","shield":0.0},)"
            R"({"alive":true,"health":100.0,"id":8,"name":"Bo[31m","shield":0.0}])");
  EXPECT_EQ(json::write(*h.find("feed")), R"(["Cy[31m eliminated Ana[31m"])");
  EXPECT_EQ(json::write(*h.find("feed_events")),
            R"([{"at":11.0,"id":5,"parts":[{"role":"killer","text":"Cy[31m"},)"
            R"({"role":"default","text":" eliminated "},{"role":"victim","text":"Ana[31m"}]}])");
  EXPECT_EQ(json::write(*h.find("toasts")), R"(["fly[31m on","Med[31m Kit","no[31m building here"])");
  EXPECT_EQ(json::write(*h.find("error")), R"("no[31m building here")");
  EXPECT_EQ(json::write(*h.find("ended")), R"({"by":"Cy[31m","kills":0,"place":3,"won":false})");
  EXPECT_EQ(json::write(*doc(nearest).find("bot")), R"({"distance":219.0,"name":"Cy[31m"})");
  const json::Value o = doc(online);
  EXPECT_EQ(json::write(*o.find("match")), R"("m[31m1")");
  EXPECT_EQ(json::write(*o.find("reason")), R"("no[31m building here")");
  EXPECT_EQ(json::write(*o.find("error")), R"("no[31m building here")");
}

TEST(HostileServer, TextsOfAMebibyteLeaveTheAnswersSmall) {
  // Six errors and six cheats messages of a mebibyte each, a list of six such items
  // got, names and a match id of the same size, and more eliminations than the feed
  // keeps: what the answers hold stays within the caps of each text and each list.
  const std::string mebibyte(std::size_t(1) << 20, 'x');
  std::vector<std::string> texts = {
      welcome(mebibyte),
      state("1001.0",
            {actor(7, 2, "player", "Ana", "100.0"), actor(8, 2, "player", mebibyte, "400.0"),
             actor(9, 0, "bot", mebibyte, "300.0")},
            3),
  };
  for (int i = 0; i < 6; ++i) {
    texts.push_back(R"({"t":"error","reason":")" + mebibyte + R"("})");
    texts.push_back(R"({"t":"cheats","cheats":{"fly":false,"noclip":false,"god":false,"ammo":false,"aimbot":false},)"
                    R"("said":")" + mebibyte + R"("})");
  }
  std::string got = R"({"t":"inventory","inventory":{"slots":[],"ammo":[0,0,0]},"got":[)";
  for (int i = 0; i < 6; ++i) got += (i ? ",\"" : "\"") + mebibyte + "\"";
  texts.push_back(got + "]}");
  for (int i = 0; i < 8; ++i) texts.push_back(R"({"t":"eliminated","victim":8,"by":9,"cause":"bot"})");
  MatchServer server(script_of(texts));
  Played played = play(server, texts.size());

  const std::string kept(protocol::server_text_max_bytes, 'x');
  const std::string name(protocol::actor_name_max_bytes, 'x');
  EXPECT_EQ(played.match.view.error, kept);
  EXPECT_EQ(played.match.view.match_id, kept);
  ASSERT_EQ(played.match.toasts.size(), toast_capacity);
  for (const protocol::Toast& toast : played.match.toasts) EXPECT_EQ(toast.text, kept);
  ASSERT_EQ(played.match.view.feed_lines.size(), protocol::feed_capacity);
  EXPECT_EQ(played.match.view.feed_lines.back(), name + " eliminated " + name);

  // Four toasts and an error of 512 bytes, six feed lines and six events of two
  // 128-byte names each, and two team members: a few kilobytes in all.
  const std::string hud = match_hud_json(played.match);
  const std::string online = online_join_json(played.session, played.match);
  const std::string nearest = nearest_query_json(played.match);
  std::printf("answers after %zu messages of up to a mebibyte: hud %zu bytes, online %zu, nearest %zu\n",
              texts.size(), hud.size(), online.size(), nearest.size());
  EXPECT_LT(hud.size(), std::size_t(12) << 10);
  EXPECT_LT(online.size(), std::size_t(2) << 10);
  EXPECT_LT(nearest.size(), std::size_t(1) << 10);
}

// One number past the double range in each place that holds one; the rest of its
// message applies, and the state before it stays where the number stood.
struct OutOfRangeCase {
  const char* name;
  std::string text;                                // sent after a welcome and a first state
  std::function<void(const Played&)> check;
};

// Plays each case on a server of its own after a welcome and `first`; the connection
// stays open throughout.
template <std::size_t N>
void play_cases(const std::string& first, const OutOfRangeCase (&cases)[N]) {
  for (const OutOfRangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MatchServer server(script_of({welcome("m1"), first, c.text}));
    Played played = play(server, 3);
    EXPECT_EQ(connection_state_name(played.session).first, "open");
    c.check(played);
  }
}

TEST(HostileServer, ANumberPastTheDoubleRangeCostsOnlyWhatHoldsIt) {
  const std::string first = state("1001.0",
                                  {actor(7, 2, "player", "Ana", "100.0"), actor(8, 2, "bot", "Near", "300.0"),
                                   actor(9, 2, "bot", "Far", "900.0")},
                                  5);
  const OutOfRangeCase cases[] = {
      {"an actor's position",
       state("1001.1",
             {actor(7, 2, "player", "Ana", "100.0", 55), actor(8, 2, "bot", "Near", "1e999"),
              actor(9, 2, "bot", "Far", "900.0")},
             4),
       [](const Played& p) {
         EXPECT_EQ(p.match.player.health, 55.0f);
         EXPECT_EQ(p.match.view.players_left, 4u);
         const auto newest = protocol::newest_actors(p.match.view.bridge);
         ASSERT_EQ(newest.size(), 2u);
         EXPECT_EQ(newest[0].id, 7u);
         EXPECT_EQ(newest[1].id, 9u);
         EXPECT_EQ(*json::parse(nearest_query_json(p.match))->find("bot")->find("name"), json::Value("Far"));
         EXPECT_EQ(connection_state_name(p.session).second,
                   R"(the match server sent numbers that are not finite; left out of its "state" message: actor 8)");
       }},
      {"the storm's radius",
       state("1001.1", {actor(7, 2, "player", "Ana", "100.0", 55)}, 4, "-1e999"),
       [](const Played& p) {
         EXPECT_EQ(p.match.player.health, 55.0f);
         EXPECT_EQ(p.match.view.players_left, 4u);
         ASSERT_TRUE(p.match.view.storm);
         EXPECT_EQ(p.match.view.storm->radius, 500.0f) << "the storm as it was";
         EXPECT_EQ(protocol::newest_actors(p.match.view.bridge).size(), 1u);
       }},
      {"the state's time",
       state("1e999", {actor(7, 2, "player", "Ana", "100.0", 55), actor(8, 2, "bot", "Near", "600.0")}, 4, "400.0"),
       [](const Played& p) {
         // A state without a place in time is left out whole.
         EXPECT_EQ(p.match.player.health, 100.0f);
         EXPECT_EQ(p.match.view.players_left, 5u);
         EXPECT_EQ(p.match.view.storm->radius, 500.0f);
         ASSERT_EQ(p.match.view.bridge.snapshots.size(), 1u) << "no snapshot at an infinite time";
         EXPECT_EQ(p.match.view.bridge.snapshots.back().time, 1001.0);
         EXPECT_EQ(connection_state_name(p.session).second,
                   R"(the match server sent numbers that are not finite; left out of its "state" message: the time)");
       }},
      {"a teleport's position",
       R"({"t":"teleport","pos":[)" + std::string(400, '9') + R"(,0.0,90.0]})",
       [](const Played& p) {
         EXPECT_EQ(p.match.player.pos, (Vec3{100, 0, 0})) << "still at the spawn";
         EXPECT_EQ(p.match.view.applied, 3u) << "the welcome, the state and the teleport";
       }},
  };
  play_cases(first, cases);

  // A spawn past the range leaves the player where it was and the rest of the welcome
  // applies; NaN and Infinity, which JSON does not have, still make their messages
  // unreadable, and the state after them arrives as the second message.
  MatchServer server(script_of({welcome("m1", "-1e999"), R"({"t":"teleport","pos":[NaN,0.0,0.0]})",
                                R"({"t":"teleport","pos":[Infinity,0.0,0.0]})", first}));
  Played played = play(server, 2);
  EXPECT_EQ(played.match.view.applied, 2u);
  EXPECT_EQ(played.match.view.you, 7u);
  EXPECT_EQ(played.match.view.match_id, "m1");
  EXPECT_FALSE(played.match.view.spawn);
  EXPECT_EQ(played.match.player.pos, (Vec3{0, 0, 0}));
  EXPECT_EQ(played.match.view.players_left, 5u);
  EXPECT_EQ(connection_state_name(played.session).second,
            R"(the match server sent numbers that are not finite; left out of its "welcome" message: the spawn)");
}

// A place beyond the island's reach costs what holds it, as a number past the range
// does: the player stays where it was, and every figure the launcher reads is a number.
TEST(HostileServer, APlaceBeyondTheIslandsReachCostsOnlyWhatHoldsIt) {
  const std::string first = state("1001.0", {actor(7, 2, "player", "Ana", "100.0"), actor(8, 2, "bot", "Near", "300.0"),
                                             actor(9, 2, "bot", "Far", "900.0")},
                                  5);
  const auto figures_are_numbers = [](const Played& p) {
    const auto hud = json::parse(match_hud_json(p.match));
    ASSERT_TRUE(hud);
    for (const json::Value& c : hud->find("pos")->as_array()) EXPECT_TRUE(c.get_double()) << match_hud_json(p.match);
    const auto nearest = json::parse(nearest_query_json(p.match));
    ASSERT_TRUE(nearest);
    EXPECT_TRUE(nearest->find("bot")->find("distance")->get_double()) << nearest_query_json(p.match);
  };
  const std::string beyond = R"(the match server sent numbers that are not finite or out of bounds; left out of its )";
  const OutOfRangeCase cases[] = {
      {"a teleport far out",
       R"({"t":"teleport","pos":[3e38,-3e38,1000.0]})",
       [&](const Played& p) {
         EXPECT_EQ(p.match.player.pos, (Vec3{100, 0, 0})) << "still at the spawn";
         EXPECT_EQ(connection_state_name(p.session).second,
                   beyond + R"("teleport" message: the position (beyond the island's reach))");
         figures_are_numbers(p);
       }},
      {"a teleport just past the reach",
       R"({"t":"teleport","pos":[1048577.0,0.0,90.0]})",
       [&](const Played& p) { EXPECT_EQ(p.match.player.pos, (Vec3{100, 0, 0})); }},
      {"a teleport to the edge of the reach",
       R"({"t":"teleport","pos":[-1048576.0,1048576.0,90.0]})",
       [&](const Played& p) {
         EXPECT_EQ(p.match.player.pos, (Vec3{-1048576, 1048576, 0})) << "the reach itself is a place";
         EXPECT_EQ(connection_state_name(p.session).second, std::nullopt);
       }},
      {"an actor far out",
       state("1001.1", {actor(7, 2, "player", "Ana", "100.0", 55), actor(8, 2, "bot", "Near", "3e38"),
                        actor(9, 2, "bot", "Far", "900.0")},
             4),
       [&](const Played& p) {
         EXPECT_EQ(p.match.player.health, 55.0f);
         const auto newest = protocol::newest_actors(p.match.view.bridge);
         ASSERT_EQ(newest.size(), 2u);
         EXPECT_EQ(newest[1].id, 9u);
         EXPECT_EQ(*json::parse(nearest_query_json(p.match))->find("bot")->find("name"), json::Value("Far"));
         EXPECT_EQ(connection_state_name(p.session).second,
                   beyond + R"("state" message: actor 8 (beyond the island's reach))");
         figures_are_numbers(p);
       }},
      {"the player's own actor far out",
       state("1001.1", {actor(7, 2, "player", "Ana", "-3e38", 55), actor(8, 2, "bot", "Near", "300.0")}, 4),
       [&](const Played& p) {
         EXPECT_EQ(p.match.player.health, 100.0f) << "the player as it was";
         EXPECT_EQ(p.match.view.players_left, 4u);
         figures_are_numbers(p);
       }},
  };
  play_cases(first, cases);

  // A spawn far out: the player stays where it was; the rest of the welcome applies.
  MatchServer server(script_of({welcome("m1", "3e38"), first}));
  Played played = play(server, 2);
  EXPECT_EQ(played.match.view.you, 7u);
  EXPECT_FALSE(played.match.view.spawn);
  EXPECT_EQ(played.match.player.pos, (Vec3{0, 0, 0}));
  EXPECT_EQ(connection_state_name(played.session).second,
            beyond + R"("welcome" message: the spawn (beyond the island's reach))");
  figures_are_numbers(played);
}

// The server's clock reads 1000 at the welcome, and the harness applies one message a
// quarter of a second: the true states follow it, one message apart.
std::string true_time(int message_index) { return std::to_string(1000 + 0.25 * message_index); }

unsigned players_left_in(const std::string& label) {
  return label.starts_with("T") ? 90 - static_cast<unsigned>(std::stoi(label.substr(1))) : 1;
}

// A state of the player and one bot, the bot named after the state so that "nearest"
// tells which state the view stands on. A true state "T" and its index counts 90 less
// that index players left; any other state counts 1, so the count tells which state
// spoke for the match.
std::string labelled_state(const std::string& time, const std::string& label, bool player_out = false) {
  return state(time.c_str(),
               {actor(7, 2, "player", "Ana", "100.0", player_out ? 0 : 100, !player_out),
                actor(8, 0, "bot", label, "300.0")},
               players_left_in(label), player_out ? "50.0" : "500.0");
}

std::string off_clock(const std::string& time, const char* way) {
  return "the match server sent a state stamped " + time + ", " + way + " the match clock; it was left out";
}

struct ShownCase {
  std::string name;
  std::vector<std::string> states;  // after the welcome
  std::vector<std::string> shown;   // the bot "nearest" names after each state; "none"
  std::optional<std::string> report;  // the connection's text at the end
  const char* welcome_time = "1000.0";
  double clock_moved = 0;  // how far the server's clock moved during the case
};

// `count` true states from message `from` on, labelled "T" and their index, on a clock
// `moved` seconds from the welcome's.
std::vector<std::string> true_states(int from, int count, double moved = 0) {
  std::vector<std::string> out;
  for (int i = from; i < from + count; ++i) {
    out.push_back(labelled_state(std::to_string(1000 + moved + 0.25 * i), "T" + std::to_string(i)));
  }
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The labels of states `from` .. `from + count - 1`, each shown as it comes.
std::vector<std::string> each_shown(int from, int count) {
  std::vector<std::string> out;
  for (int i = from; i < from + count; ++i) out.push_back("T" + std::to_string(i));
  return out;
}

std::vector<std::string> repeated(const std::string& label, int count) { return std::vector<std::string>(count, label); }

// The match clock is what the recent states agree on: a minority of odd state times
// costs only those states (never shown, named by their time once their vote has gone),
// and a clock that really moved is followed at the fifth state on it. After every
// message the player is still in the match: no state off the clock ends it.
TEST(HostileServer, TheMatchClockIsWhatTheRecentStatesAgreeOn) {
  std::vector<ShownCase> cases;
  for (const auto& [odd, shown_as, way] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"0", "0.0", "behind"},
           {"-0.0", "-0.0", "behind"},
           {"5e-324", "5e-324", "behind"},
           {"-1e308", "-1e308", "behind"},
           {"1e15", "1000000000000000.0", "ahead of"},
           {"1e308", "1e308", "ahead of"},
           {"1.7976931348623157e308", "1.7976931348623157e308", "ahead of"},
           {"1030.0", "1030.0", "ahead of"},
           {"980.0", "980.0", "behind"},
       }) {
    cases.push_back({std::string("one state at ") + odd,
                     true_states(1, 3) + std::vector<std::string>{labelled_state(odd, "Odd")} + true_states(5, 8),
                     each_shown(1, 3) + repeated("T3", 1) + each_shown(5, 8), off_clock(shown_as, way)});
  }
  cases.push_back({"one after every true state",
                   true_states(1, 1) + std::vector<std::string>{labelled_state("0", "Odd")} + true_states(3, 1) +
                       std::vector<std::string>{labelled_state("1e15", "Odd")} + true_states(5, 1) +
                       std::vector<std::string>{labelled_state("-1e308", "Odd")} + true_states(7, 8),
                   {"T1", "T1", "T3", "T3", "T5", "T5", "T7", "T8", "T9", "T10", "T11", "T12", "T13", "T14"},
                   off_clock("-1e308", "behind")});
  // The first state far ahead, saying the player is out: before a second state agrees
  // with the welcome, nothing from a state ends the match.
  cases.push_back({"the first state far ahead, the player out in it",
                   std::vector<std::string>{labelled_state("1e15", "Odd", true)} + true_states(2, 8),
                   repeated("none", 1) + each_shown(2, 8), off_clock("1000000000000000.0", "ahead of")});
  cases.push_back({"without a welcome time, the player out in the second state, far ahead",
                   true_states(1, 1) + std::vector<std::string>{labelled_state("1e15", "Odd", true)} +
                       true_states(3, 8),
                   repeated("none", 2) + each_shown(3, 8), off_clock("1000000000000000.0", "ahead of"), "0"});
  // Two odd states on a clock of their own, one true state between them: the welcome
  // and the true states outvote them.
  cases.push_back({"two odd states that agree, one true state between them",
                   std::vector<std::string>{labelled_state("1e15", "Odd")} + true_states(2, 1) +
                       std::vector<std::string>{labelled_state("1000000000000001.0", "Odd")} + true_states(4, 8),
                   repeated("none", 1) + each_shown(2, 1) + repeated("T2", 1) + each_shown(4, 8),
                   off_clock("1000000000000001.0", "ahead of")});
  // The server's clock moves 30 s ahead: followed at the fifth state on the new clock.
  cases.push_back({"the server's clock 30 s forward", true_states(1, 4) + true_states(5, 8, 30),
                   each_shown(1, 4) + repeated("T4", 4) + each_shown(9, 4), std::nullopt, "1000.0", 30});
  cases.push_back({"the server's clock set back 15 s", true_states(1, 8) + true_states(9, 8, -15),
                   each_shown(1, 8) + repeated("T8", 4) + each_shown(13, 4), std::nullopt, "1000.0", -15});
  // A welcome far from its states gives way to them at the second.
  cases.push_back({"a welcome far behind the states", true_states(1, 3), repeated("none", 1) + each_shown(2, 2),
                   std::nullopt, "1.0"});
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts = {welcome("m1", "100.0", c.welcome_time)};
    texts.insert(texts.end(), c.states.begin(), c.states.end());
    MatchServer server(script_of(texts));
    std::vector<std::string> shown;
    Played played = play(server, texts.size(), [&](const Played& p, std::size_t i) {
      if (i == 0) return;
      const auto nearest = json::parse(nearest_query_json(p.match));
      const json::Value* bot = nearest ? nearest->find("bot") : nullptr;
      shown.push_back(bot && bot->is_object() ? bot->find("name")->as_string() : "none");
      const auto hud = json::parse(match_hud_json(p.match));
      ASSERT_TRUE(hud);
      // The state the view stands on is the one whose count the match shows.
      EXPECT_EQ(*hud->find("players_left"), json::Value(shown.back() == "none" ? 0 : players_left_in(shown.back())))
          << "after message " << i;
      EXPECT_TRUE(hud->find("ended")->is_null()) << "after message " << i << ": " << json::write(*hud->find("ended"));
      EXPECT_EQ(p.match.player.alive, 1) << "after message " << i;
    });
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(connection_state_name(played.session).first, "open");
    EXPECT_EQ(connection_state_name(played.session).second, c.report);
    // The match clock is the true states' one.
    const std::optional<double> time = json::parse(match_hud_json(played.match))->find("time")->get_double();
    ASSERT_TRUE(time);
    EXPECT_NEAR(*time, 1000 + c.clock_moved + 0.25 * c.states.size(), 0.5);
  }
}

// A state that the view does not take as its newest changes nothing the match shows:
// one far ahead, one far behind, a repeat, or one older than the newest kept (which
// only joins the drawn history, so the view stands on it for its own turn and names
// its actors) that says the player is out, with the count and the storm of a match
// nearly over, leaves the player in the match with its health, and nobody spectated,
// while the states before and after it say the player is alive.
TEST(HostileServer, AStateLeftOutChangesNothing) {
  const struct {
    const char* time;
    bool in_place;  // kept before the newest
  } rows[] = {{"1e15", false}, {"0", false}, {"1000.5", false}, {"1000.6", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.time);
    const std::string alive_player = actor(7, 2, "player", "Ana", "100.0");
    const auto true_state = [&](int i) {
      return state(true_time(i).c_str(), {alive_player, actor(8, 0, "bot", "Bo", "300.0")}, 5);
    };
    const std::string out = state(row.time, {actor(7, 2, "player", "Ana", "100.0", 0, false),
                                             actor(9, 0, "bot", "Winner", "200.0")}, 1, "50.0");
    MatchServer server(script_of({welcome("m1"), true_state(1), true_state(2), true_state(3), out, true_state(5),
                                  true_state(6)}));
    const auto still_in = [&row](const Played& p, std::size_t i) {
      if (i < 4) return;
      SCOPED_TRACE("after message " + std::to_string(i));
      const auto hud = json::parse(match_hud_json(p.match));
      ASSERT_TRUE(hud);
      EXPECT_TRUE(hud->find("ended")->is_null()) << json::write(*hud->find("ended"));
      EXPECT_TRUE(hud->find("spectating")->is_null()) << json::write(*hud->find("spectating"));
      EXPECT_EQ(*hud->find("health"), json::Value(100.0));
      EXPECT_EQ(*hud->find("players_left"), json::Value(5));
      EXPECT_EQ(p.match.player.alive, 1);
      EXPECT_FALSE(p.match.place);
      ASSERT_TRUE(p.match.view.storm);
      EXPECT_EQ(p.match.view.storm->radius, 500.0f);
      EXPECT_EQ(protocol::actor_display_name(p.match.view, 9), row.in_place ? "Winner" : "#9");
      const bool its_turn = row.in_place && i == 4;
      EXPECT_EQ(*json::parse(nearest_query_json(p.match))->find("bot")->find("name"),
                json::Value(its_turn ? "Winner" : "Bo"));
    };
    Played played = play(server, 7, still_in);
    EXPECT_EQ(connection_state_name(played.session).first, "open");
    EXPECT_EQ(connection_state_name(played.session).second, std::nullopt) << "named once its vote has gone";
  }
}

}  // namespace
