#pragma once
// One online match connection.
//
// The network thread (TCP, TLS, WebSocket) arrives with the online client. Until then
// the "online" command fails and no session is ever made; the record holds the inbox
// the frame step empties, and nothing is ever sent.

#include <mutex>
#include <string>
#include <vector>

#include "protocol/protocol.hpp"

namespace tavorin::online {

struct OnlineSession {
  std::string url;  // the match address
  // Filled by the network thread, taken whole once per frame.
  std::mutex inbox_mutex;
  std::vector<protocol::ServerMessage> inbox;
};

// Takes every received message, in arrival order, in one locked step.
std::vector<protocol::ServerMessage> take_inbox(OnlineSession& session);

// Sends a message while the connection is open; otherwise it is dropped.
void send_client_message(OnlineSession& session, const protocol::ClientMessage& message);

}  // namespace tavorin::online
