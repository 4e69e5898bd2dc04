/*
 * Turns a match address into host, port and security flag, starts a detached network thread for
 * it, and gives the game thread its side of the shared state. Outgoing messages are serialized on
 * the caller's thread, queued as text and followed by a wake call; received ones are swapped out
 * of the inbox in one go. The session and the thread hold the inbox, state and wake objects
 * through shared pointers, so neither side depends on the other's lifetime. Sending works only
 * after the state has become open.
 */
#include "online/session.hpp"

#include <pthread.h>

#include <iterator>
#include <system_error>
#include <thread>

#include "online/link.hpp"

namespace tavorin::online {

namespace {

constexpr std::string_view build_version = "1.8.1";

// Takes one optional '+' and then digits only, so "+80" gives 80 while "+" and "++80" fail. Zero
// and leading zeros pass.
Result<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail("the match address has a broken port");
  std::uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("the match address has a broken port");
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never exceeds 65535 * 10 + 9 = 655359 and cannot
    // wrap, however long the text is.
    if (port > 65535) return fail("the match address has a broken port");
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

Result<MatchAddress> parse_match_address(std::string_view address) {
  MatchAddress out;
  std::string_view rest;
  if (address.starts_with("wss://")) {
    out.secure = true;
    rest = address.substr(6);
  } else if (address.starts_with("ws://")) {
    rest = address.substr(5);
  } else {
    return fail("the match address must start with ws:// or wss://");
  }
  const std::uint16_t default_port = out.secure ? 443 : 80;

  // The path is cut off before the search for '@', so an '@' in the path is not taken for the end
  // of user information: "me@host:8443/a@b" leaves "me@host:8443", then "host:8443".
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);

  if (host_port.starts_with('[')) {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) return fail("the match address has a broken IPv6 host");
    // For "[::1]:9000" the bracket closes at index 4, so three characters from index 1 give "::1"
    // and ":9000" is left for the port.
    out.host = std::string(host_port.substr(1, close - 1));
    if (out.host.empty()) return fail("the match address has no host");
    const std::string_view after = host_port.substr(close + 1);
    if (after.starts_with(':')) {
      TAVORIN_TRY(out.port, parse_port(after.substr(1)));
    } else {
      // Nothing, or something that is not a port: the default either way.
      out.port = default_port;
    }
    return out;
  }

  const std::size_t colon = host_port.rfind(':');
  if (colon == std::string_view::npos) {
    if (host_port.empty()) return fail("the match address has no host");
    out.host = std::string(host_port);
    out.port = default_port;
    return out;
  }
  if (colon == 0) return fail("the match address has no host");
  out.host = std::string(host_port.substr(0, colon));
  // A colon promises a port: "host:" fails here on the empty text instead of falling back to the
  // default.
  TAVORIN_TRY(out.port, parse_port(host_port.substr(colon + 1)));
  return out;
}

namespace {

// Posts an item and wakes the thread for it. False when the thread has ended.
bool post(OnlineSession& session, Outgoing item) {
  // The item is queued before the wake call, so the woken thread already finds it.
  if (!session.sender.send(std::move(item))) return false;
  // Null in a session that was moved from, whose destructor still comes through here.
  if (session.wake) {
    std::lock_guard lock(session.wake->mutex);
    // Empty while the thread's loop is not running; the item then just stays queued.
    if (session.wake->wake) session.wake->wake();
  }
  return true;
}

}  // namespace

// The shared objects are allocated even without a thread, so the other functions can lock their
// mutexes without a null check.
OnlineSession::OnlineSession()
    : inbox(std::make_shared<Inbox>()), state(std::make_shared<ConnectionState>()), wake(std::make_shared<LinkWake>()) {}

OnlineSession::OnlineSession(Sender<Outgoing> sender, std::string address, std::shared_ptr<Inbox> inbox,
                             std::shared_ptr<ConnectionState> state, std::shared_ptr<LinkWake> wake)
    : sender(std::move(sender)),
      address(std::move(address)),
      inbox(std::move(inbox)),
      state(std::move(state)),
      wake(std::move(wake)) {}

// Only posts and never waits for the thread to end.
OnlineSession::~OnlineSession() {
  // Fails only when the thread is already gone, which is what the request asks for.
  post(*this, Outgoing{});
}

Result<OnlineSession> start_match_connection(std::string_view address, std::string_view token,
                                             std::string_view name, protocol::TeamMode mode, bool fill) {
  LinkStart start;
  TAVORIN_TRY(start.target, parse_match_address(address));
  protocol::ClientMessage::Join join;
  join.token = std::string(token);
  join.name = std::string(name);
  join.build = std::string(build_version);
  join.mode = mode;
  join.fill = fill;
  join.animation_frames = true;
  join.world_props = true;
  start.join = protocol::serialize_client_message(protocol::ClientMessage{std::move(join)});
  start.address = std::string(address);
  start.inbox = std::make_shared<Inbox>();
  start.state = std::make_shared<ConnectionState>();
  start.wake = std::make_shared<LinkWake>();
  auto [sender, receiver] = make_channel<Outgoing>();
  start.outgoing = std::move(receiver);

  // Built before the thread because it copies the shared pointers out of start, which the lambda
  // then moves away.
  OnlineSession session(std::move(sender), std::string(address), start.inbox, start.state, start.wake);
  try {
    std::thread thread([start = std::move(start)]() mutable {
      // Linux limits thread names to 15 characters plus the terminator; this one has 13.
      pthread_setname_np(pthread_self(), "tavorin-match");
      run_match_socket(std::move(start));
    });
    // Destroying a std::thread that is still joinable would end the program.
    thread.detach();
  } catch (const std::system_error& error) {
    // The thread's copy of everything went with the failed start; the session's
    // close request finds no receiver and is dropped.
    return fail("the match socket could not start: " + error.code().message());
  }
  return session;
}

void send_client_message(OnlineSession& session, const protocol::ClientMessage& message) {
  {
    std::lock_guard lock(session.state->mutex);
    // The lock covers only this check. If the connection closes before the post below, the message
    // is lost and the caller is not told.
    if (session.state->state != ConnectionState::open) return;
  }
  post(session, protocol::serialize_client_message(message));
}

std::pair<std::string_view, std::optional<std::string>> connection_state_name(const OnlineSession& session) {
  std::lock_guard lock(session.state->mutex);
  static constexpr std::string_view names[] = {"connecting", "open", "closed"};
  const std::uint8_t state = session.state->state;
  // The names follow the enum's order, and a value beyond them reads as "closed". The error text
  // is copied before the lock is released.
  return {state < std::size(names) ? names[state] : names[2], session.state->error};
}

void report_connection_problem(OnlineSession& session, std::string text) {
  std::lock_guard lock(session.state->mutex);
  if (session.state->state != ConnectionState::closed) session.state->error = std::move(text);
}

std::vector<protocol::ServerMessage> take_inbox(OnlineSession& session) {
  std::deque<protocol::ServerMessage> taken;
  {
    std::lock_guard lock(session.inbox->mutex);
    // Swapping with an empty deque keeps the lock short however many messages wait; they are moved
    // into the vector after it is released.
    taken.swap(session.inbox->messages);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

}  // namespace tavorin::online
