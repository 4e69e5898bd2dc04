#pragma once
// The match socket thread ("tavorin-match"), which a match connection (connection.hpp)
// starts and which then owns the socket: name resolution, TCP, TLS for "wss://" (set up
// by link_native.hpp), the WebSocket handshake, the join, then a loop that sends what the
// game queued and turns received texts into messages for the inbox. It reports only
// through the connection state and never retries. Also the text a received close leaves
// in that state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/channel.hpp"
#include "online/connection.hpp"

namespace tavorin::online {

// What a start hands the thread; the thread owns it from then on.
struct LinkStart {
  Receiver<Outgoing> outgoing;
  std::string address;  // the full address text, the source of the request
  MatchAddress target;
  std::string join;  // sent unchanged as the first message
  std::shared_ptr<Inbox> inbox;
  std::shared_ptr<ConnectionState> state;
  std::shared_ptr<LinkWake> wake;
  LinkLimits limits;
};

// The thread body. Ends on a failure, a close from either side, or when the game's
// side of the queue is gone; the state is closed then, with the first text kept.
void run_match_socket(LinkStart start);

// A received close: "closed" for none, or for code 1000 without a reason; otherwise
// "closed with code {}" and ": {reason}" when there is one. The reason is the server's
// text, cleaned and cut as the client keeps every such text (clean_server_text).
struct CloseFrame {
  std::uint16_t code = 0;
  std::string reason;
};
std::string close_reason_text(const std::optional<CloseFrame>& frame);

}  // namespace tavorin::online
