#pragma once
// One online match connection, as the game thread holds it.
//
// A start checks the match address, writes the join message at once and starts one
// detached network thread ("tavorin-match", online/match_socket.hpp) that owns the whole
// connection. The game thread talks to it only through what the two share:
//   - an unbounded outgoing queue: a text to send as one message, or none, the close
//     request;
//   - the inbox of received messages, which the frame step takes whole. It holds at most
//     its byte budget: while it is full the thread keeps the next message back and reads
//     nothing more, so the server's further messages wait in the socket and TCP slows the
//     server down. No message is dropped; taking the inbox wakes the thread to go on;
//   - the connection state ("connecting", "open", "closed") with its error text;
//   - the wake, through which the game wakes the thread when it queues a text or takes
//     a full inbox.
// The inbox, the state and the wake each sit behind their own mutex; each is held for
// one short step and never together with another. There is no reconnection: a new start
// makes a new thread, queue, inbox and state.

#include <chrono>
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
  // its own failure or close text only when none is here yet. A problem the game finds
  // in what the server sent never hides the reason of the server's newest `Error`.
  // Every text here is cleaned and cut (protocol::clean_server_text) before it is kept.
  std::optional<std::string> error;
  bool error_from_server = false;
};

// What bounds one connection. The defaults are the game's; tests shorten them.
struct LinkLimits {
  // Connecting to each address, each handshake, and every write: a write that moves
  // nothing for this long ends the connection.
  std::chrono::milliseconds socket_timeout{std::chrono::seconds(8)};
  // What the received messages waiting for the game may hold in memory, as
  // `message_bytes` counts it. About a minute of a busy match's states.
  std::size_t inbox_bytes = std::size_t(32) << 20;
};

struct Inbox {
  std::mutex mutex;
  std::deque<protocol::ServerMessage> messages;  // in arrival order
  std::size_t bytes = 0;                         // what `messages` hold, by `message_bytes`
  std::size_t budget_bytes = LinkLimits{}.inbox_bytes;
  bool full = false;  // the thread keeps a message back until the game takes the inbox
};

// The memory a received message holds: the message itself and every block its records
// own, each block with the allocator's own share. A server decides what it sends, so
// the inbox counts this, not messages or text bytes.
std::size_t message_bytes(const protocol::ServerMessage& message);

// Appends a message that costs `bytes` when the inbox has room for it, or when the
// inbox is empty (a single message larger than the whole budget still gets through).
// Otherwise marks the inbox full, leaves the message with the caller and returns false.
bool offer_inbox(Inbox& inbox, protocol::ServerMessage& message, std::size_t bytes);

// An item of the outgoing queue: a text, or none to ask the thread to close.
using Outgoing = std::optional<std::string>;

// Lets the game wake the network thread as soon as it queues something or makes room in
// the inbox, instead of the thread finding it at its next look (within one read wait).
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
                                             std::string_view name, protocol::TeamMode mode, bool fill,
                                             const LinkLimits& limits = {});

// Queues the message while the connection is open; in any other state, or once the
// thread has ended, it is dropped without a trace.
void send_client_message(OnlineSession& session, const protocol::ClientMessage& message);

// "connecting", "open" or "closed", with a copy of the error text.
std::pair<std::string_view, std::optional<std::string>> connection_state_name(const OnlineSession& session);

// Puts a problem the game found in what the server sent into the error text, as the
// thread does with an unreadable message: the newest wins while the connection is up;
// once it closed, the text it closed with stays.
void report_connection_problem(OnlineSession& session, std::string text);

// Takes every received message, in arrival order, in one locked step, and wakes the
// thread when it was waiting for room.
std::vector<protocol::ServerMessage> take_inbox(OnlineSession& session);

}  // namespace tavorin::online
