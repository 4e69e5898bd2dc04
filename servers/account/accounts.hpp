#pragma once
// The account service's rules, apart from HTTP: accounts with Argon2id passwords,
// sessions of an expiring access token and a rotating refresh token, the gameplay
// document, friendships and presence.
//
// A session is a chain: each refresh replaces its refresh token with a new one. Every
// refresh token of a chain carries the chain's secret, and the store keeps only the
// chain's hash of it with the live pair, the token replaced last and at most one access
// token bought with that one, so a chain holds a few rows however often it turns while
// any replaced token used again is still known for one of the chain's and ends it
// (tokens from before tokens named their chain are kept, marked, until they run out).
// Signing out ends the chain.
//
// Every change runs as one transaction that locks the account's row (both accounts
// of a friendship, in the order of their keys) before it changes anything, and reads
// what it changes under that lock: a refresh, a sign-out, a sign-in with the ending of the chains past
// the account's bound, a registration with its first chain, a gameplay change, a
// friend action, a presence report. Services sharing one database change an account
// one at a time, so none loses another's change or answers from what another is
// changing. Every operation answers a
// status and a JSON body; failures carry {"error": {"message"}} in words the launcher
// shows as they are. An operation whose wait for the store reached its bound (a row
// another service holds, every session of the pool busy) is answered 503: the
// service is busy, and the same request may be tried again.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "servers/account/database.hpp"
#include "servers/account/names.hpp"
#include "servers/account/rate_limit.hpp"
#include "servers/account/secrets.hpp"

namespace tavorin::account {

struct AccountRules {
  HashCost cost = interactive_cost();
  int64_t access_seconds = 15 * 60;
  int64_t refresh_seconds = 30 * 24 * 3600;
  // The refresh token replaced last still buys an access token this long, so two
  // refreshes racing from one launcher do not end its session. Any other replaced
  // token used again ends its chain at once.
  int64_t rotation_grace_seconds = 30;
  // A player counts as online this long after their last presence report (the
  // launcher reports every 25 seconds).
  int64_t online_seconds = 60;
  int64_t limit_window_seconds = 60;
  // The limits "per address" count per client as the server's connections do: an IPv4
  // address, or an IPv6 /64 network (one host is commonly given a whole /64, so its
  // addresses would otherwise each bring a fresh allowance).
  int login_attempts_per_address = 30;
  // Failed sign-ins per name in a window, between all the services on one database.
  int login_failures_per_name = 10;
  int registrations_per_address = 10;
  // A launcher refreshes once per access token (every quarter of an hour); many
  // players may share one address.
  int refreshes_per_address = 60;
  // An account keeps at most this many sessions (chains); a new sign-in beyond them
  // ends the one refreshed least recently.
  std::size_t chains_per_account = 16;
  // Each limiter's table holds at most this many names or addresses.
  std::size_t limit_most_keys = 50'000;
};

struct Reply {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
};

Reply error_reply(int status, const std::string& message);
// The answer to a request the service is too busy to serve in time (503).
Reply busy_reply();

class Accounts {
 public:
  using Clock = std::function<int64_t()>;  // seconds since 1970

  Accounts(Database& db, AccountRules rules, Clock clock);

  Reply login(const nlohmann::json& body, const std::string& address);
  Reply register_account(const nlohmann::json& body, const std::string& address);
  Reply refresh(const nlohmann::json& body, const std::string& address);
  // Signing out: ends the chain of the refresh token sent, answering alike whether or
  // not it was known; counted in the address's allowance of refreshes.
  Reply logout(const nlohmann::json& body, const std::string& address);

  // The account a bearer header stands for (its name key), or the 401 to answer.
  std::variant<std::string, Reply> authenticate(std::string_view authorization);

  // The accounts whose rows a request will lock, for callers that take one account's
  // requests in turn: the one a name stands for (nothing for a name no account can
  // have), the one a sign-in or registration names, and the one whose session a
  // refresh or sign-out's token belongs to (read from the store: nothing when no
  // session knows the token, or the answer to give when the store failed).
  static std::optional<std::string> account_named(std::string_view name);
  static std::optional<std::string> account_signing_in(const nlohmann::json& body);
  std::variant<std::optional<std::string>, Reply> account_of_token(const nlohmann::json& body);

  Reply get_gameplay(const std::string& me);
  Reply put_gameplay(const std::string& me, const nlohmann::json& body);
  Reply patch_gameplay(const std::string& me, const nlohmann::json& body);
  Reply friends(const std::string& me);
  Reply friend_action(const std::string& me, const std::string& name, const nlohmann::json& body);
  Reply presence(const std::string& me, const nlohmann::json& body);

 private:
  // A sign-in's new chain, within the account's bound, as one transaction.
  Reply start_chain(const std::string& key);
  // Inside a transaction that holds the account: a new chain, and the end of those
  // past the account's bound; the answer's body.
  Result<nlohmann::json> open_chain(const std::string& key, const std::string& name);
  // Locks the account's row until the transaction ends; its name, or nothing when there
  // is no such account. Every change of an account, its sessions and its friendships
  // takes this first, both accounts of a pair in the order of their keys.
  Result<std::optional<std::string>> lock_account(const std::string& key);
  // The account whose chain `token` belongs to, read without a lock (the lock is taken
  // next, and the chain read again under it); nothing when no chain knows the token.
  Result<std::optional<std::string>> owner_of_chain(const std::string& token);
  // The refresh of `token` inside its transaction: the next pair, a grace token, or
  // the 401 of a token that ended its chain.
  Result<Reply> turn_chain(const std::string& token, int64_t now);
  // The account's next turn: greater than every turn it was given before. Each new
  // pair carries one, and the account's sessions are ordered by it.
  Result<int64_t> next_turn(const std::string& key);
  // A new access and refresh token of the chain whose secret is `chain_secret`, as
  // the answer's body.
  Result<nlohmann::json> issue_session(const std::string& key, const std::string& name,
                                       const std::string& chain_secret);
  Reply store_gameplay(const std::string& me, const nlohmann::json& changes, bool from_defaults);
  // Inside the transaction that holds both accounts: the friend action's change, or
  // the answer that refuses it.
  Result<Reply> change_friendship(const std::string& me, const std::string& them, const std::string& shown,
                                  const std::string& action);
  Reply trouble(const std::string& detail);
  // Drops every token that ran out, and the sign-in failures of names quiet for a
  // window, at most once a window, as a transaction of its own.
  Status sweep_expired(int64_t now);
  // Counts a sign-in attempt against the name `key` in the database, which every
  // service sharing it counts in, before the password is checked: false when the
  // name's allowance of failures in the window is spent (the attempt is not counted).
  Result<bool> count_sign_in(const std::string& key, int64_t now);
  // Takes back the latest attempt counted against `key`: its password was right.
  Status uncount_sign_in(const std::string& key);

  Database& db_;
  AccountRules rules_;
  Clock clock_;
  RateLimit login_by_address_;
  RateLimit register_by_address_;
  RateLimit refresh_by_address_;
  std::atomic<int64_t> last_token_sweep_{0};
  std::string decoy_hash_;
};

}  // namespace tavorin::account
