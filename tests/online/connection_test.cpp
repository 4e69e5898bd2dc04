// The match connection (`OnlineSession`) against the loopback match server: the address
// rules, the join, the inbox and the connection state as the game thread sees them.
// Every server here listens on loopback only and stops by itself.
#include "online/connection.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection_waits.hpp"
#include "match-server/match_server.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::online;
using namespace tavorin::online::testing;
using match_server::MatchServer;
using match_server::Record;
using match_server::ServerOptions;
using match_server::Step;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------
// The address

struct AddressCase {
  const char* address;
  const char* host;  // null: the text below is the failure
  std::uint16_t port;
  bool secure;
  const char* failure;
};

const char* const scheme_failure = "the match address must start with ws:// or wss://";
const char* const no_host = "the match address has no host";
const char* const broken_port = "the match address has a broken port";
const char* const broken_ipv6 = "the match address has a broken IPv6 host";

const AddressCase address_cases[] = {
    {"ws://host", "host", 80, false, nullptr},
    {"wss://host", "host", 443, true, nullptr},
    {"WSS://host", nullptr, 0, false, scheme_failure},
    {"http://host", nullptr, 0, false, scheme_failure},
    {"wss:/", nullptr, 0, false, scheme_failure},
    {"ws://", nullptr, 0, false, no_host},
    {"ws:///path", nullptr, 0, false, no_host},
    {"ws://:8080", nullptr, 0, false, no_host},
    {"ws://user@", nullptr, 0, false, no_host},
    {"wss://user:pass@host:9000/match/", "host", 9000, true, nullptr},
    {"wss://a@b@host", "host", 443, true, nullptr},
    {"ws://[::1]:8080", "::1", 8080, false, nullptr},
    {"ws://[::1]", "::1", 80, false, nullptr},
    {"ws://[::1]x", "::1", 80, false, nullptr},
    {"ws://[::1", nullptr, 0, false, broken_ipv6},
    {"ws://[]:80", nullptr, 0, false, no_host},
    {"ws://::1:8080", "::1", 8080, false, nullptr},
    {"ws://host:+80", "host", 80, false, nullptr},
    {"ws://host:0", "host", 0, false, nullptr},
    {"ws://host:65535", "host", 65535, false, nullptr},
    {"ws://host:", nullptr, 0, false, broken_port},
    {"ws://host:+", nullptr, 0, false, broken_port},
    {"ws://host:-", nullptr, 0, false, broken_port},
    {"ws://host:-1", nullptr, 0, false, broken_port},
    {"ws://host:65536", nullptr, 0, false, broken_port},
    {"ws://host:80a", nullptr, 0, false, broken_port},
    {"ws://[::1]:x", nullptr, 0, false, broken_port},
    {"ws://host?x=1", "host", 80, false, nullptr},
    {"ws://host#frag", "host", 80, false, nullptr},
    {"ws://host:81/relay/match/ABC123?x=1", "host", 81, false, nullptr},
};

TEST(MatchAddressParse, TableOfAddresses) {
  for (const AddressCase& c : address_cases) {
    SCOPED_TRACE(c.address);
    auto parsed = parse_match_address(c.address);
    if (c.host) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, (MatchAddress{c.host, c.port, c.secure}));
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.failure);
    }
  }
}

TEST(MatchAddressParse, StartRefusesABadAddressWithItsText) {
  auto started = start_match_connection("ws://host:99999", "t", "n", protocol::TeamMode::solo, false);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), broken_port);
}

// ---------------------------------------------------------------------------------
// The connection

OnlineSession start(const std::string& address, std::string token = "token-1", std::string name = "Player",
                    const LinkLimits& limits = {}) {
  auto started = start_match_connection(address, token, name, protocol::TeamMode::duo, true, limits);
  if (!started) throw std::runtime_error(started.error());
  return std::move(*started);
}

ServerOptions script(std::vector<Step> steps) {
  ServerOptions options;
  options.script = std::move(steps);
  options.lifetime = 20s;
  return options;
}

const char* const welcome_text =
    R"({"t":"welcome","protocol":2,"you":7,"match_id":"m1","tick_ms":50,"spawn":[1.0,2.0,3.0]})";
const char* const state_text = R"({"t":"state","tick":4,"time":1.5,"actors":[],"players_left":3})";

TEST(SessionLink, AFreshSessionIsConnectingWithoutError) {
  MatchServer server(script({Step::wait_for_client(1)}));
  OnlineSession session = start(server.url());
  auto [name, error] = connection_state_name(session);
  EXPECT_TRUE(name == "connecting" || name == "open") << name;
  EXPECT_FALSE(error);
  OnlineSession idle;
  EXPECT_EQ(connection_state_name(idle).first, "connecting");
  EXPECT_FALSE(connection_state_name(idle).second);
}

TEST(SessionLink, TheJoinComesFirstAndMessagesReachTheInboxInOrder) {
  MatchServer server(script({Step::wait_for_client(1), Step::text(welcome_text), Step::text(state_text),
                             Step::wait_for_client(2)}));
  OnlineSession session = start(server.url("127.0.0.1", "/match/?room=1#frag"), "tok\"en", "Zoë");
  std::vector<protocol::ServerMessage> got = take_messages(session, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<protocol::ServerMessage::Welcome>(got[0].body).you, 7u);
  EXPECT_EQ(std::get<protocol::ServerMessage::State>(got[1].body).players_left, 3u);
  EXPECT_EQ(connection_state_name(session).first, "open");

  protocol::ClientMessage::Select select;
  select.slot = 2;
  send_client_message(session, protocol::ClientMessage{select});
  ASSERT_TRUE(server.wait_for([](const Record& r) { return r.texts.size() >= 2; }));
  const Record record = server.record();
  EXPECT_EQ(record.texts[0],
            R"({"t":"join","protocol":2,"token":"tok\"en","name":"Zoë","build":"1.8.1","mode":"duo","fill":true,)"
            R"("animation_frames":true,"world_props":true})");
  EXPECT_EQ(record.texts[1], R"({"t":"select","slot":2})");
  ASSERT_EQ(record.targets.size(), 1u);
  EXPECT_EQ(record.targets[0], "/match/?room=1") << "the fragment stays on this side";
  EXPECT_EQ(record.hosts[0], "127.0.0.1:" + std::to_string(server.port()));
}

TEST(SessionLink, AnAwaitedTextIsAnsweredFromItsOwnText) {
  // The scripted server waits for a given kind of client text and answers from it; a
  // text matched once does not satisfy the next await.
  const auto reason_is_size = [](std::string_view text) {
    return R"({"t":"error","reason":")" + std::to_string(text.size()) + R"("})";
  };
  MatchServer server(script({Step::wait_for_client(1), Step::text(welcome_text),
                             Step::await_text(R"("t":"reload")", reason_is_size), Step::await_text(R"("t":"reload")"),
                             Step::text(R"({"t":"error","reason":"second"})")}));
  OnlineSession session = start(server.url());
  ASSERT_EQ(take_messages(session, 1).size(), 1u);
  send_client_message(session, protocol::ClientMessage{protocol::ClientMessage::Emote{false}});
  send_client_message(session, protocol::ClientMessage{protocol::ClientMessage::Reload{2}});
  std::vector<protocol::ServerMessage> got = take_messages(session, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<protocol::ServerMessage::Error>(got[0].body).reason,
            std::to_string(std::string_view(R"({"t":"reload","slot":2})").size()));
  EXPECT_TRUE(take_messages(session, 1, 100ms).empty()) << "the first reload was used up";
  send_client_message(session, protocol::ClientMessage{protocol::ClientMessage::Reload{3}});
  got = take_messages(session, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<protocol::ServerMessage::Error>(got[0].body).reason, "second");
}

TEST(SessionLink, UserInformationIsNeverSent) {
  MatchServer server(script({Step::wait_for_client(1)}));
  const std::string address = "ws://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/match/";
  OnlineSession session = start(address);
  ASSERT_TRUE(server.wait_for([](const Record& r) { return !r.texts.empty(); }));
  const Record record = server.record();
  EXPECT_EQ(record.targets[0], "/match/");
  EXPECT_EQ(record.hosts[0], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(session.address, address) << "the session keeps the address as given";
}

TEST(SessionLink, MessagesBeforeTheConnectionOpensAreDropped) {
  MatchServer server(script({Step::wait_for_client(2)}));
  OnlineSession session = start(server.url());
  protocol::ClientMessage::Select early;
  early.slot = 1;
  send_client_message(session, protocol::ClientMessage{early});
  // The state only moves forward, so connecting now means connecting at the send.
  if (connection_state_name(session).first != "connecting") GTEST_SKIP() << "the connection opened first";
  ASSERT_TRUE(wait_open(session));
  protocol::ClientMessage::Select late;
  late.slot = 3;
  send_client_message(session, protocol::ClientMessage{late});
  ASSERT_TRUE(server.wait_for([](const Record& r) { return r.texts.size() >= 2; }));
  std::this_thread::sleep_for(50ms);
  const Record record = server.record();
  ASSERT_EQ(record.texts.size(), 2u);
  EXPECT_EQ(record.texts[1], R"({"t":"select","slot":3})");
}

TEST(SessionLink, AServerErrorIsTheTextAndAMessage) {
  MatchServer server(script({Step::wait_for_client(1), Step::text(R"({"t":"error","reason":"the match is full"})"),
                             Step::text(state_text)}));
  OnlineSession session = start(server.url());
  std::vector<protocol::ServerMessage> got = take_messages(session, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<protocol::ServerMessage::Error>(got[0].body).reason, "the match is full");
  auto [name, error] = connection_state_name(session);
  EXPECT_EQ(name, "open");
  EXPECT_EQ(error, "the match is full");
}

TEST(SessionLink, AProblemTheGameFindsNeverHidesTheServersReason) {
  MatchServer server(script({Step::wait_for_client(1), Step::text(R"({"t":"error","reason":"the match is full"})"),
                             Step::text(state_text)}));
  OnlineSession session = start(server.url());
  ASSERT_EQ(take_messages(session, 2).size(), 2u);
  report_connection_problem(session, "numbers that are not finite");
  EXPECT_EQ(connection_state_name(session).second, "the match is full");
}

TEST(SessionLink, UnreadableTextsKeepTheConnection) {
  MatchServer server(script({Step::wait_for_client(1), Step::text(R"({"t":"error","reason":"first"})"),
                             Step::text("{not json"), Step::text(R"({"t":"nonsense"})"), Step::text(state_text + std::string(" x")),
                             Step::binary("\x01\x02"), Step::text(state_text)}));
  OnlineSession session = start(server.url());
  std::vector<protocol::ServerMessage> got = take_messages(session, 2);
  ASSERT_EQ(got.size(), 2u) << "the error, then the one good state";
  EXPECT_TRUE(std::holds_alternative<protocol::ServerMessage::State>(got[1].body));
  auto [name, error] = connection_state_name(session);
  EXPECT_EQ(name, "open");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("unreadable match message: trailing characters")) << *error;
}

TEST(SessionLink, APingIsAnswered) {
  MatchServer server(script({Step::wait_for_client(1), Step::ping("are you there"), Step::text(state_text)}));
  OnlineSession session = start(server.url());
  ASSERT_EQ(take_messages(session, 1).size(), 1u);
  EXPECT_TRUE(server.wait_for([](const Record& r) { return r.pongs == 1; }));
  EXPECT_FALSE(connection_state_name(session).second);
}

struct CloseCase {
  std::uint16_t code;
  const char* reason;
  const char* text;
};

TEST(SessionLink, ServerClosesGiveTheirTexts) {
  const CloseCase cases[] = {
      {4000, "full", "closed with code 4000: full"},
      {1000, "", "closed"},
      {1001, "", "closed with code 1001"},
      {1000, "bye", "closed with code 1000: bye"},
      // The server's reason shows without what would act on the screen.
      {4000, "bye\x1B[2J\x07\r\n\xE2\x80\xAE!", "closed with code 4000: bye[2J!"},
      {1000, "\x07\xEF\xBB\xBF", "closed"},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.text);
    MatchServer server(script({Step::wait_for_client(1), Step::close(c.code, c.reason)}));
    OnlineSession session = start(server.url());
    auto [name, error] = wait_closed(session);
    EXPECT_EQ(name, "closed");
    EXPECT_EQ(error, c.text);
  }
}

TEST(SessionLink, AServerThatClosesAndNeverLetsGoIsClosedWithinTheTimeOut) {
  // Frames written as they stand, after the upgrade, by a server that then reads nothing
  // and keeps the connection: the client's answer to the close is never followed by the
  // end of the connection.
  const std::string unfinished_fragment("\x01\x05hello", 7);  // a text frame without FIN
  const std::string close_normal("\x88\x02\x03\xe8", 4);
  const std::string close_full("\x88\x06\x0f\xa0" "full", 8);
  const struct {
    const char* what;
    std::vector<Step> steps;
    const char* text;
  } rows[] = {
      {"a close after an unfinished fragment", {Step::raw(unfinished_fragment), Step::raw(close_normal)}, "closed"},
      {"a close with a reason", {Step::raw(close_full)}, "closed with code 4000: full"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ServerOptions options = script(row.steps);
    options.deaf = true;
    MatchServer server(options);
    LinkLimits limits;
    limits.socket_timeout = 1s;
    OnlineSession session = start(server.url(), "token-1", "Player", limits);
    EXPECT_EQ(wait_closed(session, 6s), (std::pair<std::string, std::optional<std::string>>{"closed", row.text}));
  }
}

TEST(SessionLink, TheServersTextsAreKeptCleanAndCut) {
  // Inside JSON strings: an escape sequence that clears the screen, BEL, CR, LF, NEL, a
  // right-to-left override and a byte-order mark. What shows of it is "[2J".
  const std::string hostile = R"(\u001b[2J\u0007\r\n)" "\xC2\x85\xE2\x80\xAE" R"(\ufeff)";
  const std::string long_reason(4000, 'r');
  MatchServer server(script({
      Step::wait_for_client(1),
      Step::text(R"({"t":"welcome","protocol":2,"you":7,"match_id":"m)" + hostile +
                 R"(","tick_ms":50,"spawn":[1.0,2.0,3.0]})"),
      Step::text(R"({"t":"state","tick":4,"time":1.5,"players_left":3,"actors":[[8,0,"bot","Bo)" + hostile +
                 R"(",[0,0,0],0,100,0,true]]})"),
      Step::text(R"({"t":"cheats","cheats":{"fly":true,"god":false,"ammo":false},"said":"fly)" + hostile + R"("})"),
      Step::text(R"({"t":"inventory","inventory":{"slots":[],"ammo":[0,0,0]},"got":["Med)" + hostile + R"(Kit"]})"),
      Step::text(R"({"t":"error","reason":")" + hostile + long_reason + R"("})"),
  }));
  OnlineSession session = start(server.url());
  std::vector<protocol::ServerMessage> got = take_messages(session, 5);
  ASSERT_EQ(got.size(), 5u);
  using M = protocol::ServerMessage;
  EXPECT_EQ(std::get<M::Welcome>(got[0].body).match_id, "m[2J");
  ASSERT_EQ(std::get<M::State>(got[1].body).actors.size(), 1u);
  EXPECT_EQ(std::get<M::State>(got[1].body).actors[0].name, "Bo[2J");
  EXPECT_EQ(std::get<M::Cheats>(got[2].body).said, "fly[2J");
  EXPECT_EQ(std::get<M::Inventory>(got[3].body).got, std::vector<std::string>{"Med[2JKit"});
  // The reason is cut at the cap, as the connection's text is.
  const std::string kept = "[2J" + long_reason.substr(0, protocol::server_text_max_bytes - 3);
  EXPECT_EQ(std::get<M::Error>(got[4].body).reason, kept);
  EXPECT_EQ(connection_state_name(session).second, kept);
}

TEST(SessionLink, AnUnreadableMessageIsReportedCleanAndCut) {
  // The reading failure quotes the unknown tag, which holds a right-to-left override
  // and runs on for 100 kB: the connection's text shows the override escaped and stays
  // within the cap.
  MatchServer server(script({Step::wait_for_client(1),
                             Step::text(R"({"t":"\u202e)" + std::string(100000, 'v') + R"("})"),
                             Step::text(state_text)}));
  OnlineSession session = start(server.url());
  ASSERT_EQ(take_messages(session, 1).size(), 1u);
  const auto error = connection_state_name(session).second;
  ASSERT_TRUE(error);
  EXPECT_LE(error->size(), protocol::server_text_max_bytes);
  EXPECT_TRUE(error->starts_with(R"(unreadable match message: unknown variant "\u{202e}vvvv)")) << *error;
  EXPECT_EQ(error->find("\xE2\x80\xAE"), std::string::npos);
}

TEST(SessionLink, AnEarlierErrorOutlivesABrokenConnection) {
  MatchServer server(script({Step::wait_for_client(1), Step::text(R"({"t":"error","reason":"kicked"})"),
                             Step::pause(20ms), Step::reset()}));
  OnlineSession session = start(server.url());
  EXPECT_EQ(wait_closed(session), (std::pair<std::string, std::optional<std::string>>{"closed", "kicked"}));
}

TEST(SessionLink, AResetBreaksTheConnection) {
  MatchServer server(script({Step::wait_for_client(1), Step::reset()}));
  OnlineSession session = start(server.url());
  auto [name, error] = wait_closed(session);
  EXPECT_EQ(name, "closed");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("the match connection broke (")) << *error;
}

TEST(SessionLink, DroppingTheSessionClosesWithoutAStatusCode) {
  MatchServer server(script({Step::wait_for_client(1)}));
  std::shared_ptr<ConnectionState> state;
  {
    OnlineSession session = start(server.url());
    state = session.state;
    ASSERT_TRUE(server.wait_for([](const Record& r) { return !r.texts.empty(); }));
    ASSERT_TRUE(wait_open(session));
    protocol::ClientMessage::Emote last;
    last.playing = true;
    send_client_message(session, protocol::ClientMessage{last});
  }
  ASSERT_TRUE(server.wait_for([](const Record& r) { return r.close.has_value(); }));
  const Record record = server.record();
  EXPECT_FALSE(record.close->code) << "no status code";
  ASSERT_EQ(record.texts.size(), 2u) << "what was queued before the drop goes out before the close";
  EXPECT_EQ(record.texts[1], R"({"t":"emote","playing":true})");
  // The thread ends by itself and says "closed".
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->state == ConnectionState::closed) {
        EXPECT_EQ(state->error, "closed");
        break;
      }
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(2ms);
  }
}

TEST(SessionLink, TheThreadIsNamed) {
  MatchServer server(script({Step::wait_for_client(1)}));
  OnlineSession session = start(server.url());
  ASSERT_TRUE(wait_open(session));
  bool found = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    found = found || name == "tavorin-match";
  }
  EXPECT_TRUE(found);
}

TEST(SessionLink, AnUnknownHostCannotBeReached) {
  OnlineSession session = start("ws://localhost.invalid:9/match/");
  auto [name, error] = wait_closed(session, 30s);
  EXPECT_EQ(name, "closed");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("the match server could not be reached (")) << *error;
}

TEST(SessionLink, ARefusedPortCannotBeReached) {
  std::uint16_t port = 0;
  { port = MatchServer(script({})).port(); }  // a port that nobody listens on any more
  OnlineSession session = start("ws://127.0.0.1:" + std::to_string(port) + "/");
  auto [name, error] = wait_closed(session);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("the match server could not be reached (")) << *error;
}

TEST(SessionLink, IPv6LoopbackConnects) {
  MatchServer server(script({Step::wait_for_client(1), Step::text(state_text)}));
  if (!server.listens_on_ipv6()) GTEST_SKIP() << "no IPv6 loopback here";
  OnlineSession session = start(server.url("[::1]"));
  EXPECT_EQ(take_messages(session, 1).size(), 1u);
  EXPECT_EQ(server.record().hosts.at(0), "[::1]:" + std::to_string(server.port()));
}

// ---------------------------------------------------------------------------------
// The inbox against a flood

std::string hit_text(std::size_t target) {
  return R"({"t":"hit","target":)" + std::to_string(target) + R"(,"damage":1,"eliminated":false})";
}

// The messages of a flood, in order: the welcome, then hits numbered from 0, with the
// other messages at the places they were sent.
void expect_hits_in_order(const std::vector<protocol::ServerMessage>& got, std::size_t from) {
  std::size_t next = 0;
  for (std::size_t i = from; i < got.size(); ++i) {
    const auto* hit = std::get_if<protocol::ServerMessage::Hit>(&got[i].body);
    if (!hit) continue;
    ASSERT_EQ(hit->target, next) << "message " << i;
    ++next;
  }
}

TEST(SessionInbox, AFloodWhileFramesStopLosesNothing) {
  // The game takes nothing until the server has sent everything and closed.
  const std::size_t hits = 6000;
  std::vector<Step> steps = {Step::wait_for_client(1), Step::text(welcome_text),
                             Step::text(R"({"t":"error","reason":"kicked"})")};
  for (std::size_t i = 0; i < hits; ++i) steps.push_back(Step::text(hit_text(i)));
  steps.push_back(Step::close(1000, ""));
  MatchServer server(script(std::move(steps)));
  OnlineSession session = start(server.url());
  EXPECT_EQ(wait_closed(session, 30s), (std::pair<std::string, std::optional<std::string>>{"closed", "kicked"}))
      << "the server's reason stays the text";
  std::vector<protocol::ServerMessage> got = take_inbox(session);
  ASSERT_EQ(got.size(), hits + 2);
  EXPECT_TRUE(std::holds_alternative<protocol::ServerMessage::Welcome>(got[0].body));
  EXPECT_TRUE(std::holds_alternative<protocol::ServerMessage::Error>(got[1].body));
  expect_hits_in_order(got, 2);
}

TEST(SessionInbox, WhileTheInboxIsFullNothingMoreIsRead) {
  LinkLimits limits;
  limits.inbox_bytes = 8u << 10;
  const std::size_t hits = 2000;
  // A message larger than the whole budget still goes through, on its own; the error
  // after it stays the connection's text once the server has closed.
  const std::string long_asset(20u << 10, 'a');
  const std::string long_reason(20u << 10, 'r');
  std::vector<Step> steps = {Step::wait_for_client(1), Step::text(welcome_text)};
  for (std::size_t i = 0; i < hits; ++i) {
    if (i == hits / 2) {
      steps.push_back(Step::text(R"({"t":"items","items":[[1,"pickup",[0,0,0],")" + long_asset + R"("]]})"));
      steps.push_back(Step::text(R"({"t":"error","reason":")" + long_reason + R"("})"));
    }
    steps.push_back(Step::text(hit_text(i)));
  }
  steps.push_back(Step::close(1000, ""));
  MatchServer server(script(std::move(steps)));
  OnlineSession session = start(server.url(), "token", "Player", limits);
  ASSERT_TRUE(wait_open(session));

  // Frames stopped: the inbox fills to its budget and the thread reads no further, so
  // the server's close stays unread behind the messages.
  const auto stopped_until = std::chrono::steady_clock::now() + 300ms;
  std::size_t held = 0;
  while (std::chrono::steady_clock::now() < stopped_until) {
    {
      std::lock_guard lock(session.inbox->mutex);
      EXPECT_LE(session.inbox->bytes, limits.inbox_bytes);
      held = std::max(held, session.inbox->messages.size());
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, hits / 10);
  EXPECT_EQ(connection_state_name(session).first, "open");

  // Frames again: everything comes, in order, and then the close.
  std::vector<protocol::ServerMessage> got = take_messages(session, hits + 3, 30s);
  ASSERT_EQ(got.size(), hits + 3);
  EXPECT_TRUE(std::holds_alternative<protocol::ServerMessage::Welcome>(got[0].body));
  const auto* items = std::get_if<protocol::ServerMessage::Items>(&got[hits / 2 + 1].body);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->items.size(), 1u);
  EXPECT_EQ(items->items[0].asset, long_asset);
  ASSERT_TRUE(std::holds_alternative<protocol::ServerMessage::Error>(got[hits / 2 + 2].body));
  // The reason is kept cut, as every text of the server's is.
  const std::string kept_reason = long_reason.substr(0, protocol::server_text_max_bytes);
  EXPECT_EQ(std::get<protocol::ServerMessage::Error>(got[hits / 2 + 2].body).reason, kept_reason);
  expect_hits_in_order(got, 1);
  auto [name, error] = wait_closed(session);
  EXPECT_EQ(name, "closed");
  EXPECT_EQ(error, kept_reason);
}

std::chrono::microseconds process_cpu_time() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Held back with nothing else to wait for (the write watch long over), the thread waits
// for room instead of going round its loop as fast as it can.
TEST(SessionInbox, AThreadWaitingForRoomDoesNotSpin) {
  LinkLimits limits;
  limits.inbox_bytes = 4u << 10;
  limits.socket_timeout = 100ms;
  std::vector<Step> steps = {Step::wait_for_client(1), Step::text(welcome_text)};
  for (std::size_t i = 0; i < 500; ++i) steps.push_back(Step::text(hit_text(i)));
  MatchServer server(script(std::move(steps)));
  OnlineSession session = start(server.url(), "token", "Player", limits);
  ASSERT_TRUE(wait_open(session));
  std::this_thread::sleep_for(300ms);  // the inbox fills and the join's write watch ends
  const auto before = process_cpu_time();
  std::this_thread::sleep_for(1s);
  const auto used = process_cpu_time() - before;
  EXPECT_LT(used, 400ms) << "processor time used while the inbox stayed full";
  EXPECT_EQ(connection_state_name(session).first, "open");
  EXPECT_EQ(take_messages(session, 501, 30s).size(), 501u);
}

// The inbox counts what a message holds in memory. A server chooses its messages, so
// a short text that reads into many records must cost what those records take.
struct CostCase {
  const char* name;
  std::string text;
  std::size_t at_least;  // the records' own bytes
};

std::string repeat_joined(const std::string& item, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + item;
  return out;
}

TEST(SessionInbox, AMessageCostsTheMemoryItHolds) {
  using protocol::ServerMessage;
  const std::string name(100, 'n');
  const std::string mesh(200, 'm');
  const std::string asset(50, 'a');
  const CostCase cases[] = {
      {"a hit", hit_text(1), sizeof(ServerMessage)},
      {"actors with long names",
       R"({"t":"state","tick":1,"time":1,"players_left":1,"actors":[)" +
           repeat_joined(R"([1,0,"bot",")" + name + R"(",[0,0,0],0,100,0,true])", 1000) + "]}",
       1000 * (sizeof(protocol::Actor) + name.size())},
      {"empty inventory slots",
       R"({"t":"inventory","inventory":{"slots":[)" + repeat_joined("null", 5000) + R"(],"ammo":[0,0,0]}})",
       5000 * sizeof(std::optional<protocol::SlotView>)},
      // The reason is kept cut, so it costs what the cut text holds.
      {"a long error reason", R"({"t":"error","reason":")" + std::string(64u << 10, 'e') + R"("})",
       protocol::server_text_max_bytes},
      {"damaged props",
       R"({"t":"props","props":[)" + repeat_joined(R"({"mesh":")" + mesh + R"(","at":[1,0,0,0,1,0,0,0,1,0,0,0],"damage":1})", 100) + "]}",
       100 * (sizeof(protocol::PropState) + mesh.size())},
      {"items", R"({"t":"items","items":[)" + repeat_joined(R"([1,"chest",[0,0,0],")" + asset + R"("])", 300) + "]}",
       300 * (sizeof(protocol::Item) + asset.size())},
  };
  for (const CostCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = protocol::parse_server_message(c.text);
    ASSERT_TRUE(message) << message.error();
    const std::size_t cost = message_bytes(*message);
    EXPECT_GE(cost, c.at_least);
    // Not so much more that the budget would hold far fewer messages than it should.
    EXPECT_LE(cost, 2 * c.at_least + 4096);
  }
}

}  // namespace

