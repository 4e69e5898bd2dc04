// The match network thread: close texts, TLS against the test authority, the caps on
// what a server can make the client hold, and the time-outs of the handshake and of
// every write. Servers listen on loopback only and stop by themselves.
#include "online/match_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "connection_waits.hpp"
#include "match-server/match_server.hpp"
#include "online/connection.hpp"
#include "online/link_native.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::online;
using namespace tavorin::online::testing;
using match_server::Certificate;
using match_server::MatchServer;
using match_server::Record;
using match_server::ServerOptions;
using match_server::Step;
using namespace std::chrono_literals;

struct CloseTextCase {
  std::optional<CloseFrame> frame;
  const char* text;
};

TEST(LinkCloseText, TableOfCloseFrames) {
  const CloseTextCase cases[] = {
      {std::nullopt, "closed"},
      {CloseFrame{1000, ""}, "closed"},
      {CloseFrame{1000, "done"}, "closed with code 1000: done"},
      {CloseFrame{1001, ""}, "closed with code 1001"},
      {CloseFrame{1011, "oops"}, "closed with code 1011: oops"},
      {CloseFrame{4000, "full"}, "closed with code 4000: full"},
      {CloseFrame{3999, ""}, "closed with code 3999"},
      // The reason is the server's text: what would act on the screen is dropped.
      {CloseFrame{4000, "bye\x1B[2J\x07\r\n\xE2\x80\xAE!"}, "closed with code 4000: bye[2J!"},
      {CloseFrame{1000, "\x07\xEF\xBB\xBF"}, "closed"},
  };
  for (const CloseTextCase& c : cases) EXPECT_EQ(close_reason_text(c.frame), c.text);
}

OnlineSession connect(const std::string& address, const LinkLimits& limits = {}) {
  auto started = start_match_connection(address, "token", "name", protocol::TeamMode::solo, false, limits);
  if (!started) throw std::runtime_error(started.error());
  return std::move(*started);
}

ServerOptions secure(Certificate certificate, std::vector<Step> steps) {
  ServerOptions options;
  options.tls = true;
  options.certificate = certificate;
  options.script = std::move(steps);
  options.lifetime = 20s;
  return options;
}

const std::string state_text = R"({"t":"state","tick":1,"time":0.5,"actors":[],"players_left":9})";

TEST(LinkTls, TheSharedConfigurationIsBuiltOnceWithEveryAnchor) {
  auto first = shared_link_tls_config();
  auto second = shared_link_tls_config();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  // The built-in public set, and this program's test authority.
  EXPECT_EQ((*first)->anchor_count, 143u);
}

TEST(LinkTls, TheTestAuthorityIsTrustedForLocalhostAndItsAddresses) {
  MatchServer server(secure(Certificate::trusted, {Step::wait_for_client(1), Step::text(state_text),
                                                   Step::wait_for_client(2)}));
  std::vector<std::string> hosts = {"localhost", "127.0.0.1"};
  if (server.listens_on_ipv6()) hosts.push_back("[::1]");
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    OnlineSession session = connect(server.url(host));
    std::vector<protocol::ServerMessage> got = take_messages(session, 1);
    ASSERT_EQ(got.size(), 1u) << connection_state_name(session).second.value_or("");
    EXPECT_EQ(std::get<protocol::ServerMessage::State>(got[0].body).players_left, 9u);
  }
}

struct RefusedCase {
  Certificate certificate;
  const char* host;
  const char* detail;  // what the text must name
};

TEST(LinkTls, UntrustedOrMisnamedCertificatesAreRefused) {
  const RefusedCase cases[] = {
      {Certificate::self_signed, "localhost", "self-signed certificate"},
      {Certificate::other_name, "localhost", "hostname mismatch"},
      {Certificate::other_name, "127.0.0.1", "IP address mismatch"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.detail);
    MatchServer server(secure(c.certificate, {Step::wait_for_client(1)}));
    OnlineSession session = connect(server.url(c.host));
    auto [name, error] = wait_closed(session);
    EXPECT_EQ(name, "closed");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("the match server refused the connection (")) << *error;
    EXPECT_NE(error->find(c.detail), std::string::npos) << *error;
    EXPECT_EQ(server.record().upgrades, 0u);
  }
}

TEST(LinkTls, AHostThatIsNoTlsNameIsRefusedBeforeTheHandshake) {
  MatchServer server(secure(Certificate::trusted, {}));
  // Resolves to 127.0.0.1, but is neither a DNS name nor an IP address literal.
  OnlineSession session = connect("wss://127.1:" + std::to_string(server.port()) + "/match/");
  auto [name, error] = wait_closed(session);
  EXPECT_EQ(error, "127.1 is not a host name TLS can check");
}

TEST(LinkRequest, AnAddressThatCannotBeARequestIsRefused) {
  ServerOptions options;
  options.lifetime = 20s;
  MatchServer server(options);
  // A line break in the path would end the request line early on the server's side.
  OnlineSession session = connect(server.url("127.0.0.1", "/match/\r\nX-Injected: 1"));
  auto [name, error] = wait_closed(session);
  EXPECT_EQ(error, "the match server refused the connection (the address cannot be sent as a request)");
  EXPECT_EQ(server.record().upgrades, 0u);
}

TEST(LinkCaps, AMessageOverSixteenMebibytesBreaksTheConnection) {
  ServerOptions options;
  options.script = {Step::wait_for_client(1), Step::text(std::string((16u << 20) + 1, ' '))};
  options.lifetime = 20s;
  MatchServer server(options);
  OnlineSession session = connect(server.url());
  auto [name, error] = wait_closed(session);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("the match connection broke (")) << *error;
}

// Slow: waits out the eight-second handshake time-out once.
TEST(LinkTimeout, ASilentServerIsRefusedAfterTheTimeOutSlow) {
  ServerOptions options;
  options.silent = true;
  options.lifetime = 20s;
  MatchServer server(options);
  const auto began = std::chrono::steady_clock::now();
  OnlineSession session = connect(server.url());
  auto [name, error] = wait_closed(session, 15s);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(name, "closed");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("the match server refused the connection (")) << *error;
  EXPECT_GE(waited, 7900ms);
}

// A server that answers the upgrade and then never reads: whatever the client writes
// piles up in the socket until its writes stall.
ServerOptions deaf(std::vector<Step> steps, bool tls = false) {
  ServerOptions options;
  options.tls = tls;
  options.script = std::move(steps);
  options.deaf = true;
  options.lifetime = 30s;
  return options;
}

LinkLimits short_writes() {
  LinkLimits limits;
  limits.socket_timeout = 300ms;
  return limits;
}

// A quarter of a mebibyte of text the game asks to send.
protocol::ClientMessage bulky_message() {
  protocol::ClientMessage::Admin admin;
  admin.command = std::string(256u << 10, 'x');
  return protocol::ClientMessage{std::move(admin)};
}

// Pings as a server writes them (final, opcode 9, unmasked, 125 bytes each), back to
// back: far more answers than a socket holds.
std::string ping_frames(std::size_t count) {
  std::string frame = "\x89\x7d" + std::string(125, 'p');
  std::string frames;
  frames.reserve(count * frame.size());
  for (std::size_t i = 0; i < count; ++i) frames += frame;
  return frames;
}

struct StalledCase {
  const char* name;
  bool tls;
  bool pings;  // the server pings and the answers stall; otherwise the game's own texts do
};

TEST(LinkTimeout, AWriteThatStallsBreaksTheConnection) {
  const StalledCase cases[] = {
      {"answers to pings", false, true},
      {"the game's texts", false, false},
      {"the game's texts over TLS", true, false},
  };
  for (const StalledCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps;
    if (c.pings) steps.push_back(Step::raw(ping_frames(64'000)));
    MatchServer server(deaf(std::move(steps), c.tls));
    OnlineSession session = connect(server.url(c.tls ? "localhost" : "127.0.0.1"), short_writes());
    ASSERT_TRUE(wait_open(session));
    if (!c.pings) {
      for (int i = 0; i < 64; ++i) send_client_message(session, bulky_message());
    }
    auto [name, error] = wait_closed(session, 20s);
    EXPECT_EQ(name, "closed");
    EXPECT_EQ(error, "the match connection broke (Connection timed out)");
  }
}

TEST(LinkTimeout, LeavingDoesNotWaitForAServerThatNeverReads) {
  MatchServer server(deaf({}));
  std::shared_ptr<ConnectionState> state;
  // Long enough that nothing stalls before the session is gone.
  LinkLimits limits;
  limits.socket_timeout = 2s;
  {
    OnlineSession session = connect(server.url(), limits);
    state = session.state;
    ASSERT_TRUE(wait_open(session));
    // More than the socket can take: the last texts and the close can never go out.
    for (int i = 0; i < 64; ++i) send_client_message(session, bulky_message());
  }
  // The close waits one write time-out at most; this is only a bound on hanging for good.
  const auto give_up = std::chrono::steady_clock::now() + 6s;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->state == ConnectionState::closed) {
        EXPECT_EQ(state->error, "closed") << "leaving is no failure";
        break;
      }
    }
    ASSERT_TRUE(std::chrono::steady_clock::now() < give_up) << "the thread still waits on the server";
    std::this_thread::sleep_for(2ms);
  }
}

}  // namespace
