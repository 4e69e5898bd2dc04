/*
 * Picks the address of an online join, then decides whether the account's token may travel to it.
 * The choice is made by priority; the result is reduced to scheme and authority and compared with
 * the same reduction of the two configured hosts. Callers must look at the refusal, because a
 * refused address can still be filled in.
 */
#include "launcher/match_address.hpp"

#include <algorithm>
#include <cctype>

namespace tavorin::launcher {

namespace {

// "wss://host:port" of an address, lower-cased, or empty when it is not wss.
std::string secure_origin(const std::string& url) {
  const std::string scheme = "wss://";
  if (url.size() <= scheme.size()) return {};
  std::string head = url.substr(0, scheme.size());
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  if (head != scheme) return {};
  // The authority ends at the first slash, question mark or hash: "Host:443/match/" after the
  // scheme becomes "host:443". The port is compared as text, so a host with ":443" and one without
  // it differ.
  std::size_t end = url.find_first_of("/?#", scheme.size());
  std::string authority = url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
  // User information in the authority could make the host read differently elsewhere.
  if (authority.empty() || authority.find('@') != std::string::npos) return {};
  std::transform(authority.begin(), authority.end(), authority.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return scheme + authority;
}

std::string joined(const std::string& host, const std::string& path) {
  std::string base = host;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

}  // namespace

bool is_friend_code(const std::string& code) {
  // The ASCII test comes first because isalnum follows the C locale and might accept other bytes.
  return !code.empty() && std::all_of(code.begin(), code.end(), [](unsigned char c) {
    return c < 0x80 && std::isalnum(c);
  });
}

MatchAddress resolve_match_url(const std::string& friend_code, const std::optional<std::string>& match_url_setting,
                               const std::string& match_host, const std::string& relay_host) {
  MatchAddress address;
  if (!friend_code.empty()) {
    if (!is_friend_code(friend_code)) {
      address.refusal = "the friend's code is not letters and digits";
      return address;
    }
    address.url = joined(relay_host, "/relay/match/") + friend_code;
  } else if (match_url_setting && !match_url_setting->empty()) {
    address.url = *match_url_setting;
  } else {
    address.url = joined(match_host, "/match/");
  }
  std::string origin = secure_origin(address.url);
  // This must come before the comparison: a configured host that is not wss also reduces to empty,
  // and two empties would match.
  if (origin.empty()) {
    address.refusal = "the match address is not a secure wss:// address";
  } else if (origin != secure_origin(joined(match_host, "/")) && origin != secure_origin(joined(relay_host, "/"))) {
    address.refusal = "the match address is not on Tavorin's match server";
  }
  return address;
}

}  // namespace tavorin::launcher
