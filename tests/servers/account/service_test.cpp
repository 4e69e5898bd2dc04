// The account service's contract, end to end: the launcher's request layer over
// loopback TLS to the service, on SQLite and on PostgreSQL.

#include <gtest/gtest.h>

#include "servers/account/gameplay.hpp"
#include "held_connections.hpp"
#include "account_service_fixture.hpp"

namespace tavorin::testing {
namespace {

using services::ApiResponse;
using services::failure_text;
using services::json_array;
using services::json_bool;
using services::json_number;
using services::json_string;
using services::JsonObject;
using services::path_segment;
using services::status_of;

class AccountServiceContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { start(test_rules()); }

  void start(account::AccountRules rules) {
    caller_.reset();
    service_ = std::make_unique<AccountService>(GetParam(), rules);
    if (service_->skipped()) GTEST_SKIP() << "PostgreSQL: " << service_->skip_reason();
    caller_ = std::make_unique<Caller>(*service_);
  }

  ApiResponse call(const std::string& method, const std::string& path, std::optional<JsonObject> body = {},
                   const std::string& token = {}) {
    return caller_->call(method, path, std::move(body), token);
  }

  ApiResponse register_account(const std::string& name, const std::string& password = "correct horse") {
    return call("POST", "/api/v1/auth/register", JsonObject{{"username", name}, {"password", password}});
  }
  ApiResponse login(const std::string& name, const std::string& password = "correct horse") {
    return call("POST", "/api/v1/auth/login", JsonObject{{"username", name}, {"password", password}});
  }
  ApiResponse refresh(const std::string& token) {
    return call("POST", "/api/v1/auth/refresh", JsonObject{{"refresh", token}});
  }
  // A new account's access token.
  std::string signed_up(const std::string& name) {
    ApiResponse r = register_account(name);
    EXPECT_EQ(status_of(r), 200) << r.dump();
    return json_string(r, "access");
  }

  std::unique_ptr<AccountService> service_;
  std::unique_ptr<Caller> caller_;
};

TEST_P(AccountServiceContract, RegisterAndLoginAnswerBothTokensAndTheName) {
  ApiResponse created = register_account("Ada");
  ASSERT_EQ(status_of(created), 200) << created.dump();
  EXPECT_FALSE(json_string(created, "access").empty());
  EXPECT_FALSE(json_string(created, "refresh").empty());
  EXPECT_EQ(json_string(created, "username"), "Ada");

  // Names are unique without regard to ASCII case; the stored spelling is answered.
  ApiResponse in = login("ada");
  ASSERT_EQ(status_of(in), 200) << in.dump();
  EXPECT_EQ(json_string(in, "username"), "Ada");
  EXPECT_NE(json_string(in, "access"), json_string(created, "access"));

  for (const auto& [name, password] : {std::pair{"Ada", "wrong password"}, std::pair{"Nobody", "correct horse"}}) {
    ApiResponse refused = login(name, password);
    EXPECT_EQ(status_of(refused), 401);
    EXPECT_EQ(failure_text(refused), "Wrong username or password.");
    EXPECT_TRUE(json_string(refused, "access").empty());
  }
}

// Names no account can have, with the reason given wherever one is sent.
struct RefusedName {
  std::string name;
  const char* text;
};

const RefusedName refused_names[] = {
    {"ab", "Usernames have 3 to 24 characters."},
    {std::string(25, 'n'), "Usernames have 3 to 24 characters."},
    {"tab\there", "Usernames cannot contain control characters."},
    {"a/b/c", "Usernames cannot contain /."},
    {" padded", "Usernames cannot start or end with a space."},
    {std::string("nul\0x", 5), "Usernames cannot contain control characters."},
    // Characters that do not show, or show as something else, would let one name pass
    // for another.
    {"ali\u200bce1", "Usernames cannot contain invisible characters."},
    {"ab\u202ecd", "Usernames cannot contain invisible characters."},
    {"\ufeffalice1", "Usernames cannot contain invisible characters."},
    {"line\u2028break", "Usernames cannot contain invisible characters."},
    {"ab\u0085c", "Usernames cannot contain control characters."},
    {"alice1\u00a0", "Usernames cannot contain spaces other than the plain space."},
    {"ide\u3000ographic", "Usernames cannot contain spaces other than the plain space."},
    {"two  spaces", "Usernames cannot contain two spaces in a row."},
    // Each of these reads as "abcd" or as a blank: a grapheme joiner, a variation
    // selector (of the first 16 and of the rest), Hangul fillers, the blank Braille
    // pattern.
    {"abcd\u034f", "Usernames cannot contain invisible characters."},
    {"abcd\ufe0f", "Usernames cannot contain invisible characters."},
    {"abcd\U000e0100", "Usernames cannot contain invisible characters."},
    {"abcd\u3164", "Usernames cannot contain invisible characters."},
    {"\u115fabcd", "Usernames cannot contain invisible characters."},
    {"ab\uffa0cd", "Usernames cannot contain invisible characters."},
    {"abcd\u2800", "Usernames cannot contain invisible characters."},
    {"\u2800\u2800\u2800", "Usernames cannot contain invisible characters."},
    // Nothing any font is meant to draw.
    {"abc\ue000", "Usernames cannot contain private-use or unassigned characters."},
    {"abc\uffff", "Usernames cannot contain private-use or unassigned characters."},
    {"abc\U0010fffd", "Usernames cannot contain private-use or unassigned characters."},
    // Marks with nothing of the name to stand on.
    {"\u0301\u0301\u0301", "Usernames cannot start with a combining mark."},
    {"\u0308abc", "Usernames cannot start with a combining mark."},
    {"\u1161abc", "Usernames cannot start with a combining mark."},
    {"ab \u0301c", "Usernames cannot put a combining mark after a space."},
    {"ab \u20ddcd", "Usernames cannot put a combining mark after a space."},
};

TEST_P(AccountServiceContract, RegistrationRules) {
  ASSERT_EQ(status_of(register_account("Taken")), 200);
  struct Case {
    std::string name;
    std::string password;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"Taken", "correct horse", 409, "That username is taken."},
      {"TAKEN", "correct horse", 409, "That username is taken."},
      {"Shorty", "1234567", 400, "Password needs at least 8 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiResponse r = register_account(c.name, c.password);
    EXPECT_EQ(status_of(r), c.status);
    EXPECT_EQ(failure_text(r), c.text);
  }
  for (const RefusedName& c : refused_names) {
    SCOPED_TRACE(c.name);
    ApiResponse r = register_account(c.name);
    EXPECT_EQ(status_of(r), 400);
    EXPECT_EQ(failure_text(r), c.text);
  }
  // Lengths are counted in characters, not bytes, and one space between words is fine.
  std::string accents;
  for (int i = 0; i < 24; ++i) accents += "\u00e9";
  EXPECT_EQ(status_of(register_account(accents)), 200);
  EXPECT_EQ(status_of(register_account("Two Words")), 200);
  // Eight spaces are a password like any other.
  EXPECT_EQ(status_of(register_account("Spaces", "        ")), 200);
  EXPECT_EQ(status_of(login("Spaces", "        ")), 200);
  EXPECT_EQ(status_of(call("POST", "/api/v1/auth/login", JsonObject{{"username", "Taken"}})), 400);
}

TEST_P(AccountServiceContract, SignInAndTheFriendsPathRefuseWhatRegistrationRefuses) {
  account::AccountRules rules = test_rules();
  rules.login_attempts_per_address = 2;
  rules.login_failures_per_name = 1;
  start(rules);
  ASSERT_EQ(status_of(register_account("abcd")), 200);
  const std::string token = signed_up("Asker");
  for (const RefusedName& c : refused_names) {
    SCOPED_TRACE(c.name);
    // Refused as the name it is, not as a wrong password: nothing is counted.
    ApiResponse in = login(c.name);
    EXPECT_EQ(status_of(in), 400);
    EXPECT_EQ(failure_text(in), c.text);
    // The answer says why and never repeats the name. A name holding "/" is no single
    // path segment, so no endpoint takes it.
    ApiResponse asked = call("POST", "/api/v1/friends/" + path_segment(c.name), JsonObject{{"action", "request"}}, token);
    const bool one_segment = c.name.find('/') == std::string::npos;
    EXPECT_EQ(status_of(asked), one_segment ? 400 : 404);
    EXPECT_EQ(failure_text(asked), one_segment ? c.text : "There is no such endpoint.");
  }
  // None of those attempts used up the address's or a name's allowance.
  EXPECT_EQ(status_of(login("abcd")), 200);
  EXPECT_EQ(status_of(login("abcd")), 200);
  EXPECT_EQ(status_of(login("abcd")), 429);
}

TEST_P(AccountServiceContract, EverySpellingOfANameIsMeasuredInItsNormalForm) {
  // 24 accented letters typed as letter and accent, and 10 Hangul syllables typed as
  // their jamo: 48 and 30 code points, each name of 24 and 10 characters.
  std::string composed_accents, decomposed_accents, composed_hangul, decomposed_hangul;
  for (int i = 0; i < 24; ++i) composed_accents += "\u00e9", decomposed_accents += "e\u0301";
  for (int i = 0; i < 10; ++i) composed_hangul += "\uac01", decomposed_hangul += "\u1100\u1161\u11a8";
  ASSERT_EQ(status_of(register_account(composed_accents)), 200);
  ApiResponse hangul = register_account(decomposed_hangul);
  ASSERT_EQ(status_of(hangul), 200) << hangul.dump();
  EXPECT_EQ(json_string(hangul, "username"), composed_hangul);
  for (const std::string& spelling : {composed_accents, decomposed_accents, composed_hangul, decomposed_hangul}) {
    SCOPED_TRACE(spelling);
    ApiResponse in = login(spelling);
    EXPECT_EQ(status_of(in), 200) << in.dump();
  }
  const std::string token = signed_up("Reader");
  ApiResponse asked = call("POST", "/api/v1/friends/" + path_segment(decomposed_accents), JsonObject{{"action", "request"}}, token);
  ASSERT_EQ(status_of(asked), 200) << asked.dump();
  EXPECT_EQ(json_string(json_array(asked, "friends")[0], "username"), composed_accents);
  // One letter more is one too many however it is typed.
  ApiResponse longer = login(decomposed_accents + "e\u0301");
  EXPECT_EQ(status_of(longer), 400);
  EXPECT_EQ(failure_text(longer), "Usernames have 3 to 24 characters.");
}

TEST_P(AccountServiceContract, NamesAreComparedInNormalFormC) {
  // "Zoë" typed as one precomposed letter and as "e" with a combining diaeresis.
  const std::string composed = "Zo\u00eb1";
  const std::string decomposed = "Zoe\u03081";
  ApiResponse created = register_account(decomposed);
  ASSERT_EQ(status_of(created), 200) << created.dump();
  EXPECT_EQ(json_string(created, "username"), composed);
  ApiResponse again = register_account(composed);
  EXPECT_EQ(status_of(again), 409);
  EXPECT_EQ(failure_text(again), "That username is taken.");
  for (const std::string& spelling : {composed, decomposed, std::string("ZO\u00cb1")}) {
    SCOPED_TRACE(spelling);
    ApiResponse in = login(spelling);
    // Only ASCII letters fold: "Ë" stays another letter than "ë".
    EXPECT_EQ(status_of(in), spelling == "ZO\u00cb1" ? 401 : 200);
  }
  const std::string token = signed_up("Seeker");
  ApiResponse asked = call("POST", "/api/v1/friends/" + path_segment(decomposed), JsonObject{{"action", "request"}}, token);
  ASSERT_EQ(status_of(asked), 200) << asked.dump();
  EXPECT_EQ(json_string(json_array(asked, "friends")[0], "username"), composed);
}

TEST_P(AccountServiceContract, ANameCutShortByTheStoreNeverSignsIn) {
  ASSERT_EQ(status_of(register_account("bobpg1")), 200);
  // The same password behind a name that holds NUL or another control character: the
  // request is refused as it stands, on every store alike.
  for (const std::string& name : {std::string("bobpg1\0x", 8), std::string("bobpg1\n"), std::string("\x01bobpg1")}) {
    ApiResponse r = login(name);
    EXPECT_EQ(status_of(r), 400) << r.dump();
    EXPECT_EQ(failure_text(r), "Usernames cannot contain control characters.");
    EXPECT_TRUE(json_string(r, "access").empty());
  }
  const std::string token = signed_up("Nulfriend");
  ApiResponse asked =
      call("POST", "/api/v1/friends/" + path_segment(std::string("bobpg1\0x", 8)), JsonObject{{"action", "request"}}, token);
  EXPECT_EQ(status_of(asked), 400);
  ApiResponse presence = call("POST", "/api/v1/presence", JsonObject{{"status", std::string("in\0lobby", 8)}}, token);
  EXPECT_EQ(status_of(presence), 400);
}

TEST_P(AccountServiceContract, ATextHoldingNulIsKeptWholeOrRefused) {
  const std::string text("before\0after", 12);
  auto rows = service_->database().run("SELECT $1", {account::SqlValue(text)});
  if (rows) {
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0][0], text);
  } else {
    EXPECT_NE(rows.error().find("NUL"), std::string::npos) << rows.error();
  }
}

TEST_P(AccountServiceContract, SqlShapedNamesAreStoredAsText) {
  const std::string names[] = {"';DROP TABLE accounts;--", "x' OR '1'='1", "$1 $2 ?1", "Robert\"); --"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(status_of(register_account(name)), 200);
    ApiResponse in = login(name);
    ASSERT_EQ(status_of(in), 200);
    EXPECT_EQ(json_string(in, "username"), name);
    EXPECT_EQ(status_of(login("x' OR 'a'='a", "correct horse")), 401);
  }
  // The friends path carries the name as one encoded segment, and it comes back whole.
  const std::string token = signed_up("Quoter");
  ApiResponse asked = call("POST", "/api/v1/friends/" + path_segment(names[0]), JsonObject{{"action", "request"}}, token);
  ASSERT_EQ(status_of(asked), 200) << asked.dump();
  EXPECT_EQ(json_string(json_array(asked, "friends")[0], "username"), names[0]);
  auto count = service_->database().run("SELECT COUNT(*) FROM accounts", std::initializer_list<account::SqlValue>{});
  ASSERT_TRUE(count);
  EXPECT_EQ((*count)[0][0], "5");
}

TEST_P(AccountServiceContract, SecretsAreStoredOnlyAsHashes) {
  ApiResponse created = register_account("Hidden", "a long secret");
  ASSERT_EQ(status_of(created), 200);
  auto rows = service_->database().run("SELECT password_hash FROM accounts", std::initializer_list<account::SqlValue>{});
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0][0]->rfind("$argon2id$", 0), 0u);
  auto tokens = service_->database().run("SELECT token_hash FROM tokens", std::initializer_list<account::SqlValue>{});
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 2u);
  for (const auto& row : *tokens) {
    EXPECT_NE(*row[0], json_string(created, "access"));
    EXPECT_NE(*row[0], json_string(created, "refresh"));
  }
}

TEST_P(AccountServiceContract, AccessTokensExpireAndRefreshTokensRotate) {
  ApiResponse created = register_account("Rotor");
  const std::string access = json_string(created, "access");
  const std::string first_refresh = json_string(created, "refresh");
  EXPECT_EQ(status_of(call("GET", "/api/v1/me/gameplay", std::nullopt, access)), 200);
  EXPECT_EQ(status_of(call("GET", "/api/v1/me/gameplay")), 401);
  EXPECT_EQ(status_of(call("GET", "/api/v1/me/gameplay", std::nullopt, "not-a-token")), 401);

  service_->advance(test_rules().access_seconds + 1);
  ApiResponse expired = call("GET", "/api/v1/me/gameplay", std::nullopt, access);
  EXPECT_EQ(status_of(expired), 401);

  ApiResponse rotated = refresh(first_refresh);
  ASSERT_EQ(status_of(rotated), 200) << rotated.dump();
  const std::string second_refresh = json_string(rotated, "refresh");
  EXPECT_FALSE(second_refresh.empty());
  EXPECT_NE(second_refresh, first_refresh);
  EXPECT_EQ(json_string(rotated, "username"), "Rotor");
  EXPECT_EQ(status_of(call("GET", "/api/v1/me/gameplay", std::nullopt, json_string(rotated, "access"))), 200);

  // Just replaced: still buys an access token, but no new refresh token.
  ApiResponse late = refresh(first_refresh);
  ASSERT_EQ(status_of(late), 200);
  EXPECT_FALSE(json_string(late, "access").empty());
  EXPECT_TRUE(json_string(late, "refresh").empty());

  // Long after: a replaced token used again has leaked, and its whole chain ends.
  service_->advance(test_rules().rotation_grace_seconds + 1);
  EXPECT_EQ(status_of(refresh(first_refresh)), 401);
  ApiResponse chain = refresh(second_refresh);
  EXPECT_EQ(status_of(chain), 401);
  EXPECT_EQ(failure_text(chain), "Your session is no longer valid. Sign in again.");

  // A refresh token runs out too, and what ran out is swept at the next sign-in.
  ApiResponse again = login("Rotor");
  service_->advance(test_rules().refresh_seconds + 1);
  EXPECT_EQ(status_of(refresh(json_string(again, "refresh"))), 401);
  EXPECT_EQ(status_of(refresh("made-up")), 401);
  ASSERT_EQ(status_of(login("Rotor")), 200);
  auto left = service_->database().run("SELECT COUNT(*) FROM tokens", std::initializer_list<account::SqlValue>{});
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)[0][0], "2");
}

TEST_P(AccountServiceContract, RacingRefreshesRotateTheTokenOnce) {
  const std::string token = json_string(register_account("Racer"), "refresh");
  const std::vector<JsonObject> bodies(4, JsonObject{{"refresh", token}});
  std::vector<ApiResponse> answers = caller_->call_together("POST", "/api/v1/auth/refresh", bodies);
  int rotated = 0;
  for (const ApiResponse& a : answers) {
    EXPECT_EQ(status_of(a), 200) << a.dump();
    EXPECT_FALSE(json_string(a, "access").empty());
    rotated += !json_string(a, "refresh").empty();
  }
  EXPECT_EQ(rotated, 1);
}

TEST_P(AccountServiceContract, GameplayDocumentIsCheckedByTypeAndRange) {
  const std::string token = signed_up("Options");
  ApiResponse stored = call("GET", "/api/v1/me/gameplay", std::nullopt, token);
  ASSERT_EQ(status_of(stored), 200);
  EXPECT_EQ(json_number(stored, "bot_count"), 24);
  EXPECT_EQ(json_string(stored, "bot_difficulty"), "normal");

  JsonObject whole = account::default_gameplay();
  whole["vbucks"] = "custom";
  whole["custom_vbucks"] = 5000;
  whole["pass_start_level"] = 25.0;  // a whole number however it is spelled
  ApiResponse put = call("PUT", "/api/v1/me/gameplay", whole, token);
  ASSERT_EQ(status_of(put), 200) << put.dump();
  EXPECT_EQ(json_string(put, "vbucks"), "custom");
  EXPECT_TRUE(put["pass_start_level"].is_number_integer());

  ApiResponse patched = call("PATCH", "/api/v1/me/gameplay",
                             JsonObject{{"bots", false}, {"bot_count", 99}, {"bot_difficulty", "fnc_pro"}}, token);
  ASSERT_EQ(status_of(patched), 200);
  EXPECT_FALSE(json_bool(patched, "bots"));
  EXPECT_EQ(json_number(patched, "bot_count"), 99);
  EXPECT_EQ(json_number(patched, "custom_vbucks"), 5000);  // untouched by the patch

  const JsonObject refused[] = {
      {{"bot_count", 0}},         {{"bot_count", 100}},          {{"bot_count", "24"}},
      {{"bot_count", 24.5}},      {{"bot_difficulty", "Normal"}}, {{"bots", 1}},
      {{"winterfest_start", std::string(33, '9')}}, {{"unknown_key", true}},
      {{"bot_count", 12}, {"vbucks", "lots"}},
  };
  for (const JsonObject& body : refused) {
    SCOPED_TRACE(body.dump());
    ApiResponse r = call("PATCH", "/api/v1/me/gameplay", body, token);
    EXPECT_EQ(status_of(r), 400);
    EXPECT_FALSE(failure_text(r).empty());
  }
  // Nothing of a refused change was kept, not even its good half.
  ApiResponse after = call("GET", "/api/v1/me/gameplay", std::nullopt, token);
  EXPECT_EQ(json_number(after, "bot_count"), 99);
  EXPECT_EQ(json_string(after, "vbucks"), "custom");
}

TEST_P(AccountServiceContract, FriendshipsFromRequestToRemoval) {
  const std::string ann = signed_up("Ann Lee");
  const std::string bo = signed_up("Bob");
  auto friends_of = [&](const std::string& token) { return json_array(call("GET", "/api/v1/friends", {}, token), "friends"); };
  auto act = [&](const std::string& token, const std::string& name, const char* action) {
    return call("POST", "/api/v1/friends/" + path_segment(name), JsonObject{{"action", action}}, token);
  };

  EXPECT_TRUE(friends_of(ann).empty());
  ApiResponse sent = act(bo, "Ann Lee", "request");
  ASSERT_EQ(status_of(sent), 200) << sent.dump();
  EXPECT_EQ(json_string(json_array(sent, "friends")[0], "status"), "outgoing");
  auto incoming = friends_of(ann);
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(json_string(incoming[0], "username"), "Bob");
  EXPECT_EQ(json_string(incoming[0], "display_name"), "Bob");
  EXPECT_EQ(json_string(incoming[0], "status"), "incoming");
  EXPECT_FALSE(json_bool(incoming[0], "online"));

  ASSERT_EQ(status_of(act(ann, "bob", "accept")), 200);
  EXPECT_EQ(json_string(friends_of(bo)[0], "status"), "accepted");

  // Presence makes a friend online for a while.
  ASSERT_EQ(status_of(call("POST", "/api/v1/presence", JsonObject{{"status", "In the lobby on Xbox"}}, ann)), 200);
  auto seen = friends_of(bo);
  EXPECT_TRUE(json_bool(seen[0], "online"));
  EXPECT_EQ(json_string(seen[0], "presence"), "In the lobby on Xbox");
  service_->advance(test_rules().online_seconds + 1);
  EXPECT_FALSE(json_bool(friends_of(bo)[0], "online"));

  ApiResponse removed = act(bo, "Ann Lee", "remove");
  ASSERT_EQ(status_of(removed), 200);
  EXPECT_TRUE(json_array(removed, "friends").empty());

  // Asking someone who already asked makes friends at once; a decline ends a request.
  ASSERT_EQ(status_of(act(ann, "Bob", "request")), 200);
  ApiResponse both = act(bo, "Ann Lee", "request");
  EXPECT_EQ(json_string(json_array(both, "friends")[0], "status"), "accepted");
  ASSERT_EQ(status_of(act(ann, "Bob", "remove")), 200);
  ASSERT_EQ(status_of(act(ann, "Bob", "request")), 200);
  ASSERT_EQ(status_of(act(bo, "Ann Lee", "reject")), 200);
  EXPECT_TRUE(friends_of(ann).empty());

  struct Case {
    std::string name;
    const char* action;
    int status;
    const char* text;
  };
  const Case refused[] = {
      {"Nobody", "request", 404, "No player is called Nobody."},
      {"Bob", "request", 400, "You cannot be your own friend."},
      {"Ann Lee", "accept", 404, "There is no friend request from Ann Lee."},
      {"Ann Lee", "remove", 404, "Ann Lee is not on your friends list."},
      {"Ann Lee", "poke", 400, "The action must be request, accept, reject or remove."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.action);
    ApiResponse r = act(bo, c.name, c.action);
    EXPECT_EQ(status_of(r), c.status);
    EXPECT_EQ(failure_text(r), c.text);
  }
}

// Two players who asked each other at the same moment were once left with a request
// each way and no friendship: the next start makes them friends.
TEST_P(AccountServiceContract, PlayersLeftAskingEachOtherAreFriendsAfterTheNextStart) {
  const std::string ann = signed_up("Ann Lee");
  const std::string bo = signed_up("Bob");
  ASSERT_TRUE(service_->database().run(
      "INSERT INTO friendships (from_key, to_key, accepted) VALUES ('ann lee', 'bob', 0), ('bob', 'ann lee', 0)",
      std::initializer_list<account::SqlValue>{}));
  ASSERT_TRUE(account::create_schema(service_->database()));
  for (const auto& [token, other] : {std::pair{ann, "Bob"}, std::pair{bo, "Ann Lee"}}) {
    SCOPED_TRACE(other);
    auto listed = json_array(call("GET", "/api/v1/friends", {}, token), "friends");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(json_string(listed[0], "username"), other);
    EXPECT_EQ(json_string(listed[0], "status"), "accepted");
  }
}

TEST_P(AccountServiceContract, EveryBearerEndpointRefusesWithoutAToken) {
  const std::pair<const char*, const char*> endpoints[] = {
      {"GET", "/api/v1/me/gameplay"}, {"PUT", "/api/v1/me/gameplay"}, {"PATCH", "/api/v1/me/gameplay"},
      {"GET", "/api/v1/friends"},     {"POST", "/api/v1/friends/Someone"}, {"POST", "/api/v1/presence"},
  };
  for (const auto& [method, path] : endpoints) {
    SCOPED_TRACE(path);
    std::optional<JsonObject> body;
    if (std::string(method) != "GET") body = JsonObject::object();
    ApiResponse r = call(method, path, body);
    EXPECT_EQ(status_of(r), 401);
    EXPECT_FALSE(failure_text(r).empty());
  }
}

TEST_P(AccountServiceContract, APresenceStatusHoldsOnlyWhatFriendsCanSee) {
  const std::string token = signed_up("Present");
  const std::pair<std::string, const char*> refused[] = {
      {"", "Send a presence status."},
      {std::string(65, 'x'), "The presence status is too long."},
      {"In\tthe lobby", "The presence status cannot contain control characters."},
      {"In the lobby\u0085", "The presence status cannot contain control characters."},
      {"In the \u202elobby", "The presence status can only hold visible characters and plain spaces."},
      {"In\u200bthe lobby", "The presence status can only hold visible characters and plain spaces."},
      {"\ufeffIn the lobby", "The presence status can only hold visible characters and plain spaces."},
      {"In the\u2028lobby", "The presence status can only hold visible characters and plain spaces."},
      {"In the\u2029lobby", "The presence status can only hold visible characters and plain spaces."},
      {"In the\u00a0lobby", "The presence status can only hold visible characters and plain spaces."},
      // What draws as nothing or as an empty cell leaves a status that looks blank.
      {"\u3164", "The presence status can only hold visible characters and plain spaces."},
      {"\u2800\u2800", "The presence status can only hold visible characters and plain spaces."},
      {"In the lobby\u034f", "The presence status can only hold visible characters and plain spaces."},
      {"In the lobby\ufe0f", "The presence status can only hold visible characters and plain spaces."},
      {"\ue000", "The presence status can only hold visible characters and plain spaces."},
  };
  for (const auto& [status, text] : refused) {
    SCOPED_TRACE(status);
    JsonObject body = status.empty() ? JsonObject::object() : JsonObject{{"status", status}};
    ApiResponse r = call("POST", "/api/v1/presence", body, token);
    EXPECT_EQ(status_of(r), 400);
    EXPECT_EQ(failure_text(r), text);
  }
  for (const char* status : {"In the lobby on Xbox", "Dans le salon \u00e0 c\u00f4t\u00e9 \U0001f3ae"}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(status_of(call("POST", "/api/v1/presence", JsonObject{{"status", status}}, token)), 200);
  }
}

TEST_P(AccountServiceContract, BadRequestsAreAnsweredInWords) {
  const std::string token = signed_up("Sender");
  ApiResponse missing = call("GET", "/api/v1/nothing-here");
  EXPECT_EQ(status_of(missing), 404);
  EXPECT_EQ(failure_text(missing), "There is no such endpoint.");
  ApiResponse large = call("POST", "/api/v1/auth/login", JsonObject{{"username", std::string(70'000, 'x')}});
  EXPECT_EQ(status_of(large), 413);
  // A friend's name in the path that is no UTF-8 text is the caller's mistake.
  ApiResponse bytes = call("POST", "/api/v1/friends/ab%FFc", JsonObject{{"action", "request"}}, token);
  EXPECT_EQ(status_of(bytes), 400);
  EXPECT_EQ(failure_text(bytes), "Usernames must be UTF-8 text.");
  // A name longer than any account's is refused before it is looked at.
  ApiResponse long_name = login(std::string(60'000, 'x'));
  EXPECT_EQ(status_of(long_name), 400);
  EXPECT_EQ(failure_text(long_name), "Usernames have 3 to 24 characters.");
}

TEST_P(AccountServiceContract, SignInsAreRateLimitedPerNameAndAddress) {
  account::AccountRules rules = test_rules();
  rules.login_failures_per_name = 3;
  rules.login_attempts_per_address = 8;
  rules.registrations_per_address = 2;
  start(rules);
  ASSERT_EQ(status_of(register_account("Guarded")), 200);
  ASSERT_EQ(status_of(register_account("Other")), 200);
  ApiResponse third = register_account("Third");
  EXPECT_EQ(status_of(third), 429);
  EXPECT_EQ(failure_text(third), "Too many attempts. Wait a minute and try again.");

  for (int i = 0; i < 3; ++i) EXPECT_EQ(status_of(login("Guarded", "wrong guess")), 401);
  // The right password waits too once a name has had its failures.
  EXPECT_EQ(status_of(login("Guarded")), 429);
  EXPECT_EQ(status_of(login("Other")), 200);
  service_->advance(rules.limit_window_seconds);
  EXPECT_EQ(status_of(login("Guarded")), 200);

  // Every attempt from one address counts, whichever name it tries.
  for (int i = 0; i < 8; ++i) login("Other");
  EXPECT_EQ(status_of(login("Other")), 429);
}

TEST_P(AccountServiceContract, FullLimiterTablesStillLetANewcomerIn) {
  account::AccountRules rules = test_rules();
  rules.limit_most_keys = 8;
  rules.login_attempts_per_address = 2;
  rules.login_failures_per_name = 2;
  rules.registrations_per_address = 2;
  rules.refreshes_per_address = 2;
  start(rules);
  // The test plays the other addresses on the rules directly; the client below comes
  // from loopback, an address none of them has counted.
  account::Accounts& rules_only = service_->accounts();
  account::Reply honest = rules_only.register_account({{"username", "Honest"}, {"password", "correct horse"}}, "10.0.0.1");
  ASSERT_EQ(honest.status, 200);
  const std::string refresh_token = honest.body["refresh"].get<std::string>();
  // Twice as many other addresses and names as the tables hold, each trying once:
  // every table is full of keys tried within the window.
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    const nlohmann::json guess = {{"username", "Flood" + n}, {"password", "wrong guess"}};
    EXPECT_EQ(rules_only.login(guess, "10.0.1." + n).status, 401);
    EXPECT_EQ(rules_only.register_account({{"username", "Honest"}, {"password", "correct horse"}}, "10.0.2." + n).status, 409);
    EXPECT_EQ(rules_only.refresh({{"refresh", "made-up " + n}}, "10.0.3." + n).status, 401);
  }
  // A newcomer is limited by its own attempts only.
  ApiResponse in = login("Honest");
  EXPECT_EQ(status_of(in), 200) << in.dump();
  ApiResponse created = register_account("Newcomer");
  EXPECT_EQ(status_of(created), 200) << created.dump();
  ApiResponse rotated = refresh(refresh_token);
  EXPECT_EQ(status_of(rotated), 200) << rotated.dump();
  EXPECT_EQ(status_of(login("Honest")), 200);
  EXPECT_EQ(status_of(login("Honest")), 429);
  EXPECT_EQ(status_of(register_account("Second")), 200);
  EXPECT_EQ(status_of(register_account("Third")), 429);
  EXPECT_EQ(status_of(refresh(json_string(rotated, "refresh"))), 200);
  EXPECT_EQ(status_of(refresh("made-up")), 429);
}

TEST_P(AccountServiceContract, LimitsPerAddressCountAnIPv6NetworkAsOneClient) {
  account::AccountRules rules = test_rules();
  rules.login_attempts_per_address = 2;
  rules.registrations_per_address = 2;
  rules.refreshes_per_address = 2;
  start(rules);
  account::Accounts& rules_only = service_->accounts();
  // Three addresses of one client each: the third is refused whichever it is. One IPv6
  // host is commonly given a whole /64, and an IPv4 address may arrive IPv4-mapped.
  const std::vector<std::vector<std::string>> clients = {
      {"2001:db8:1::1", "2001:db8:1::2", "2001:db8:1:0:ffff:ffff:ffff:ffff"},
      {"10.0.0.1", "::ffff:10.0.0.1", "10.0.0.1"},
  };
  int account = 0;
  for (const auto& addresses : clients) {
    SCOPED_TRACE(addresses[0]);
    std::vector<int> registered;
    std::vector<int> signed_in;
    std::vector<int> refreshed;
    for (const std::string& address : addresses) {
      const std::string name = "Member" + std::to_string(account++);
      registered.push_back(rules_only.register_account({{"username", name}, {"password", "correct horse"}}, address).status);
      signed_in.push_back(rules_only.login({{"username", name}, {"password", "wrong guess"}}, address).status);
      refreshed.push_back(rules_only.refresh({{"refresh", "made-up"}}, address).status);
    }
    EXPECT_EQ(registered, (std::vector<int>{200, 200, 429}));
    EXPECT_EQ(signed_in, (std::vector<int>{401, 401, 429}));
    EXPECT_EQ(refreshed, (std::vector<int>{401, 401, 429}));
  }
  // The next /64 is another client with allowances of its own.
  EXPECT_EQ(rules_only.register_account({{"username", "Neighbour"}, {"password", "correct horse"}}, "2001:db8:1:1::1").status,
            200);
  EXPECT_EQ(rules_only.refresh({{"refresh", "made-up"}}, "2001:db8:1:1::1").status, 401);
}

TEST_P(AccountServiceContract, ParallelGuessesAtOneNameGetNoMoreChecksThanTheLimit) {
  account::AccountRules rules = test_rules();
  rules.login_failures_per_name = 10;
  start(rules);
  ASSERT_EQ(status_of(register_account("Target")), 200);
  const std::vector<JsonObject> guesses(40, JsonObject{{"username", "Target"}, {"password", "wrong guess"}});
  int checked = 0;
  int refused = 0;
  for (const ApiResponse& a : caller_->call_together("POST", "/api/v1/auth/login", guesses)) {
    checked += status_of(a) == 401;
    refused += status_of(a) == 429;
  }
  EXPECT_EQ(checked, 10);
  EXPECT_EQ(refused, 30);
}

TEST_P(AccountServiceContract, RightPasswordsDoNotUseUpTheNamesAllowance) {
  account::AccountRules rules = test_rules();
  rules.login_failures_per_name = 3;
  start(rules);
  ASSERT_EQ(status_of(register_account("Regular")), 200);
  EXPECT_EQ(status_of(login("Regular", "wrong guess")), 401);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(status_of(login("Regular")), 200);
  EXPECT_EQ(status_of(login("Regular", "wrong guess")), 401);
  EXPECT_EQ(status_of(login("Regular", "wrong guess")), 401);
  EXPECT_EQ(status_of(login("Regular")), 429);
}

// A name's failed sign-ins are kept in the database, shared by every service on it,
// under a hash rather than as typed (a password typed as a name is not kept), and go
// once the name has been quiet for a window.
TEST_P(AccountServiceContract, ANamesFailuresAreKeptUnderAHashUntilItIsQuiet) {
  account::AccountRules rules = test_rules();
  rules.login_failures_per_name = 2;
  start(rules);
  ASSERT_EQ(status_of(register_account("Forgetful")), 200);
  EXPECT_EQ(status_of(login("Forgetful", "wrong guess")), 401);
  EXPECT_EQ(status_of(login("hunter2hunter2", "wrong guess")), 401);
  EXPECT_EQ(status_of(login("Forgetful", "wrong guess")), 401);
  EXPECT_EQ(status_of(login("Forgetful")), 429);
  auto kept = [&](const char* where) {
    auto rows = service_->database().run(std::string("SELECT COUNT(*) FROM sign_in_failures") + where,
                                         std::initializer_list<account::SqlValue>{});
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    return rows ? *(*rows)[0][0] : "";
  };
  EXPECT_EQ(kept(""), "2");
  EXPECT_EQ(kept(" WHERE name_hash LIKE '%forgetful%' OR name_hash LIKE '%hunter2%'"), "0");
  service_->advance(rules.limit_window_seconds);
  EXPECT_EQ(status_of(login("Forgetful")), 200);
  // Quiet for a window: the next sign-in of anyone sweeps both names' rows.
  service_->advance(rules.limit_window_seconds);
  ASSERT_EQ(status_of(register_account("Sweeper")), 200);
  EXPECT_EQ(kept(""), "0");
}

// A sign-out costs a hash and a transaction as a refresh does: both count in one
// allowance per client, and a refused sign-out ends nothing.
TEST_P(AccountServiceContract, SignOutsCountInTheRefreshAllowance) {
  account::AccountRules rules = test_rules();
  rules.refreshes_per_address = 3;
  start(rules);
  const std::string live = json_string(register_account("Leaving"), "refresh");
  auto logout = [&](const std::string& token) { return call("POST", "/api/v1/auth/logout", JsonObject{{"refresh", token}}); };
  EXPECT_EQ(status_of(logout("made-up 1")), 200);
  EXPECT_EQ(status_of(refresh("made-up 2")), 401);
  EXPECT_EQ(status_of(logout("made-up 3")), 200);
  ApiResponse limited = logout(live);
  EXPECT_EQ(status_of(limited), 429);
  EXPECT_EQ(failure_text(limited), "Too many attempts. Wait a minute and try again.");
  EXPECT_EQ(status_of(refresh(live)), 429);
  service_->advance(rules.limit_window_seconds);
  EXPECT_EQ(status_of(refresh(live)), 200) << "the refused sign-out ended the session";
}

TEST_P(AccountServiceContract, RefreshesAreLimitedPerAddressAndSpentTokensGo) {
  account::AccountRules rules = test_rules();
  rules.refreshes_per_address = 25;
  start(rules);
  std::string token = json_string(register_account("Chain"), "refresh");
  auto tokens_left = [&] {
    auto rows = service_->database().run("SELECT COUNT(*) FROM tokens", std::initializer_list<account::SqlValue>{});
    EXPECT_TRUE(rows);
    return rows ? *(*rows)[0][0] : std::string();
  };
  for (int i = 0; i < 25; ++i) {
    ApiResponse r = refresh(token);
    ASSERT_EQ(status_of(r), 200) << i << r.dump();
    token = json_string(r, "refresh");
  }
  // The live pair and the token replaced last; the tokens replaced before it and the
  // access tokens bought along the chain are gone.
  EXPECT_EQ(tokens_left(), "3");
  ApiResponse limited = refresh(token);
  EXPECT_EQ(status_of(limited), 429);
  EXPECT_EQ(failure_text(limited), "Too many attempts. Wait a minute and try again.");
  service_->advance(rules.limit_window_seconds);
  EXPECT_EQ(status_of(refresh(token)), 200);

  // Tokens that ran out go at the next sign-in of anyone, not only of their own account.
  service_->advance(rules.refresh_seconds + 1);
  ASSERT_EQ(status_of(register_account("Newcomer")), 200);
  EXPECT_EQ(tokens_left(), "2");
}

TEST_P(AccountServiceContract, AChainKeepsAFewRowsAndStillKnowsEveryTokenItReplaced) {
  const std::string first = json_string(register_account("Turner"), "refresh");
  const std::string other_chain = json_string(login("Turner"), "refresh");
  // The rows of the chain turned below: all but the other chain's pair.
  auto chain_rows = [&] {
    auto rows = service_->database().run("SELECT COUNT(*) FROM tokens", std::initializer_list<account::SqlValue>{});
    EXPECT_TRUE(rows);
    return rows ? std::stoi(*(*rows)[0][0]) - 2 : -1;
  };
  std::string token = first;
  std::string second;
  for (int i = 0; i < 50; ++i) {
    ApiResponse r = refresh(token);
    ASSERT_EQ(status_of(r), 200) << i << r.dump();
    token = json_string(r, "refresh");
    if (i == 0) second = token;
  }
  EXPECT_EQ(chain_rows(), 3);
  // The token replaced last, within its grace, buys an access token; the chain keeps
  // one of those, the newest.
  const std::string newest = json_string(refresh(token), "refresh");
  std::string bought;
  for (int i = 0; i < 5; ++i) {
    ApiResponse r = refresh(token);
    ASSERT_EQ(status_of(r), 200) << i << r.dump();
    EXPECT_TRUE(json_string(r, "refresh").empty());
    if (!bought.empty()) {
      EXPECT_EQ(status_of(call("GET", "/api/v1/me/gameplay", std::nullopt, bought)), 401);
    }
    bought = json_string(r, "access");
    EXPECT_EQ(status_of(call("GET", "/api/v1/me/gameplay", std::nullopt, bought)), 200);
  }
  EXPECT_EQ(chain_rows(), 4);
  // A token replaced fifty rotations ago has no row left, and still ends its chain.
  EXPECT_EQ(status_of(refresh(second)), 401);
  EXPECT_EQ(status_of(refresh(newest)), 401);
  EXPECT_EQ(status_of(call("GET", "/api/v1/me/gameplay", std::nullopt, bought)), 401);
  EXPECT_EQ(chain_rows(), 0);
  // The account's other session is another chain and goes on.
  EXPECT_EQ(status_of(refresh(other_chain)), 200);
}

TEST_P(AccountServiceContract, SignInsBeyondTheAccountsBoundEndItsLeastRecentlyRefreshedSessions) {
  account::AccountRules rules = test_rules();
  rules.chains_per_account = 3;
  start(rules);
  std::vector<std::string> sessions = {json_string(register_account("Wanderer"), "refresh")};
  for (int i = 0; i < 2; ++i) {
    service_->advance(1);
    sessions.push_back(json_string(login("Wanderer"), "refresh"));
  }
  // The first session, refreshed since, outlives the second and third.
  service_->advance(1);
  ApiResponse kept = refresh(sessions[0]);
  ASSERT_EQ(status_of(kept), 200) << kept.dump();
  sessions[0] = json_string(kept, "refresh");
  for (int i = 0; i < 2; ++i) {
    service_->advance(1);
    sessions.push_back(json_string(login("Wanderer"), "refresh"));
  }
  const int expected[] = {200, 401, 401, 200, 200};
  for (size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(status_of(refresh(sessions[i])), expected[i]);
  }
}

TEST_P(AccountServiceContract, SignInsWithinOneSecondNeverAnswerWithASessionTheyEnded) {
  // The clock stands still: parallel launchers, or a script, sign in many times within
  // one second, and the order of the account's sessions must still be the order they
  // turned in.
  account::AccountRules rules = test_rules();
  rules.chains_per_account = 3;
  start(rules);
  ASSERT_EQ(status_of(register_account("Crowded")), 200);
  std::vector<std::string> sessions;
  for (int i = 0; i < 20; ++i) {
    ApiResponse in = login("Crowded");
    ASSERT_EQ(status_of(in), 200) << i;
    EXPECT_EQ(status_of(call("GET", "/api/v1/me/gameplay", std::nullopt, json_string(in, "access"))), 200) << i;
    sessions.push_back(json_string(in, "refresh"));
  }
  // A refresh is a turn too: the oldest kept session, refreshed, outlives the two
  // sign-ins after it.
  ApiResponse kept = refresh(sessions[17]);
  ASSERT_EQ(status_of(kept), 200) << kept.dump();
  sessions[17] = json_string(kept, "refresh");
  for (int i = 0; i < 2; ++i) sessions.push_back(json_string(login("Crowded"), "refresh"));
  for (size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(i);
    const bool alive = i == 17 || i >= 20;
    EXPECT_EQ(status_of(refresh(sessions[i])), alive ? 200 : 401);
  }
}

TEST_P(AccountServiceContract, RacingRefreshesOfOneChainKeepItsRowsAndTurnItOnce) {
  const std::string first = json_string(register_account("Racer"), "refresh");
  std::string token = first;
  auto rows_of_account = [&] {
    auto rows = service_->database().run("SELECT COUNT(*) FROM tokens WHERE name_key = 'racer'",
                                         std::initializer_list<account::SqlValue>{});
    EXPECT_TRUE(rows);
    return rows ? std::stoi(*(*rows)[0][0]) : -1;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::vector<JsonObject> bodies(4, JsonObject{{"refresh", token}});
    std::string next;
    int turned = 0;
    for (const ApiResponse& a : caller_->call_together("POST", "/api/v1/auth/refresh", bodies)) {
      ASSERT_EQ(status_of(a), 200) << a.dump();
      if (!json_string(a, "refresh").empty()) {
        ++turned;
        next = json_string(a, "refresh");
      }
    }
    EXPECT_EQ(turned, 1);
    // The new pair, the token just replaced and one grace token.
    EXPECT_EQ(rows_of_account(), 4);
    token = next;
  }
}

TEST_P(AccountServiceContract, GraceTokensRacingTheMoveOfAnOldTokenEndWithItsChain) {
  ASSERT_EQ(status_of(register_account("Mover")), 200);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const std::string old_token = "an-old-refresh-token-" + std::to_string(round);
    ASSERT_TRUE(service_->database().run(
        "INSERT INTO tokens (token_hash, kind, name_key, family, expires_at) VALUES ($1, 'refresh', 'mover', $2, "
        "9000000000)",
        {account::SqlValue(account::token_hash(old_token)), account::SqlValue("an-old-chain-" + std::to_string(round))}));
    const std::vector<JsonObject> bodies(3, JsonObject{{"refresh", old_token}});
    std::vector<std::string> bought;
    for (const ApiResponse& a : caller_->call_together("POST", "/api/v1/auth/refresh", bodies)) {
      ASSERT_EQ(status_of(a), 200) << a.dump();
      bought.push_back(json_string(a, "access"));
    }
    // Used again after its grace, the old token ends its new chain, and every access
    // token bought with it goes too.
    service_->advance(test_rules().rotation_grace_seconds + 1);
    EXPECT_EQ(status_of(refresh(old_token)), 401);
    for (const std::string& access : bought) {
      EXPECT_EQ(status_of(call("GET", "/api/v1/me/gameplay", std::nullopt, access)), 401);
    }
  }
}

TEST_P(AccountServiceContract, SigningOutEndsTheSessionOnTheService) {
  ApiResponse created = register_account("Leaver");
  const std::string other = json_string(login("Leaver"), "refresh");
  const std::string first = json_string(created, "refresh");
  ApiResponse turned = refresh(first);
  const std::string live = json_string(turned, "refresh");
  ASSERT_FALSE(live.empty());
  ApiResponse out = call("POST", "/api/v1/auth/logout", JsonObject{{"refresh", live}});
  EXPECT_EQ(status_of(out), 200) << out.dump();
  EXPECT_EQ(status_of(refresh(live)), 401);
  EXPECT_EQ(status_of(call("GET", "/api/v1/me/gameplay", std::nullopt, json_string(turned, "access"))), 401);
  // The account's other session is another chain and goes on.
  ApiResponse still = refresh(other);
  EXPECT_EQ(status_of(still), 200) << still.dump();
  // A token replaced since still names its chain and ends it.
  ApiResponse replaced = call("POST", "/api/v1/auth/logout", JsonObject{{"refresh", other}});
  EXPECT_EQ(status_of(replaced), 200);
  EXPECT_EQ(status_of(refresh(json_string(still, "refresh"))), 401);
  // Tokens never issued, or gone, are answered as a known one is.
  for (const std::string& unknown : {std::string("made-up"), live, std::string(300, 'x')}) {
    ApiResponse r = call("POST", "/api/v1/auth/logout", JsonObject{{"refresh", unknown}});
    EXPECT_EQ(status_of(r), 200);
    EXPECT_EQ(r.dump(), out.dump());
  }
  EXPECT_EQ(status_of(call("POST", "/api/v1/auth/logout", JsonObject::object())), 400);
}

TEST_P(AccountServiceContract, OnlyTheTokenReplacedLastHasAGrace) {
  // A -> B -> C at once: B raced with its rotation and is served; A is older and ends
  // the chain even inside the grace, whether the chain was made in today's shape or
  // began as a token from before tokens named their chain.
  for (const bool from_before : {false, true}) {
    SCOPED_TRACE(from_before ? "a chain that began as a token of the earlier shape" : "a chain of today's shape");
    const std::string name = from_before ? "Elderly" : "Graced";
    std::string a = json_string(register_account(name), "refresh");
    if (from_before) {
      a = "an-old-refresh-token";
      ASSERT_TRUE(service_->database().run(
          "INSERT INTO tokens (token_hash, kind, name_key, family, expires_at) VALUES ($1, 'refresh', 'elderly', "
          "'an-old-chain', 9000000000)",
          {account::SqlValue(account::token_hash(a))}));
    }
    const std::string b = json_string(refresh(a), "refresh");
    const std::string c = json_string(refresh(b), "refresh");
    ASSERT_FALSE(c.empty());
    ApiResponse raced = refresh(b);
    ASSERT_EQ(status_of(raced), 200) << raced.dump();
    EXPECT_TRUE(json_string(raced, "refresh").empty());
    ApiResponse older = refresh(a);
    EXPECT_EQ(status_of(older), 401);
    EXPECT_EQ(failure_text(older), "Your session is no longer valid. Sign in again.");
    EXPECT_TRUE(json_string(older, "access").empty());
    EXPECT_EQ(status_of(refresh(c)), 401) << "the chain holding a token used again ends";
    EXPECT_EQ(status_of(call("GET", "/api/v1/me/gameplay", std::nullopt, json_string(raced, "access"))), 401);
  }
}

TEST_P(AccountServiceContract, TokensAnOldTokenReplacedStillEndItsNewChain) {
  // A chain of the earlier shape: its live token and one it replaced, both opaque
  // texts that name no chain. Once the live token has moved into a new chain, the one
  // it replaced is two turns back or more: used again it ends the chain, much later or
  // at once, even when it was replaced a moment before the move.
  struct Case {
    const char* name;
    bool replaced_just_before;
    int turns_after_the_move;
    bool past_the_grace;
  };
  // The service's clock stands at the test's start until the second case moves it.
  const Case cases[] = {
      {"replaced a moment before the move, used again at once", true, 0, false},
      {"replaced long ago, used again after two turns", false, 1, true},
  };
  int account = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "Keeper" + std::to_string(account++);
    ASSERT_EQ(status_of(register_account(name)), 200);
    const std::string old_token = "an-old-refresh-token-" + name;
    const std::string older_token = "an-older-refresh-token-" + name;
    const int64_t replaced_at = c.replaced_just_before ? static_cast<int64_t>(std::time(nullptr)) : 1;
    const account::SqlValue key = account::name_key(name);
    ASSERT_TRUE(service_->database().run(
        "INSERT INTO tokens (token_hash, kind, name_key, family, expires_at) VALUES ($1, 'refresh', $2, $3, "
        "9000000000)",
        {account::SqlValue(account::token_hash(old_token)), key, account::SqlValue("an-old-chain-" + name)}));
    ASSERT_TRUE(service_->database().run(
        "INSERT INTO tokens (token_hash, kind, name_key, family, expires_at, replaced_at) VALUES ($1, 'refresh', "
        "$2, $3, 9000000000, $4)",
        {account::SqlValue(account::token_hash(older_token)), key, account::SqlValue("an-old-chain-" + name),
         account::SqlValue(replaced_at)}));
    // The chain turns on in the new shape, and still knows the tokens of the old one.
    std::string live = json_string(refresh(old_token), "refresh");
    for (int i = 0; i < c.turns_after_the_move; ++i) live = json_string(refresh(live), "refresh");
    ASSERT_FALSE(live.empty());
    if (c.past_the_grace) service_->advance(test_rules().rotation_grace_seconds + 1);
    ApiResponse older = refresh(older_token);
    EXPECT_EQ(status_of(older), 401) << older.dump();
    EXPECT_EQ(status_of(refresh(live)), 401) << "the chain holding a token used again ends";
  }
}

TEST_P(AccountServiceContract, ATokenFromBeforeChainsWereNamedStillTurnsAndIsWatched) {
  ASSERT_EQ(status_of(register_account("Elder")), 200);
  // A refresh token of the earlier shape: one opaque text, its chain kept beside it.
  const std::string old_token = "an-old-refresh-token";
  ASSERT_TRUE(service_->database().run(
      "INSERT INTO tokens (token_hash, kind, name_key, family, expires_at) VALUES ($1, 'refresh', 'elder', "
      "'an-old-chain', 9000000000)",
      {account::SqlValue(account::token_hash(old_token))}));
  ApiResponse turned = refresh(old_token);
  ASSERT_EQ(status_of(turned), 200) << turned.dump();
  const std::string next = json_string(turned, "refresh");
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(json_string(turned, "username"), "Elder");
  // Used again after its grace, it ends the chain it now belongs to.
  service_->advance(test_rules().rotation_grace_seconds + 1);
  EXPECT_EQ(status_of(refresh(old_token)), 401);
  EXPECT_EQ(status_of(refresh(next)), 401);
}

TEST_P(AccountServiceContract, ATokenReplacedRotationsAgoStillEndsItsChainWhenUsedAgain) {
  const std::string first = json_string(register_account("Twice"), "refresh");
  const std::string second = json_string(refresh(first), "refresh");
  const std::string third = json_string(refresh(second), "refresh");
  ASSERT_FALSE(third.empty());
  service_->advance(test_rules().rotation_grace_seconds + 1);
  EXPECT_EQ(status_of(refresh(first)), 401);
  EXPECT_EQ(status_of(refresh(third)), 401) << "the chain holding a leaked token ends";
}

// Clients that connect and send nothing, or stop inside their TLS handshake, hold no
// part of the service that a new client needs: it is answered at once (the benchmark
// measures how soon; the bound here leaves room for a loaded sanitizer run, where the
// old server answered no one at all).
TEST(AccountServiceConnections, NewClientsAreAnsweredWhileOthersHoldConnections) {
  AccountService service(Backend::sqlite);
  const int port = service.port();
  HeldConnections held;
  held.idle(port, 32);
  held.slow_handshakes(port, 8);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(answered_within(port, service.ca().ca_file, "/api/v1/friends", 401, std::chrono::seconds(3))) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, AccountServiceContract, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

}  // namespace
}  // namespace tavorin::testing
