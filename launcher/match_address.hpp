#pragma once
// Where an online join goes: the relay for a friend's code, the "match_url" setting, or
// the product's match server; and whether the account's token may travel there.

#include <optional>
#include <string>

namespace tavorin::launcher {

struct MatchAddress {
  std::string url;
  // Why the token may not go there (empty: it may).
  std::string refusal;
};

// A friend's code is letters and digits only (anything else is not put in an address).
bool is_friend_code(const std::string& code);

// The address for a join: the relay ("/relay/match/" + the code) when a friend's code
// is set, else the "match_url" setting when it is a non-empty text, else the match
// host's "/match/". The token goes only over "wss://" to the configured match or relay
// host; any other address comes back with the reason it is refused.
MatchAddress resolve_match_url(const std::string& friend_code, const std::optional<std::string>& match_url_setting,
                               const std::string& match_host, const std::string& relay_host);

}  // namespace tavorin::launcher
