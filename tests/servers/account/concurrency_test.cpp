// Changes released together through the service's HTTPS interface: one service on
// SQLite, one on PostgreSQL, and two service programs sharing one PostgreSQL
// database. Each request goes on a connection of its own, made before any leaves, and
// they are released together, over many trials: every change is kept or refused as a
// whole, a sign-out is never lost to a refresh, and nothing is answered 500. And
// rows held by another session: they hold up only their own account's requests, each
// within one bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <optional>
#include <tuple>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "account_program.hpp"
#include "account_service_fixture.hpp"
#include "held_connections.hpp"
#include "servers/account/gameplay.hpp"
#include "servers/account/names.hpp"

namespace tavorin::testing {
namespace {

using nlohmann::json;

// Where the requests of a race go.
enum class Sharing { sqlite, postgres, two_programs };

const char* sharing_name(Sharing s) {
  switch (s) {
    case Sharing::sqlite: return "sqlite";
    case Sharing::postgres: return "postgres";
    case Sharing::two_programs: return "two_programs_on_postgres";
  }
  return "";
}

// An address no earlier call of the rules came from, so the allowances per address
// never decide what the test's own calls are answered.
std::string fresh_client() {
  static std::atomic<int> made{0};
  const int n = made++;
  return "10." + std::to_string(n / 62500 % 250) + "." + std::to_string(n / 250 % 250) + "." + std::to_string(n % 250);
}

// One request of a race.
struct Raced {
  int service = 0;  // which of the services it goes to
  std::string method;
  std::string path;
  json body = nullptr;  // none when null
  std::string bearer;
  std::chrono::microseconds delay{0};  // how long after the release it leaves
};

struct Answer {
  int status = 0;  // 0: no answer came
  json body = json::object();
  std::string text(const char* key) const {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
  }
};

httplib::Request http_request(const Raced& r) {
  httplib::Request request;
  request.method = r.method;
  request.path = r.path;
  if (!r.bearer.empty()) request.headers.emplace("Authorization", "Bearer " + r.bearer);
  if (!r.body.is_null()) {
    request.body = r.body.dump();
    request.headers.emplace("Content-Type", "application/json");
  }
  return request;
}

// A kept-alive connection from the loopback address `source` to the service on `port`,
// its TLS handshake made and a request answered that touches no storage, so what it
// sends next meets the service's work alone.
std::unique_ptr<httplib::SSLClient> warmed_up(int port, const std::string& ca_file, const std::string& source) {
  auto http = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  http->set_interface(source);
  http->set_ca_cert_path(ca_file.c_str());
  http->enable_server_certificate_verification(true);
  http->set_keep_alive(true);
  http->set_tcp_nodelay(true);
  http->set_connection_timeout(10, 0);
  http->set_read_timeout(30, 0);
  http->set_write_timeout(10, 0);
  (void)http->Get("/api/v1/warming-up");
  return http;
}

// The services of one sharing: the ports the requests go to (two programs, or one
// service twice), and a connection and rules of the test's own on the same store, to
// set accounts and sessions up without a request and to read what was stored.
class SharedStore {
 public:
  explicit SharedStore(Sharing sharing) {
    if (sharing != Sharing::two_programs) {
      service_ = std::make_unique<AccountService>(sharing == Sharing::sqlite ? Backend::sqlite : Backend::postgres);
      if (service_->skipped()) {
        skip_reason_ = service_->skip_reason();
        return;
      }
      const int port = service_->port();
      ports_ = {port, port};
      return;
    }
    if (!std::filesystem::exists(account_program_path())) {
      skip_reason_ = account_program_path().string() + " is not built";
      return;
    }
    PostgresCluster* cluster = PostgresCluster::get(skip_reason_);
    if (!cluster) return;
    EXPECT_TRUE(account::init_secrets());
    const std::string connection = cluster->new_database();
    auto db = account::open_postgres(connection);
    if (!db) {
      ADD_FAILURE() << db.error();
      return;
    }
    db_ = std::move(*db);
    // Made here, before the programs start: starting together on a new database is a
    // test of its own.
    EXPECT_TRUE(account::create_schema(*db_));
    accounts_ = std::make_unique<account::Accounts>(*db_, test_rules(),
                                                    [] { return static_cast<int64_t>(std::time(nullptr)); });
    for (int i = 0; i < 2; ++i) {
      const std::string unused = folder_.file("unused" + std::to_string(i) + ".db");
      const AccountProgram::Certificate tls{ca_.certificate_file, ca_.key_file};
      const int port = closed_port(ca_);
      programs_.push_back(std::make_unique<AccountProgram>(account_program_path(), tls, port, unused, connection));
    }
    for (auto& program : programs_) {
      EXPECT_TRUE(program->listening()) << "a service program did not start";
      ports_.push_back(program->port());
    }
  }

  bool skipped() const { return !skip_reason_.empty(); }
  // How many clients (loopback addresses) a test may spread its races over.
  static constexpr int clients = 16;
  const std::string& skip_reason() const { return skip_reason_; }
  account::Database& database() { return service_ ? service_->database() : *db_; }
  // The service's rules over the same store, called without a request.
  account::Accounts& accounts() { return service_ ? service_->accounts() : *accounts_; }

  // Sends each request on a connection of its own from the loopback address numbered
  // `client`: every connection has made its TLS handshake and had a request answered
  // that touches no storage before the requests are released together. Connections
  // are kept for the next race. The answers in request order.
  std::vector<Answer> race(const std::vector<Raced>& requests, int client = 0) {
    ignore_broken_pipes();
    std::vector<httplib::SSLClient*> connections;
    for (size_t i = 0; i < requests.size(); ++i) {
      connections.push_back(&connection(client, static_cast<int>(i), requests[i].service));
    }
    std::vector<Answer> answers(requests.size());
    std::latch ready(static_cast<std::ptrdiff_t>(requests.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < requests.size(); ++i) {
      threads.emplace_back([&, i] {
        const Raced& r = requests[i];
        const httplib::Request request = http_request(r);
        ready.arrive_and_wait();
        if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
        auto answered = connections[i]->send(request);
        if (answered) {
          answers[i].status = answered->status;
          json body = json::parse(answered->body, nullptr, false);
          answers[i].body = body.is_object() ? std::move(body) : json::object();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return answers;
  }

  // One request alone.
  Answer ask(const Raced& request, int client = 0) { return race({request}, client).front(); }

  // A new account and one session of it, made by the rules directly.
  json signed_up(const std::string& name) {
    account::Reply made =
        accounts().register_account({{"username", name}, {"password", "correct horse"}}, fresh_client());
    EXPECT_EQ(made.status, 200) << made.body.dump();
    return made.body;
  }
  json signed_in(const std::string& name) {
    account::Reply made = accounts().login({{"username", name}, {"password", "correct horse"}}, fresh_client());
    EXPECT_EQ(made.status, 200) << made.body.dump();
    return made.body;
  }
  json refreshed(const std::string& refresh_token) {
    account::Reply made = accounts().refresh({{"refresh", refresh_token}}, fresh_client());
    EXPECT_EQ(made.status, 200) << made.body.dump();
    return made.body;
  }
  // Whether a session's tokens still work, asked of the rules directly.
  bool opens(const std::string& access) {
    return std::holds_alternative<std::string>(accounts().authenticate("Bearer " + access));
  }
  bool refreshes(const std::string& refresh_token) {
    return accounts().refresh({{"refresh", refresh_token}}, fresh_client()).status != 401;
  }

 private:
  // The kept connection of `client`'s request `slot` to `service`, made and warmed up
  // on first use, and made again when it has been still for a while: the service
  // closes a connection idle for a few seconds, and one closed as a request leaves it
  // would answer nothing.
  httplib::SSLClient& connection(int client, int slot, int service) {
    Kept& kept = connections_[std::tuple{client, slot, service}];
    const auto now = std::chrono::steady_clock::now();
    if (!kept.http || now - kept.used > std::chrono::seconds(2)) {
      kept.http = warmed_up(ports_.at(static_cast<size_t>(service)), service_ ? service_->ca().ca_file : ca_.ca_file,
                            "127.41.0." + std::to_string(client % clients + 1));
    }
    kept.used = std::chrono::steady_clock::now();
    return *kept.http;
  }

  struct Kept {
    std::unique_ptr<httplib::SSLClient> http;
    std::chrono::steady_clock::time_point used;
  };

  TestCa ca_;
  TempFolder folder_;
  std::string skip_reason_;
  std::unique_ptr<AccountService> service_;
  std::unique_ptr<account::Database> db_;
  std::unique_ptr<account::Accounts> accounts_;
  std::vector<std::unique_ptr<AccountProgram>> programs_;
  std::vector<int> ports_;
  std::map<std::tuple<int, int, int>, Kept> connections_;
};

class ChangesReleasedTogether : public ::testing::TestWithParam<Sharing> {
 protected:
  void SetUp() override {
    store_ = std::make_unique<SharedStore>(GetParam());
    if (store_->skipped()) GTEST_SKIP() << store_->skip_reason();
    ASSERT_FALSE(HasFatalFailure());
  }

  static Raced refresh(int service, const std::string& token) {
    return {service, "POST", "/api/v1/auth/refresh", json{{"refresh", token}}};
  }
  static Raced sign_out(int service, const std::string& token) {
    return {service, "POST", "/api/v1/auth/logout", json{{"refresh", token}}};
  }
  static Raced gameplay(int service, const std::string& access) {
    return {service, "GET", "/api/v1/me/gameplay", nullptr, access};
  }
  static Raced friends(int service, const std::string& access) {
    return {service, "GET", "/api/v1/friends", nullptr, access};
  }
  static Raced befriend(int service, const std::string& access, const std::string& name, const char* action) {
    return {service, "POST", "/api/v1/friends/" + name, json{{"action", action}}, access};
  }

  std::unique_ptr<SharedStore> store_;
};

// A refresh on one service and a sign-out of the same session on the other, released
// together or a little apart: once the sign-out is answered 200, nothing of the
// session works, not even the pair the refresh handed out meanwhile.
TEST_P(ChangesReleasedTogether, ASignOutRacingARefreshEndsTheWholeSession) {
  store_->signed_up("Leaver");
  struct Case {
    const char* name;
    int turns_before;    // refreshes before the race
    int signed_out_back;  // how many turns back the sign-out's token is (0: the one refreshed)
  };
  const Case cases[] = {
      {"the token being refreshed", 0, 0},
      {"the token replaced last", 1, 1},
      {"a token two turns back", 2, 2},
  };
  constexpr int trials = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int alive_after_sign_out = 0;
    int failed = 0;
    for (int trial = 0; trial < trials; ++trial) {
      std::vector<std::string> chain = {store_->signed_in("Leaver")["refresh"].get<std::string>()};
      for (int i = 0; i < c.turns_before; ++i) {
        chain.push_back(store_->refreshed(chain.back())["refresh"].get<std::string>());
      }
      const std::string live = chain.back();
      const std::string leaving = chain[chain.size() - 1 - static_cast<size_t>(c.signed_out_back)];
      // The sign-out leaves together with the refresh or up to 4 ms after it.
      Raced out = sign_out(1, leaving);
      out.delay = std::chrono::microseconds(500 * (trial % 9));
      const std::vector<Answer> answers = store_->race({refresh(0, live), out}, trial);
      failed += answers[0].status == 500 || answers[1].status == 500;
      EXPECT_TRUE(answers[0].status == 200 || answers[0].status == 401 || answers[0].status == 500)
          << trial << ": " << answers[0].status << " " << answers[0].body.dump();
      EXPECT_TRUE(answers[1].status == 200 || answers[1].status == 500)
          << trial << ": " << answers[1].status << " " << answers[1].body.dump();
      if (answers[1].status != 200) continue;
      // Whatever came first, nothing of the session works. The refresh's new pair is
      // tried first: a token used again ends what is left of its session.
      bool alive = false;
      if (answers[0].status == 200) {
        alive = store_->opens(answers[0].text("access"));
        if (!answers[0].text("refresh").empty()) alive = store_->refreshes(answers[0].text("refresh")) || alive;
      }
      alive = store_->refreshes(live) || alive;
      alive_after_sign_out += alive;
    }
    EXPECT_EQ(alive_after_sign_out, 0) << "sessions alive after a sign-out answered 200, of " << trials;
    EXPECT_EQ(failed, 0) << "races answered 500, of " << trials;
  }
}

// Two changes of one account's gameplay document at once: each is kept, whichever
// lands first.
TEST_P(ChangesReleasedTogether, GameplayChangesReleasedTogetherAreAllKept) {
  const std::string access = store_->signed_up("Tinkerer")["access"].get<std::string>();
  constexpr int trials = 40;
  int lost = 0;
  int failed = 0;
  for (int trial = 0; trial < trials; ++trial) {
    // Values that differ from the trial before, so a change lost shows.
    const int bots = 10 + trial;
    const bool winterfest = trial % 2 == 0;
    const int vbucks = 1000 + trial;
    json whole = account::default_gameplay();
    whole["custom_vbucks"] = vbucks;
    std::vector<Answer> answers;
    bool kept = false;
    if (trial % 2 == 0) {
      // Two patches of different keys: both stay.
      answers = store_->race({{0, "PATCH", "/api/v1/me/gameplay", json{{"bot_count", bots}}, access},
                              {1, "PATCH", "/api/v1/me/gameplay", json{{"winterfest", winterfest}}, access}});
      const Answer after = store_->ask(gameplay(0, access));
      kept = after.body.value("bot_count", 0) == bots && after.body.value("winterfest", !winterfest) == winterfest;
    } else {
      // The whole document and a patch: the document stays, with or without the patch
      // over it.
      answers = store_->race({{0, "PUT", "/api/v1/me/gameplay", whole, access},
                              {1, "PATCH", "/api/v1/me/gameplay", json{{"bot_count", bots}}, access}});
      const Answer after = store_->ask(gameplay(0, access));
      const int stored_bots = after.body.value("bot_count", 0);
      kept = after.body.value("custom_vbucks", 0) == vbucks && (stored_bots == bots || stored_bots == 24);
    }
    for (const Answer& a : answers) {
      failed += a.status == 500;
      EXPECT_TRUE(a.status == 200 || a.status == 500) << trial << ": " << a.status << " " << a.body.dump();
    }
    lost += !kept;
  }
  EXPECT_EQ(lost, 0) << "trials that lost a change, of " << trials;
  EXPECT_EQ(failed, 0) << "answers of 500";
}

// Two new players who ask each other at the same moment are friends: one request and
// its reverse always end accepted, as one friendship.
TEST_P(ChangesReleasedTogether, PlayersWhoAskEachOtherAtOnceAreFriends) {
  constexpr int trials = 30;
  int wrong = 0;
  int failed = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string first = "Mutual" + std::to_string(trial) + "a";
    const std::string second = "Mutual" + std::to_string(trial) + "b";
    const std::string first_access = store_->signed_up(first)["access"].get<std::string>();
    const std::string second_access = store_->signed_up(second)["access"].get<std::string>();
    const std::vector<Answer> answers = store_->race(
        {befriend(0, first_access, second, "request"), befriend(1, second_access, first, "request")});
    for (const Answer& a : answers) {
      failed += a.status == 500;
      EXPECT_TRUE(a.status == 200 || a.status == 500) << trial << ": " << a.status << " " << a.body.dump();
    }
    for (const auto& [access, other] : {std::pair{first_access, second}, std::pair{second_access, first}}) {
      const Answer listed = store_->ask(friends(0, access));
      const json expected = json::array({{{"username", other}, {"display_name", other}, {"status", "accepted"},
                                           {"online", false}}});
      wrong += listed.body.value("friends", json()) != expected;
    }
  }
  EXPECT_EQ(wrong, 0) << "friends lists that are not one accepted friendship, of " << 2 * trials;
  EXPECT_EQ(failed, 0) << "answers of 500";
}

// A friendship changed from both sides at once ends as one of the two orders would
// leave it, and the answers say which came first.
TEST_P(ChangesReleasedTogether, AFriendshipChangedFromBothSidesAtOnceEndsAsOneOrderWouldLeaveIt) {
  enum class Pair { none, asked, friends };  // asked: the first player asked the second
  struct Step {
    bool by_first;
    const char* action;
  };
  struct Outcome {
    int first_status;
    int second_status;
    Pair after;
  };
  struct Case {
    const char* name;
    Pair before;
    Step first;
    Step second;
    std::vector<Outcome> orders;  // what each order of the two leaves
  };
  const Case cases[] = {
      {"an acceptance and the request's withdrawal", Pair::asked, {false, "accept"}, {true, "remove"},
       {{200, 200, Pair::none}, {404, 200, Pair::none}}},
      {"an acceptance and a decline", Pair::asked, {false, "accept"}, {false, "reject"},
       {{200, 404, Pair::friends}, {404, 200, Pair::none}}},
      {"two removals", Pair::friends, {true, "remove"}, {false, "remove"},
       {{200, 404, Pair::none}, {404, 200, Pair::none}}},
      {"the request again and its acceptance", Pair::asked, {true, "request"}, {false, "accept"},
       {{200, 200, Pair::friends}}},
  };
  constexpr int trials = 8;
  int case_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++case_number;
    for (int trial = 0; trial < trials; ++trial) {
      const std::string tag = std::to_string(case_number) + "x" + std::to_string(trial);
      const std::string first = "Pair" + tag + "a";
      const std::string second = "Pair" + tag + "b";
      const std::string first_access = store_->signed_up(first)["access"].get<std::string>();
      const std::string second_access = store_->signed_up(second)["access"].get<std::string>();
      const std::string first_key = account::name_key(first);
      const std::string second_key = account::name_key(second);
      if (c.before != Pair::none) {
        ASSERT_EQ(store_->accounts().friend_action(first_key, second, {{"action", "request"}}).status, 200);
      }
      if (c.before == Pair::friends) {
        ASSERT_EQ(store_->accounts().friend_action(second_key, first, {{"action", "accept"}}).status, 200);
      }
      auto step = [&](int service, const Step& st) {
        return st.by_first ? befriend(service, first_access, second, st.action)
                           : befriend(service, second_access, first, st.action);
      };
      const std::vector<Answer> answers = store_->race({step(0, c.first), step(1, c.second)}, trial);
      // What is stored, as each player's list shows it; anything else (two entries, one
      // side only) is what no order leaves.
      const json first_list = store_->accounts().friends(first_key).body["friends"];
      const json second_list = store_->accounts().friends(second_key).body["friends"];
      std::optional<Pair> after;
      if (first_list.empty() && second_list.empty()) {
        after = Pair::none;
      } else if (first_list.size() == 1 && second_list.size() == 1) {
        const std::string mine = first_list[0].value("status", "");
        const std::string theirs = second_list[0].value("status", "");
        if (mine == "accepted" && theirs == "accepted") after = Pair::friends;
        if (mine == "outgoing" && theirs == "incoming") after = Pair::asked;
      }
      const bool one_order = std::any_of(c.orders.begin(), c.orders.end(), [&](const Outcome& o) {
        return o.first_status == answers[0].status && o.second_status == answers[1].status && after == o.after;
      });
      EXPECT_TRUE(one_order) << trial << ": answered " << answers[0].status << " and " << answers[1].status
                             << ", lists " << first_list.dump() << " and " << second_list.dump();
    }
  }
}

// One name registered twice at once, on either service: one account, one 200 and
// one 409.
TEST_P(ChangesReleasedTogether, OneNameRegisteredTwiceAtOnceMakesOneAccount) {
  constexpr int trials = 6;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string name = "Twin" + std::to_string(trial);
    const json body = {{"username", name}, {"password", "correct horse"}};
    const std::vector<Answer> answers = store_->race(
        {{0, "POST", "/api/v1/auth/register", body}, {1, "POST", "/api/v1/auth/register", body}}, trial);
    std::vector<int> statuses = {answers[0].status, answers[1].status};
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409})) << trial;
    auto count = store_->database().run("SELECT COUNT(*) FROM accounts WHERE name_key = $1",
                                        {account::SqlValue(account::name_key(name))});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ((*count)[0][0], "1");
  }
}

// Sign-ins at once on both services, past the account's bound of sessions: both are
// answered with a session that works, and the account keeps exactly its bound.
TEST_P(ChangesReleasedTogether, SignInsAtOncePastTheBoundKeepExactlyTheBound) {
  const size_t bound = account::AccountRules{}.chains_per_account;
  constexpr int trials = 4;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string name = "Crowd" + std::to_string(trial);
    store_->signed_up(name);
    for (size_t i = 1; i + 1 < bound; ++i) store_->signed_in(name);
    const json body = {{"username", name}, {"password", "correct horse"}};
    const std::vector<Answer> answers =
        store_->race({{0, "POST", "/api/v1/auth/login", body}, {1, "POST", "/api/v1/auth/login", body}}, trial);
    for (const Answer& a : answers) {
      EXPECT_EQ(a.status, 200) << trial << ": " << a.body.dump();
      EXPECT_TRUE(store_->opens(a.text("access"))) << trial;
    }
    auto live = store_->database().run(
        "SELECT COUNT(*) FROM tokens WHERE name_key = $1 AND kind = 'refresh' AND replaced_at = 0",
        {account::SqlValue(account::name_key(name))});
    ASSERT_TRUE(live) << live.error();
    EXPECT_EQ((*live)[0][0], std::to_string(bound)) << trial;
  }
}

// Wrong passwords for one name released together on both services: the name's
// allowance of failed sign-ins is the database's, not each service's, so together
// they check no more passwords than it allows and refuse the rest.
TEST_P(ChangesReleasedTogether, GuessesAtOneNameOnBothServicesGetNoMoreChecksThanTheLimit) {
  // One service counts its own guesses exactly; its test is with the service's rules.
  if (GetParam() != Sharing::two_programs) GTEST_SKIP() << "the programs' own allowance is the one shared";
  store_->signed_up("Guarded");
  const int limit = account::AccountRules{}.login_failures_per_name;
  const json wrong = {{"username", "Guarded"}, {"password", "wrong horse"}};
  std::vector<Raced> guesses;
  for (int i = 0; i < 2 * limit; ++i) guesses.push_back({i % 2, "POST", "/api/v1/auth/login", wrong});
  int checked = 0;
  int refused = 0;
  for (const Answer& a : store_->race(guesses)) {
    checked += a.status == 401;
    refused += a.status == 429;
  }
  EXPECT_EQ(checked, limit) << "guesses whose password was checked";
  EXPECT_EQ(refused, limit) << "guesses refused as too many";
  // The right password is refused too while the name's allowance is spent, on either
  // service.
  const json right = {{"username", "Guarded"}, {"password", "correct horse"}};
  EXPECT_EQ(store_->ask({0, "POST", "/api/v1/auth/login", right}).status, 429);
  EXPECT_EQ(store_->ask({1, "POST", "/api/v1/auth/login", right}).status, 429);
}

// Presence reported at once from two consoles: both are taken, and friends see one
// of the two.
TEST_P(ChangesReleasedTogether, PresenceReportedAtOnceKeepsOneOfTheTwo) {
  const std::string watcher = store_->signed_up("Watcher")["access"].get<std::string>();
  const std::string roamer = store_->signed_up("Roamer")["access"].get<std::string>();
  ASSERT_EQ(store_->accounts().friend_action("watcher", "Roamer", {{"action", "request"}}).status, 200);
  ASSERT_EQ(store_->accounts().friend_action("roamer", "Watcher", {{"action", "accept"}}).status, 200);
  const std::string statuses[] = {"In the lobby on Xbox", "In a match on Xbox"};
  for (int trial = 0; trial < 8; ++trial) {
    const std::vector<Answer> answers =
        store_->race({{0, "POST", "/api/v1/presence", json{{"status", statuses[0]}}, roamer},
                      {1, "POST", "/api/v1/presence", json{{"status", statuses[1]}}, roamer}},
                     trial);
    EXPECT_EQ(answers[0].status, 200) << answers[0].body.dump();
    EXPECT_EQ(answers[1].status, 200) << answers[1].body.dump();
    const Answer seen = store_->ask(friends(0, watcher));
    const std::string shown = seen.body.value("friends", json::array()).at(0).value("presence", "");
    EXPECT_TRUE(shown == statuses[0] || shown == statuses[1]) << shown;
  }
}

// A request on a connection warmed up before, timed from its sending.
struct Timed {
  int status = 0;  // 0: no answer came
  std::string retry_after_header;  // when the client is told to come back, in seconds
  std::chrono::milliseconds took{0};
};

Timed timed(httplib::SSLClient& http, const Raced& r) {
  const httplib::Request request = http_request(r);
  const auto began = std::chrono::steady_clock::now();
  auto answered = http.send(request);
  Timed t;
  t.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  if (answered) {
    t.status = answered->status;
    t.retry_after_header = answered->get_header_value("Retry-After");
  }
  return t;
}

using std::chrono::milliseconds;

// Answered "at once", with room for a loaded sanitizer run; the services' bound on a
// wait, the other side of it, is twice as long in these tests at least.
constexpr milliseconds at_once{1'000};
// How much later than its bound a busy answer may come on a loaded machine.
constexpr milliseconds late_most{3'000};

std::string access_of(account::Accounts& accounts, const std::string& name) {
  account::Reply made = accounts.register_account({{"username", name}, {"password", "correct horse"}}, fresh_client());
  EXPECT_EQ(made.status, 200) << made.body.dump();
  return made.status == 200 ? made.body["access"].get<std::string>() : std::string();
}

// A busy answer, given when the service's bound on the request's wait passed: the
// client is told to come back in two seconds. (The test sends each request once.)
void expect_busy_at_the_bound(const Timed& answer, milliseconds bound) {
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.retry_after_header, "2");
  EXPECT_GE(answer.took, bound - milliseconds(20));
  EXPECT_LE(answer.took, bound + late_most);
}

// One account's rows held from a session of another (a peer stalled on them, an
// operator's console) hold up that account's requests only. Its changes, sent at once
// (as many as the service has network threads), wait no longer than the service's one
// bound each and are answered 503 with Retry-After; meanwhile a request that needs no
// storage is answered at once, and on PostgreSQL so are another account's read and
// change, and only one of the held account's changes waits on a session of the store.
// SQLite has one writer, so there the whole file is held, and the others wait too. Once
// the rows go, the account is served again.
class HeldStore : public ::testing::TestWithParam<Backend> {};

TEST_P(HeldStore, AHeldAccountHoldsUpOnlyItsOwnRequests) {
  constexpr milliseconds bound{2'000};
  constexpr int held_changes = 4;
  account::ServerOptions options;
  options.store_wait = bound;
  AccountService service(GetParam(), test_rules(), options);
  if (service.skipped()) GTEST_SKIP() << service.skip_reason();
  const std::string held_access = access_of(service.accounts(), "Held");
  const std::string free_access = access_of(service.accounts(), "Free");
  std::vector<std::unique_ptr<httplib::SSLClient>> clients;
  for (int i = 0; i < held_changes + 3; ++i) clients.push_back(warmed_up(service.port(), service.ca().ca_file, "127.0.0.1"));
  const bool postgres = GetParam() == Backend::postgres;
  std::optional<PeerSession> peer;
  std::unique_ptr<account::Database> file;
  if (postgres) {
    peer.emplace(service.store());
    ASSERT_EQ(peer->run("BEGIN"), "");
    ASSERT_EQ(peer->run("SELECT 1 FROM accounts WHERE name_key = 'held' FOR UPDATE"), "");
  } else {
    auto opened = account::open_sqlite(service.store());
    ASSERT_TRUE(opened) << opened.error();
    file = std::move(*opened);
    ASSERT_TRUE(file->run_script("BEGIN IMMEDIATE"));
  }
  std::vector<Timed> held(held_changes);
  std::vector<std::thread> threads;
  for (int i = 0; i < held_changes; ++i) {
    threads.emplace_back([&, i] {
      held[i] = timed(*clients[i], {0, "PATCH", "/api/v1/me/gameplay", json{{"bot_count", 30 + i}}, held_access});
    });
  }
  if (postgres) {
    EXPECT_TRUE(peer->await_waiting_on_locks(1));
  }
  const Timed nothing_stored = timed(*clients[held_changes], {0, "GET", "/api/v1/nope"});
  EXPECT_EQ(nothing_stored.status, 404);
  EXPECT_LE(nothing_stored.took, at_once);
  if (postgres) {
    EXPECT_EQ(peer->waiting_on_locks(), 1) << "sessions of the store waiting for the held row";
    const Timed read = timed(*clients[held_changes + 1], {0, "GET", "/api/v1/me/gameplay", nullptr, free_access});
    EXPECT_EQ(read.status, 200);
    EXPECT_LE(read.took, at_once);
    const Timed changed =
        timed(*clients[held_changes + 2], {0, "PATCH", "/api/v1/me/gameplay", json{{"bot_count", 7}}, free_access});
    EXPECT_EQ(changed.status, 200);
    EXPECT_LE(changed.took, at_once);
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < held_changes; ++i) {
    SCOPED_TRACE("held change " + std::to_string(i));
    expect_busy_at_the_bound(held[i], bound);
  }
  if (postgres) {
    ASSERT_EQ(peer->run("ROLLBACK"), "");
  } else {
    ASSERT_TRUE(file->run_script("ROLLBACK"));
  }
  const Timed served = timed(*clients[0], {0, "PATCH", "/api/v1/me/gameplay", json{{"bot_count", 9}}, held_access});
  EXPECT_EQ(served.status, 200);
}

INSTANTIATE_TEST_SUITE_P(Backends, HeldStore, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

// A request whose statements wait for two rows in turn waits one bound in all: here a
// friend request locks both players' rows, the first held for most of the bound and
// the second for good. It is answered 503 when the bound passes, not a bound after
// the first row went.
TEST(HeldRows, ARequestWaitingForTwoRowsWaitsOneBoundInAll) {
  constexpr milliseconds bound{3'000};
  constexpr milliseconds first_held{2'500};
  account::ServerOptions options;
  options.store_wait = bound;
  AccountService service(Backend::postgres, test_rules(), options);
  if (service.skipped()) GTEST_SKIP() << service.skip_reason();
  const std::string alpha_access = access_of(service.accounts(), "Alpha");
  access_of(service.accounts(), "Zulu");
  auto client = warmed_up(service.port(), service.ca().ca_file, "127.0.0.1");
  // Rows are locked in the order of their keys: Alpha's first.
  PeerSession first(service.store());
  PeerSession second(service.store());
  for (auto [peer, key] : {std::pair{&first, "alpha"}, std::pair{&second, "zulu"}}) {
    ASSERT_EQ(peer->run("BEGIN"), "");
    ASSERT_EQ(peer->run("SELECT 1 FROM accounts WHERE name_key = $1 FOR UPDATE", {key}), "");
  }
  Timed asked;
  std::thread request([&] {
    asked = timed(*client, {0, "POST", "/api/v1/friends/Zulu", json{{"action", "request"}}, alpha_access});
  });
  EXPECT_TRUE(first.await_waiting_on_locks(1));
  std::this_thread::sleep_for(first_held);
  EXPECT_EQ(first.run("ROLLBACK"), "");
  request.join();
  expect_busy_at_the_bound(asked, bound);
  EXPECT_LT(asked.took, first_held + bound - milliseconds(500)) << "the second row was waited for a bound of its own";
  ASSERT_EQ(second.run("ROLLBACK"), "");
}

INSTANTIATE_TEST_SUITE_P(Sharings, ChangesReleasedTogether,
                         ::testing::Values(Sharing::sqlite, Sharing::postgres, Sharing::two_programs),
                         [](const auto& info) { return std::string(sharing_name(info.param)); });

}  // namespace
}  // namespace tavorin::testing
