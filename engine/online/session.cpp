#include "online/session.hpp"

#include <utility>

namespace tavorin::online {

std::vector<protocol::ServerMessage> take_inbox(OnlineSession& session) {
  std::lock_guard lock(session.inbox_mutex);
  return std::exchange(session.inbox, {});
}

// No connection ever opens yet, so every message is dropped.
void send_client_message(OnlineSession&, const protocol::ClientMessage&) {}

}  // namespace tavorin::online
