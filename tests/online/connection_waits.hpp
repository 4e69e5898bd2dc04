#pragma once
// Waits of the connection tests on an `OnlineSession`'s state and inbox, each bounded in
// time.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "online/connection.hpp"

namespace tavorin::online::testing {

// Polls the state until it is closed, for at most `limit`; the name and error then.
inline std::pair<std::string, std::optional<std::string>> wait_closed(
    OnlineSession& session, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto [name, error] = connection_state_name(session);
    if (name == "closed" || std::chrono::steady_clock::now() > end) return {std::string(name), error};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline bool wait_open(OnlineSession& session, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (connection_state_name(session).first == "open") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Takes messages from the inbox until `count` have come or `limit` has passed.
inline std::vector<protocol::ServerMessage> take_messages(OnlineSession& session, std::size_t count,
                                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::vector<protocol::ServerMessage> taken;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (taken.size() < count && std::chrono::steady_clock::now() < end) {
    for (protocol::ServerMessage& message : take_inbox(session)) taken.push_back(std::move(message));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return taken;
}

}  // namespace tavorin::online::testing
