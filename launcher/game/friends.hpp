#pragma once
// Friends and presence: the friends list as the account service keeps it, and the
// rows the friends panel draws from it.

#include <string>
#include <vector>

#include "services/account/api.hpp"

namespace tavorin::launcher {

struct FriendRow {
  // The display name, or the unique account name when the display name is empty.
  std::string name;
  // The unique account name the service resolves friend actions by; the display
  // name may be shared by several players.
  std::string username;
  std::string status;  // "incoming", "accepted", "outgoing" (others are kept, not shown)
  bool online = false;
};

// The rows of a friends answer, in the service's order.
std::vector<FriendRow> parse_friends(const services::ApiResponse& answer);

// What the launcher says it is doing.
std::string presence_text(bool engine_running, bool in_game);

}  // namespace tavorin::launcher
