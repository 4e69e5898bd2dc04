// The match network thread: close texts, TLS against the test authority, the caps on
// what a server can make the client hold, and the handshake time-out. Servers listen on
// loopback only and stop by themselves.
#include "online/link.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link_waits.hpp"
#include "match-server/match_server.hpp"
#include "online/link_native.hpp"
#include "online/session.hpp"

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

// A case with no frame and a frame of code 1000 without a reason both read as a bare "closed".
// Otherwise the code is named, and a colon and the reason follow when the reason is not empty, so
// 1001 with "" ends right after the number.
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
  };
  for (const CloseTextCase& c : cases) EXPECT_EQ(close_reason_text(c.frame), c.text);
}

// An error at the start throws, which fails the running test before an empty result can be
// dereferenced. What goes wrong later, such as a refused certificate, does not throw: it shows up
// in the session, so tests wait for the close and read its text.
OnlineSession connect(const std::string& address) {
  auto started = start_match_connection(address, "token", "name", protocol::TeamMode::solo, false);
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

// The 9 in "players_left" is the value a test reads back to show that this message arrived and was
// decoded.
const std::string state_text = R"({"t":"state","tick":1,"time":0.5,"actors":[],"players_left":9})";

TEST(LinkTls, TheSharedConfigurationIsBuiltOnceWithEveryAnchor) {
  auto first = shared_link_tls_config();
  auto second = shared_link_tls_config();
  // Asserted rather than expected, because the lines below dereference both results.
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  // Compares addresses, not contents: two equal configurations built separately would fail here.
  EXPECT_EQ(first->get(), second->get());
  // The built-in public set, and this program's test authority.
  EXPECT_EQ((*first)->anchor_count, 143u);
}

TEST(LinkTls, TheTestAuthorityIsTrustedForLocalhostAndItsAddresses) {
  MatchServer server(secure(Certificate::trusted, {Step::wait_for_client(1), Step::text(state_text),
                                                   Step::wait_for_client(2)}));
  std::vector<std::string> hosts = {"localhost", "127.0.0.1"};
  // The IPv6 literal joins the list when the server could listen there, so a machine without IPv6
  // still passes.
  if (server.listens_on_ipv6()) hosts.push_back("[::1]");
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    OnlineSession session = connect(server.url(host));
    std::vector<protocol::ServerMessage> got = take_messages(session, 1);
    // When no message came, the failure prints the connection's own error text, since the count
    // alone would not tell a refused certificate from a quiet server.
    ASSERT_EQ(got.size(), 1u) << connection_state_name(session).second.value_or("");
    EXPECT_EQ(std::get<protocol::ServerMessage::State>(got[0].body).players_left, 9u);
  }
}

struct RefusedCase {
  Certificate certificate;
  const char* host;
  const char* detail;  // what the text must name
};

// The certificate is an option of the server, so every case starts its own. The same misnamed
// certificate gives two texts, depending on whether the client asked for a DNS name or an IP
// address.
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
    // No upgrade was recorded, so the refusal came during the TLS handshake, before the client got
    // through with a match request.
    EXPECT_EQ(server.record().upgrades, 0u);
  }
}

TEST(LinkTls, AHostThatIsNoTlsNameIsRefusedBeforeTheHandshake) {
  MatchServer server(secure(Certificate::trusted, {}));
  // Resolves to 127.0.0.1, but is neither a DNS name nor an IP address literal.
  OnlineSession session = connect("wss://127.1:" + std::to_string(server.port()) + "/match/");
  auto [name, error] = wait_closed(session);
  // The text is compared whole and lacks the "the match server refused the connection (" opening
  // that failed handshakes carry.
  EXPECT_EQ(error, "127.1 is not a host name TLS can check");
}

// The address gets through the start, or the helper would throw; the refusal is then reported
// through the session.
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
  // One byte over the cap: 16 << 20 is 16,777,216, so the text is 16,777,217 spaces long.
  options.script = {Step::wait_for_client(1), Step::text(std::string((16u << 20) + 1, ' '))};
  options.lifetime = 20s;
  MatchServer server(options);
  OnlineSession session = connect(server.url());
  auto [name, error] = wait_closed(session);
  ASSERT_TRUE(error);
  // "Broke" rather than "refused": the connection was already open when the oversized text came.
  EXPECT_TRUE(error->starts_with("the match connection broke (")) << *error;
}

TEST(LinkCaps, AFullInboxDropsTheOldestAndSaysSo) {
  ServerOptions options;
  options.script = {Step::wait_for_client(1)};
  // Five more than the inbox holds. Targets run from 0 to sent - 1 and serve as serial numbers, so
  // the test can tell which messages were lost: 0 to 4 go, and 5 becomes the oldest one kept.
  const std::size_t sent = inbox_cap_messages + 5;
  for (std::size_t i = 0; i < sent; ++i) {
    options.script.push_back(Step::text(R"({"t":"hit","target":)" + std::to_string(i) + R"(,"damage":1,"eliminated":false})"));
  }
  // By itself this close would read as plain "closed"; the notice about dropped messages takes its
  // place.
  options.script.push_back(Step::close(1000, ""));
  options.lifetime = 20s;
  MatchServer server(options);
  OnlineSession session = connect(server.url());
  // The inbox must stay untouched until the connection has closed. Taking messages earlier would
  // make room and change the number dropped.
  auto [name, error] = wait_closed(session);
  EXPECT_EQ(error, "5 match messages were dropped: the game did not take them");
  std::vector<protocol::ServerMessage> got = take_inbox(session);
  ASSERT_EQ(got.size(), inbox_cap_messages);
  EXPECT_EQ(std::get<protocol::ServerMessage::Hit>(got.front().body).target, 5u);
  EXPECT_EQ(std::get<protocol::ServerMessage::Hit>(got.back().body).target, sent - 1);
}

// Slow: waits out the eight-second handshake time-out once.
TEST(LinkTimeout, ASilentServerIsRefusedAfterTheTimeOutSlow) {
  ServerOptions options;
  options.silent = true;
  options.lifetime = 20s;
  MatchServer server(options);
  const auto began = std::chrono::steady_clock::now();
  OnlineSession session = connect(server.url());
  // The limits are nested: the time-out of eight seconds, this wait of 15, the server's life of
  // 20. The client's own time-out therefore ends the wait, not the server going away.
  auto [name, error] = wait_closed(session, 15s);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(name, "closed");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("the match server refused the connection (")) << *error;
  // A lower bound, a little under eight seconds to leave some slack. It shows that the refusal
  // came from waiting and not from an early failure.
  EXPECT_GE(waited, 7900ms);
}

}  // namespace
