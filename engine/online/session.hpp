#pragma once
// One online match connection, as the game thread holds it.
//
// A start checks the match address, writes the join message at once and starts one
// detached network thread ("tavorin-match", online/link.hpp) that owns the whole
// connection. The game thread talks to it only through what the two share:
//   - an unbounded outgoing queue: a text to send as one message, or none, the close
//     request;
//   - the inbox of received messages, which the frame step takes whole;
//   - the connection state ("connecting", "open", "closed") with its error text.
// The inbox and the state each sit behind their own mutex; each is held for one short
// step and never together with the other. There is no reconnection: a new start makes
// a new thread, queue, inbox and state.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/channel.hpp"
#include "base/result.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::online {

// A checked "ws://" or "wss://" address: the host (without brackets for IPv6), the
// port (80 or 443 when none is given) and whether the connection uses TLS.
struct MatchAddress {
  std::string host;
  std::uint16_t port = 0;
  bool secure = false;
  friend bool operator==(const MatchAddress&, const MatchAddress&) = default;
};

// Checks an address exactly as given (case matters, nothing is trimmed). User
// information before an '@' is skipped; path, query and fragment are left for the
// request. Fails with "the match address must start with ws:// or wss://", "the match
// address has a broken IPv6 host", "the match address has a broken port" or "the match
// address has no host", the first failing step deciding.
Result<MatchAddress> parse_match_address(std::string_view address);

struct ConnectionState {
  enum : std::uint8_t { connecting = 0, open = 1, closed = 2 };
  std::mutex mutex;
  std::uint8_t state = connecting;
  // The newest server error or unreadable message while the thread runs; when it ends,
  // its own failure or close text only when none is here yet.
  std::optional<std::string> error;
};

// At most this many received messages wait for the game; past it the oldest go first
// and the error text counts them, so a server cannot fill memory while the game does
// not take its messages.
inline constexpr std::size_t inbox_cap_messages = 4096;

struct Inbox {
  std::mutex mutex;
  std::deque<protocol::ServerMessage> messages;  // in arrival order
};

// An item of the outgoing queue: a text, or none to ask the thread to close.
using Outgoing = std::optional<std::string>;

// Lets the game wake the network thread as soon as it queues something, instead of the
// thread finding it at its next look at the queue (within one read wait).
struct LinkWake {
  std::mutex mutex;
  std::function<void()> wake;  // set by the thread while its loop runs
};

struct OnlineSession {
  // A session with no thread behind it: it stays connecting and sends nothing.
  OnlineSession();
  OnlineSession(Sender<Outgoing> sender, std::string address, std::shared_ptr<Inbox> inbox,
                std::shared_ptr<ConnectionState> state, std::shared_ptr<LinkWake> wake);
  OnlineSession(OnlineSession&&) = default;
  OnlineSession& operator=(OnlineSession&&) = delete;
  OnlineSession(const OnlineSession&) = delete;
  OnlineSession& operator=(const OnlineSession&) = delete;
  // Posts the close request; the thread sends a close message without a status code
  // and ends at its next look at the queue.
  ~OnlineSession();

  // Declared first so that it goes last: the thread sees the close request before it
  // finds the queue without a sender.
  Sender<Outgoing> sender;
  std::string address;  // exactly as given
  std::shared_ptr<Inbox> inbox;
  std::shared_ptr<ConnectionState> state;
  std::shared_ptr<LinkWake> wake;
};

// Checks the address, writes the join (protocol 2, build "1.8.1", the token and name
// unchanged, asking for animation frames and world props) and starts the thread. It
// never waits for the network: connection failures arrive later as the closed state's
// error text. Fails with an address text, or "the match socket could not start: {}"
// when no thread can be made; nothing is left behind then.
Result<OnlineSession> start_match_connection(std::string_view address, std::string_view token,
                                             std::string_view name, protocol::TeamMode mode, bool fill);

// Queues the message while the connection is open; in any other state, or once the
// thread has ended, it is dropped without a trace.
void send_client_message(OnlineSession& session, const protocol::ClientMessage& message);

// "connecting", "open" or "closed", with a copy of the error text.
std::pair<std::string_view, std::optional<std::string>> connection_state_name(const OnlineSession& session);

// Puts a problem the game found in what the server sent into the error text, as the
// thread does with an unreadable message: the newest wins while the connection is up;
// once it closed, the text it closed with stays.
void report_connection_problem(OnlineSession& session, std::string text);

// Takes every received message, in arrival order, in one locked step.
std::vector<protocol::ServerMessage> take_inbox(OnlineSession& session);

}  // namespace tavorin::online
