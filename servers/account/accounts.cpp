#include "servers/account/accounts.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/text.hpp"
#include "servers/account/gameplay.hpp"
#include "servers/https/server.hpp"

namespace tavorin::account {
namespace {

using nlohmann::json;

constexpr const char* wrong_login_text = "Wrong username or password.";
constexpr const char* too_many_text = "Too many attempts. Wait a minute and try again.";
constexpr const char* session_ended_text = "Your session is no longer valid. Sign in again.";
constexpr size_t password_least_bytes = 8;
constexpr size_t password_most_bytes = 1024;
// A refresh token is its chain's secret, this separator and a token of its own, so a
// token still names its chain when the chain no longer keeps its row.
constexpr const char* chain_separator = ".";
constexpr size_t token_text_bytes = 43;  // 32 bytes in unpadded base64
constexpr size_t refresh_token_most_bytes = 2 * token_text_bytes + 1;
// When a token the chain has turned past was replaced, as far as its grace goes: long
// ago, and still not 0, which marks a token not replaced.
constexpr int64_t replaced_long_ago = 1;

std::string text_member(const json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The chain secret a refresh token carries; empty for a token of another shape.
std::string chain_secret_of(std::string_view token) {
  if (token.size() != refresh_token_most_bytes || token[token_text_bytes] != *chain_separator) return {};
  return std::string(token.substr(0, token_text_bytes));
}

int64_t to_int(const std::optional<std::string>& cell) {
  if (!cell) return 0;
  try {
    return std::stoll(*cell);
  } catch (...) {
    return 0;
  }
}

}  // namespace

Reply error_reply(int status, const std::string& message) {
  return {status, json{{"error", {{"message", message}}}}};
}

Reply busy_reply() { return error_reply(503, "The account service is busy. Try again in a moment."); }

Accounts::Accounts(Database& db, AccountRules rules, Clock clock)
    : db_(db),
      rules_(rules),
      clock_(std::move(clock)),
      login_by_address_(rules.login_attempts_per_address, rules.limit_window_seconds, rules.limit_most_keys),
      register_by_address_(rules.registrations_per_address, rules.limit_window_seconds, rules.limit_most_keys),
      refresh_by_address_(rules.refreshes_per_address, rules.limit_window_seconds, rules.limit_most_keys) {
  // Unknown names are checked against this hash, so a sign-in takes as long whether
  // or not the account exists.
  decoy_hash_ = hash_password(new_token(), rules_.cost).value_or(std::string());
}

Reply Accounts::trouble(const std::string& detail) {
  // A wait that reached the request's bound is no fault: the store was busy (a row
  // another service holds, every session taken), and the request may be made again.
  if (WaitBound::reached()) return busy_reply();
  std::fprintf(stderr, "tavorin account: %s\n", detail.c_str());
  return error_reply(500, "The account service is having trouble. Try again later.");
}

Status Accounts::sweep_expired(int64_t now) {
  // Tokens that ran out are dropped once a window, whoever they belong to, so the table
  // holds only live tokens and the replaced ones still watched for reuse; so are the
  // failure counts of names nobody tried for a window, so that table holds only the
  // names tried lately.
  int64_t last = last_token_sweep_.load();
  if (now - last < rules_.limit_window_seconds || !last_token_sweep_.compare_exchange_strong(last, now)) return {};
  // Its own transaction, apart from any account's: it locks no account row, so it
  // never holds a token row an account's transaction waits for while waiting itself.
  return db_.transaction([&]() -> Status {
    auto swept = db_.run("DELETE FROM tokens WHERE expires_at <= $1", {now});
    if (!swept) return fail(swept.error());
    auto quiet = db_.run("DELETE FROM sign_in_failures WHERE last_at <= $1", {now - rules_.limit_window_seconds});
    if (!quiet) return fail(quiet.error());
    return {};
  });
}

namespace {

// A name's failed sign-ins as the database keeps them: their times in decimal,
// oldest first, at most `most` of them (the newest, should the row hold more).
std::vector<int64_t> read_failure_times(const std::optional<std::string>& cell, int most) {
  std::vector<int64_t> times;
  if (!cell) return times;
  std::string_view rest = *cell;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(' '), rest.size());
    int64_t time = 0;
    const auto read = std::from_chars(rest.data(), rest.data() + end, time);
    if (read.ec == std::errc() && read.ptr == rest.data() + end) times.push_back(time);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (most >= 0 && times.size() > static_cast<size_t>(most)) times.erase(times.begin(), times.end() - most);
  return times;
}

std::string write_failure_times(const std::vector<int64_t>& times) {
  std::string text;
  for (int64_t time : times) {
    if (!text.empty()) text += ' ';
    text += std::to_string(time);
  }
  return text;
}

}  // namespace

Result<bool> Accounts::count_sign_in(const std::string& key, int64_t now) {
  // Kept under a hash of the name: a name typed at sign-in may be anything the player
  // typed there, a password among them, and no account need have it.
  const std::string name_hash = token_hash(key);
  bool counted = false;
  // One name's count changes one transaction at a time in every service: one
  // statement makes its row or locks the row there, and hands back its times, which
  // are written back under that lock. Made and locked apart, another service's sweep
  // could delete the row between the two.
  TAVORIN_CHECK(db_.transaction([&]() -> Status {
    counted = false;
    auto rows = db_.run(
        "INSERT INTO sign_in_failures (name_hash) VALUES ($1) "
        "ON CONFLICT (name_hash) DO UPDATE SET times = sign_in_failures.times RETURNING times",
        {name_hash});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return fail("the database answered no row for a name's sign-in failures");
    std::vector<int64_t> times = read_failure_times((*rows)[0][0], rules_.login_failures_per_name);
    if (!take_attempt(times, rules_.login_failures_per_name, rules_.limit_window_seconds, now)) return {};
    counted = true;
    auto written = db_.run("UPDATE sign_in_failures SET times = $1, last_at = $2 WHERE name_hash = $3",
                           {write_failure_times(times), now, name_hash});
    if (!written) return fail(written.error());
    return {};
  }));
  return counted;
}

Status Accounts::uncount_sign_in(const std::string& key) {
  const std::string name_hash = token_hash(key);
  return db_.transaction([&]() -> Status {
    auto rows = db_.run_locking("SELECT times FROM sign_in_failures WHERE name_hash = $1", {name_hash});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return {};
    std::vector<int64_t> times = read_failure_times((*rows)[0][0], rules_.login_failures_per_name);
    if (times.empty()) return {};
    times.pop_back();
    auto written = db_.run("UPDATE sign_in_failures SET times = $1 WHERE name_hash = $2",
                           {write_failure_times(times), name_hash});
    if (!written) return fail(written.error());
    return {};
  });
}

Result<std::optional<std::string>> Accounts::lock_account(const std::string& key) {
  auto rows = db_.run_locking("SELECT name FROM accounts WHERE name_key = $1", {key});
  if (!rows) return fail(rows.error());
  if (rows->empty() || !(*rows)[0][0]) return std::optional<std::string>();
  return std::optional<std::string>(*(*rows)[0][0]);
}

Result<std::optional<std::string>> Accounts::owner_of_chain(const std::string& token) {
  auto rows = db_.run("SELECT name_key FROM tokens WHERE token_hash = $1 AND kind IN ('refresh', 'unnamed')",
                      {token_hash(token)});
  if (!rows) return fail(rows.error());
  if (rows->empty()) {
    // A token of a chain that keeps no row for it still names the chain.
    const std::string secret = chain_secret_of(token);
    if (secret.empty()) return std::optional<std::string>();
    rows = db_.run("SELECT name_key FROM tokens WHERE family = $1 LIMIT 1", {token_hash(secret)});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<std::string>();
  }
  return std::optional<std::string>((*rows)[0][0]);
}

Result<int64_t> Accounts::next_turn(const std::string& key) {
  auto turned = db_.run("UPDATE accounts SET turns = turns + 1 WHERE name_key = $1 RETURNING turns", {key});
  if (!turned) return fail(turned.error());
  if (turned->empty()) return fail("an account went while one of its sessions turned");
  return to_int((*turned)[0][0]);
}

Result<json> Accounts::issue_session(const std::string& key, const std::string& name, const std::string& chain_secret) {
  const int64_t now = clock_();
  auto turn = next_turn(key);
  if (!turn) return fail(turn.error());
  const std::string access = new_token();
  const std::string refresh = chain_secret + chain_separator + new_token();
  const std::string family = token_hash(chain_secret);
  const char* insert =
      "INSERT INTO tokens (token_hash, kind, name_key, family, expires_at, turn) VALUES ($1, $2, $3, $4, $5, $6)";
  auto a = db_.run(insert, {token_hash(access), std::string("access"), key, family, now + rules_.access_seconds, *turn});
  if (!a) return fail(a.error());
  auto r = db_.run(insert, {token_hash(refresh), std::string("refresh"), key, family, now + rules_.refresh_seconds, *turn});
  if (!r) return fail(r.error());
  return json{{"access", access}, {"refresh", refresh}, {"username", name}};
}

Result<json> Accounts::open_chain(const std::string& key, const std::string& name) {
  const std::string secret = new_token();
  const std::string family = token_hash(secret);
  auto issued = issue_session(key, name, secret);
  if (!issued) return fail(issued.error());
  // Every sign-in starts a chain, and a chain left behind (a launcher signed out or
  // reinstalled) would stay until its tokens run out: past the account's bound, the
  // chains turned least recently end. Turns strictly increase with every sign-in and
  // refresh, so the order has no ties however many arrive in one second, and the
  // chain just started is never one that ends.
  auto others = db_.run(
      "SELECT family FROM tokens WHERE name_key = $1 AND kind = 'refresh' AND replaced_at = 0 AND family <> $2 "
      "ORDER BY turn DESC, expires_at DESC, family DESC",
      {key, family});
  if (!others) return fail(others.error());
  const size_t kept = std::max<size_t>(rules_.chains_per_account, 1) - 1;
  for (size_t i = kept; i < others->size(); ++i) {
    auto ended = db_.run("DELETE FROM tokens WHERE family = $1", {*(*others)[i][0]});
    if (!ended) return fail(ended.error());
  }
  return issued;
}

Reply Accounts::start_chain(const std::string& key) {
  if (auto swept = sweep_expired(clock_()); !swept) return trouble(swept.error());
  Reply reply;
  // The new chain and the ending of those past the bound are one transaction under
  // the account's lock, so a racing sign-in, refresh or sign-out never sees the
  // account over its bound or counts a chain that is going.
  auto started = db_.transaction([&]() -> Status {
    auto name = lock_account(key);
    if (!name) return fail(name.error());
    if (!*name) {
      reply = error_reply(401, wrong_login_text);
      return {};
    }
    auto session = open_chain(key, **name);
    if (!session) return fail(session.error());
    reply = {200, std::move(*session)};
    return {};
  });
  if (!started) return trouble(started.error());
  return reply;
}

Reply Accounts::login(const json& body, const std::string& address) {
  const std::string name = text_member(body, "username");
  const std::string password = text_member(body, "password");
  if (name.empty() || password.empty()) return error_reply(400, "Send a username and a password.");
  // A name no account can have is refused before it is counted or stored anywhere: it
  // costs no one's allowance.
  auto checked = checked_name(name);
  if (!checked) return error_reply(400, checked.error());
  const int64_t now = clock_();
  if (!login_by_address_.take(https::client_of(address), now)) return error_reply(429, too_many_text);
  // The attempt counts against the name before the password is checked, so parallel
  // guesses at one name get no more checks than the limit; a right password takes its
  // count back.
  const std::string key = name_key(*checked);
  if (auto swept = sweep_expired(now); !swept) return trouble(swept.error());
  auto counted = count_sign_in(key, now);
  if (!counted) return trouble(counted.error());
  if (!*counted) return error_reply(429, too_many_text);
  auto rows = db_.run("SELECT password_hash FROM accounts WHERE name_key = $1", {key});
  if (!rows) return trouble(rows.error());
  if (rows->empty() || password.size() > password_most_bytes) {
    (void)verify_password(decoy_hash_, password);
    return error_reply(401, wrong_login_text);
  }
  const std::string hash = *(*rows)[0][0];
  if (!verify_password(hash, password)) return error_reply(401, wrong_login_text);
  if (auto uncounted = uncount_sign_in(key); !uncounted) return trouble(uncounted.error());
  if (needs_rehash(hash, rules_.cost)) {
    // A transaction of its own, so its wait for the row ends within the request's bound.
    if (auto fresh = hash_password(password, rules_.cost)) {
      (void)db_.transaction([&]() -> Status {
        auto stored = db_.run("UPDATE accounts SET password_hash = $1 WHERE name_key = $2", {*fresh, key});
        if (!stored) return fail(stored.error());
        return {};
      });
    }
  }
  return start_chain(key);
}

Reply Accounts::register_account(const json& body, const std::string& address) {
  const std::string sent = text_member(body, "username");
  const std::string password = text_member(body, "password");
  // The name is kept as its normalised spelling, the one every later comparison uses.
  auto checked = checked_name(sent);
  if (!checked) return error_reply(400, checked.error());
  const std::string& name = *checked;
  if (password.size() < password_least_bytes) return error_reply(400, "Password needs at least 8 characters.");
  if (password.size() > password_most_bytes) return error_reply(400, "Password is too long.");
  const int64_t now = clock_();
  if (!register_by_address_.take(https::client_of(address), now)) return error_reply(429, too_many_text);
  const std::string key = name_key(name);
  auto taken = db_.run("SELECT 1 FROM accounts WHERE name_key = $1", {key});
  if (!taken) return trouble(taken.error());
  if (!taken->empty()) return error_reply(409, "That username is taken.");
  auto hash = hash_password(password, rules_.cost);
  if (!hash) return trouble(hash.error());
  if (auto swept = sweep_expired(now); !swept) return trouble(swept.error());
  // The account and its first chain are one transaction: a registration that fails
  // leaves no account behind that its name is then refused for. Of two registering
  // one name at once, the second's insert waits for the first to end.
  Reply reply;
  auto made = db_.transaction([&]() -> Status {
    auto inserted = db_.run(
        "INSERT INTO accounts (name_key, name, password_hash, gameplay, created_at) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT (name_key) DO NOTHING RETURNING name_key",
        {key, name, *hash, default_gameplay().dump(), now});
    if (!inserted) return fail(inserted.error());
    if (inserted->empty()) {
      reply = error_reply(409, "That username is taken.");
      return {};
    }
    auto session = open_chain(key, name);
    if (!session) return fail(session.error());
    reply = {200, std::move(*session)};
    return {};
  });
  if (!made) return trouble(made.error());
  return reply;
}

Reply Accounts::refresh(const json& body, const std::string& address) {
  const std::string token = text_member(body, "refresh");
  if (token.empty()) return error_reply(400, "Send a refresh token.");
  const int64_t now = clock_();
  if (!refresh_by_address_.take(https::client_of(address), now)) return error_reply(429, too_many_text);
  if (token.size() > refresh_token_most_bytes) return error_reply(401, session_ended_text);
  if (auto swept = sweep_expired(now); !swept) return trouble(swept.error());
  // Claiming the token, pruning its chain and issuing the next pair, or the grace
  // token, hold together: as one transaction, racing refreshes of one chain take
  // turns, and none files a token under a chain another has just moved or ended.
  Reply reply;
  auto turned = db_.transaction([&]() -> Status {
    auto answered = turn_chain(token, now);
    if (!answered) return fail(answered.error());
    reply = std::move(*answered);
    return {};
  });
  if (!turned) return trouble(turned.error());
  return reply;
}

Result<Reply> Accounts::turn_chain(const std::string& token, int64_t now) {
  // Every change of a chain holds its account's row first: a sign-out or a sign-in
  // racing this refresh, in this service or another, waits for it or it for them, and
  // what goes second reads what the first left.
  auto owner = owner_of_chain(token);
  if (!owner) return fail(owner.error());
  if (!*owner) return error_reply(401, session_ended_text);
  auto held = lock_account(**owner);
  if (!held) return fail(held.error());
  if (!*held) return error_reply(401, session_ended_text);
  const std::string hashed = token_hash(token);
  auto rows = db_.run(
      "SELECT t.name_key, t.family, t.expires_at, t.replaced_at, a.name FROM tokens t "
      "JOIN accounts a ON a.name_key = t.name_key WHERE t.token_hash = $1 AND t.kind IN ('refresh', 'unnamed')",
      {hashed});
  if (!rows) return fail(rows.error());
  if (rows->empty()) {
    // The chain keeps no row for a token replaced before the last one, but the token
    // names its chain: one used again shows the chain has leaked, however long ago it
    // was replaced, and the whole chain ends.
    if (const std::string secret = chain_secret_of(token); !secret.empty()) {
      auto revoked = db_.run("DELETE FROM tokens WHERE family = $1", {token_hash(secret)});
      if (!revoked) return fail(revoked.error());
    }
    return error_reply(401, session_ended_text);
  }
  if (to_int((*rows)[0][2]) <= now) return error_reply(401, session_ended_text);
  const std::string key = *(*rows)[0][0];
  const std::string family = *(*rows)[0][1];
  const std::string name = *(*rows)[0][4];
  int64_t replaced_at = to_int((*rows)[0][3]);
  if (replaced_at == 0) {
    // Claiming the token and replacing it is one conditional write, so of two
    // refreshes racing with one token exactly one rotates it.
    auto claimed = db_.run(
        "UPDATE tokens SET replaced_at = $2 WHERE token_hash = $1 AND replaced_at = 0 RETURNING name_key",
        {hashed, now});
    if (!claimed) return fail(claimed.error());
    if (!claimed->empty()) {
      std::string secret = chain_secret_of(token);
      if (secret.empty()) {
        // A token handed out before tokens named their chain: its chain gets a secret
        // now. The tokens it replaced name no chain, so they cannot be told by their
        // shape: they move into the new chain with it, marked, and stay until they run
        // out, so one used again still ends the chain. Its access tokens go, as at
        // every turn.
        secret = new_token();
        auto dropped = db_.run("DELETE FROM tokens WHERE family = $1 AND kind NOT IN ('refresh', 'unnamed')", {family});
        if (!dropped) return fail(dropped.error());
        // The token just replaced keeps its grace; those it replaced before are two
        // turns back or more and have none.
        auto moved = db_.run(
            "UPDATE tokens SET family = $1, kind = 'unnamed', "
            "replaced_at = CASE WHEN token_hash = $3 THEN replaced_at ELSE $4 END "
            "WHERE family = $2 AND kind IN ('refresh', 'unnamed') AND replaced_at <> 0",
            {token_hash(secret), family, hashed, replaced_long_ago});
        if (!moved) return fail(moved.error());
      } else {
        // A chain keeps the new pair, the token just replaced (for the grace below)
        // and the tokens that name no chain: the token replaced before it and the
        // access tokens bought earlier go, so a chain holds a few rows however often
        // it turns. The tokens that name no chain stay, but are no longer the one
        // replaced last: their grace ends.
        auto pruned = db_.run("DELETE FROM tokens WHERE family = $1 AND token_hash <> $2 AND kind <> 'unnamed'",
                              {family, hashed});
        if (!pruned) return fail(pruned.error());
        auto past = db_.run(
            "UPDATE tokens SET replaced_at = $2 WHERE family = $1 AND kind = 'unnamed' AND replaced_at > $2",
            {family, replaced_long_ago});
        if (!past) return fail(past.error());
      }
      auto issued = issue_session(key, name, secret);
      if (!issued) return fail(issued.error());
      return Reply{200, std::move(*issued)};
    }
    replaced_at = now;
  }
  if (now - replaced_at <= rules_.rotation_grace_seconds) {
    // The token replaced last still buys an access token for a while, for a request
    // that raced with its rotation. The chain keeps one such token: a newer one
    // takes the place of the one before.
    auto dropped = db_.run("DELETE FROM tokens WHERE family = $1 AND kind = 'grace'", {family});
    if (!dropped) return fail(dropped.error());
    const std::string access = new_token();
    auto a = db_.run(
        "INSERT INTO tokens (token_hash, kind, name_key, family, expires_at) VALUES ($1, 'grace', $2, $3, $4)",
        {token_hash(access), key, family, now + rules_.access_seconds});
    if (!a) return fail(a.error());
    return Reply{200, json{{"access", access}, {"username", name}}};
  }
  // The token replaced last used again long after: it has leaked, and the whole chain
  // it belongs to ends, the holder's current tokens too.
  auto revoked = db_.run("DELETE FROM tokens WHERE family = $1", {family});
  if (!revoked) return fail(revoked.error());
  return error_reply(401, session_ended_text);
}

Reply Accounts::logout(const json& body, const std::string& address) {
  const std::string token = text_member(body, "refresh");
  if (token.empty()) return error_reply(400, "Send a refresh token.");
  // Each costs a hash and a transaction as a refresh does, so it counts alike.
  if (!refresh_by_address_.take(https::client_of(address), clock_())) return error_reply(429, too_many_text);
  // The answer is the same whether or not the token was known, live, replaced or long
  // gone, so the route tells a guesser nothing.
  if (token.size() > refresh_token_most_bytes) return {200, json::object()};
  auto ended = db_.transaction([&]() -> Status {
    // The chain's account is held first, as a refresh holds it: a refresh racing this
    // sign-out either ends before it, and its new pair is ended here, or starts after,
    // and finds nothing left.
    auto owner = owner_of_chain(token);
    if (!owner) return fail(owner.error());
    if (!*owner) return {};
    auto held = lock_account(**owner);
    if (!held) return fail(held.error());
    // The token's chain as it is now: a refresh that moved an old token's chain may
    // have ended meanwhile. A token of a chain that keeps no row for it still names
    // the chain.
    auto rows = db_.run("SELECT family FROM tokens WHERE token_hash = $1 AND kind IN ('refresh', 'unnamed')",
                        {token_hash(token)});
    if (!rows) return fail(rows.error());
    const std::string secret = chain_secret_of(token);
    const std::string family = !rows->empty() ? (*rows)[0][0].value_or("") : secret.empty() ? "" : token_hash(secret);
    if (family.empty()) return {};
    auto revoked = db_.run("DELETE FROM tokens WHERE family = $1", {family});
    if (!revoked) return fail(revoked.error());
    return {};
  });
  if (!ended) return trouble(ended.error());
  return {200, json::object()};
}

std::optional<std::string> Accounts::account_named(std::string_view name) {
  auto checked = checked_name(name);
  if (!checked) return std::nullopt;
  return name_key(*checked);
}

std::optional<std::string> Accounts::account_signing_in(const json& body) {
  return account_named(text_member(body, "username"));
}

std::variant<std::optional<std::string>, Reply> Accounts::account_of_token(const json& body) {
  const std::string token = text_member(body, "refresh");
  if (token.empty() || token.size() > refresh_token_most_bytes) return std::optional<std::string>();
  auto owner = owner_of_chain(token);
  if (!owner) return trouble(owner.error());
  return *owner;
}

std::variant<std::string, Reply> Accounts::authenticate(std::string_view authorization) {
  constexpr std::string_view scheme = "bearer ";
  if (authorization.size() <= scheme.size() ||
      lowercase_ascii(authorization.substr(0, scheme.size())) != scheme) {
    return error_reply(401, "Sign in to use this.");
  }
  const std::string token(authorization.substr(scheme.size()));
  auto rows = db_.run(
      "SELECT name_key FROM tokens WHERE token_hash = $1 AND kind IN ('access', 'grace') AND expires_at > $2",
      {token_hash(token), clock_()});
  if (!rows) return trouble(rows.error());
  if (rows->empty() || !(*rows)[0][0]) return error_reply(401, session_ended_text);
  return *(*rows)[0][0];
}

Reply Accounts::get_gameplay(const std::string& me) {
  auto rows = db_.run("SELECT gameplay FROM accounts WHERE name_key = $1", {me});
  if (!rows) return trouble(rows.error());
  if (rows->empty()) return error_reply(401, session_ended_text);
  json document = json::parse(*(*rows)[0][0], nullptr, false);
  if (!document.is_object()) return trouble("a stored gameplay document is damaged");
  return {200, document};
}

Reply Accounts::store_gameplay(const std::string& me, const json& changes, bool from_defaults) {
  // The document is read, changed and written back under the account's lock: a
  // change racing this one, from another console or service, is applied to what this
  // one stored, or this one to what it stored, and neither is lost.
  Reply reply;
  auto stored = db_.transaction([&]() -> Status {
    auto rows = db_.run_locking("SELECT gameplay FROM accounts WHERE name_key = $1", {me});
    if (!rows) return fail(rows.error());
    if (rows->empty()) {
      reply = error_reply(401, session_ended_text);
      return {};
    }
    json document = json::parse((*rows)[0][0].value_or(""), nullptr, false);
    if (!document.is_object()) return fail("a stored gameplay document is damaged");
    if (from_defaults) document = default_gameplay();
    if (auto applied = apply_gameplay(document, changes); !applied) {
      reply = error_reply(400, applied.error());
      return {};
    }
    auto written = db_.run("UPDATE accounts SET gameplay = $1 WHERE name_key = $2", {document.dump(), me});
    if (!written) return fail(written.error());
    reply = {200, std::move(document)};
    return {};
  });
  if (!stored) return trouble(stored.error());
  return reply;
}

Reply Accounts::put_gameplay(const std::string& me, const json& body) { return store_gameplay(me, body, true); }

Reply Accounts::patch_gameplay(const std::string& me, const json& body) { return store_gameplay(me, body, false); }

Reply Accounts::friends(const std::string& me) {
  auto rows = db_.run(
      "SELECT a.name, f.accepted, CASE WHEN f.from_key = $1 THEN 'outgoing' ELSE 'incoming' END, "
      "a.seen_at, a.presence FROM friendships f JOIN accounts a ON a.name_key = "
      "CASE WHEN f.from_key = $1 THEN f.to_key ELSE f.from_key END "
      "WHERE f.from_key = $1 OR f.to_key = $1 ORDER BY a.name_key",
      {me});
  if (!rows) return trouble(rows.error());
  const int64_t now = clock_();
  json list = json::array();
  for (const SqlRow& row : *rows) {
    const bool accepted = to_int(row[1]) != 0;
    // Presence is shown to friends only.
    const bool online = accepted && now - to_int(row[3]) <= rules_.online_seconds;
    json entry = {{"username", *row[0]},
                  {"display_name", *row[0]},
                  {"status", accepted ? std::string("accepted") : *row[2]},
                  {"online", online}};
    if (online) entry["presence"] = row[4].value_or("");
    list.push_back(std::move(entry));
  }
  return {200, json{{"friends", list}}};
}

Reply Accounts::friend_action(const std::string& me, const std::string& name, const json& body) {
  const std::string action = text_member(body, "action");
  // The name comes from the path as raw bytes: one no account can have is refused here,
  // before it is looked up, and never put into an answer.
  auto checked = checked_name(name);
  if (!checked) return error_reply(400, checked.error());
  const std::string them = name_key(*checked);
  // Both accounts are held, in the order of their keys, before the pair's rows are
  // read or changed: a request and its reverse, or an acceptance and a withdrawal,
  // sent at once take turns, and the second sees what the first left.
  Reply reply;
  auto changed = db_.transaction([&]() -> Status {
    std::optional<std::string> shown;
    const std::vector<std::string> keys =
        them == me ? std::vector<std::string>{me} : std::vector<std::string>{std::min(me, them), std::max(me, them)};
    for (const std::string& key : keys) {
      auto held = lock_account(key);
      if (!held) return fail(held.error());
      if (key == them) shown = *held;
    }
    if (!shown) {
      reply = error_reply(404, "No player is called " + *checked + ".");
      return {};
    }
    if (them == me) {
      reply = error_reply(400, "You cannot be your own friend.");
      return {};
    }
    auto outcome = change_friendship(me, them, *shown, action);
    if (!outcome) return fail(outcome.error());
    reply = std::move(*outcome);
    return {};
  });
  if (!changed) return trouble(changed.error());
  if (reply.status != 200) return reply;
  return friends(me);
}

Result<Reply> Accounts::change_friendship(const std::string& me, const std::string& them, const std::string& shown,
                                          const std::string& action) {
  if (action == "request") {
    // A request to someone who already asked is their request accepted; the pair
    // keeps one row.
    auto accepted = db_.run(
        "UPDATE friendships SET accepted = 1 WHERE from_key = $1 AND to_key = $2 RETURNING from_key", {them, me});
    if (!accepted) return fail(accepted.error());
    if (accepted->empty()) {
      auto asked = db_.run(
          "INSERT INTO friendships (from_key, to_key, accepted) VALUES ($1, $2, 0) "
          "ON CONFLICT (from_key, to_key) DO NOTHING",
          {me, them});
      if (!asked) return fail(asked.error());
    }
  } else if (action == "accept" || action == "reject") {
    const char* sql = action == "accept"
                          ? "UPDATE friendships SET accepted = 1 WHERE from_key = $1 AND to_key = $2 "
                            "AND accepted = 0 RETURNING from_key"
                          : "DELETE FROM friendships WHERE from_key = $1 AND to_key = $2 AND accepted = 0 "
                            "RETURNING from_key";
    auto changed = db_.run(sql, {them, me});
    if (!changed) return fail(changed.error());
    if (changed->empty()) return error_reply(404, "There is no friend request from " + shown + ".");
  } else if (action == "remove") {
    auto removed = db_.run(
        "DELETE FROM friendships WHERE (from_key = $1 AND to_key = $2) OR (from_key = $2 AND to_key = $1) "
        "RETURNING from_key",
        {me, them});
    if (!removed) return fail(removed.error());
    if (removed->empty()) return error_reply(404, shown + " is not on your friends list.");
  } else {
    return error_reply(400, "The action must be request, accept, reject or remove.");
  }
  return Reply{};
}

Reply Accounts::presence(const std::string& me, const json& body) {
  if (!body.is_object() || !body.contains("status") || !body["status"].is_string()) {
    return error_reply(400, "Send a presence status.");
  }
  const std::string status = body["status"].get<std::string>();
  if (auto problem = presence_problem(status)) return error_reply(400, *problem);
  // One statement on the account's row alone; as a transaction of its own, a
  // database busy with another service's is waited out as every change's is.
  auto stored = db_.transaction([&]() -> Status {
    auto written =
        db_.run("UPDATE accounts SET presence = $1, seen_at = $2 WHERE name_key = $3", {status, clock_(), me});
    if (!written) return fail(written.error());
    return {};
  });
  if (!stored) return trouble(stored.error());
  return {200, json::object()};
}

}  // namespace tavorin::account
