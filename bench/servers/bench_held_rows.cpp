// The account service as it ships (`tavorin-account`, from this build's bin folder) on
// a PostgreSQL database of a cluster of the benchmark's own, driven over loopback TLS
// from connections made and warmed up beforehand.
//
// One account's row held: another session (an operator's console, a service stalled
// inside a transaction) locks the row of the account "Held" for 30 s. Five changes of
// that account are sent together; once one of them waits for the row, another
// account's read of its gameplay document and a request that needs no database (an
// unknown path) are sent, one after the other. Reported: the time each of those two
// took, and each held change's status and time, from its sending.
//
// Account changes answered per second: PATCHes of the gameplay document from one
// client alone, and from 16 at once (each its own account, on its own connection),
// for 5 s each; the changes answered 200 per second, and any other answers. And the
// time of one request at a time that needs no database (the anchor: TLS and HTTP
// alone), one read of the gameplay document, and one change of it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "postgres_cluster.hpp"
#include "servers/account/account_program.hpp"
#include "servers/account/accounts.hpp"
#include "test-tls/test_ca.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int held_changes = 5;
constexpr auto held_for = std::chrono::seconds(30);
constexpr int crowd = 16;
constexpr auto changes_for = std::chrono::seconds(5);

double ms_since(Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

// One service program on a database of its own, with accounts made by the rules
// directly (the cheapest hash: the figures are the store's, not the password's).
struct Rig {
  std::string folder;
  tools::TestCertificates certs;
  std::string connection;
  std::unique_ptr<account::Database> db;
  std::unique_ptr<account::Accounts> accounts;
  std::unique_ptr<testing::AccountProgram> service;

  Rig() {
    std::string why_not;
    testing::PostgresCluster* cluster = testing::PostgresCluster::get(why_not);
    if (!cluster) throw std::runtime_error("PostgreSQL: " + why_not);
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    certs = *tools::make_test_certificates(folder, "DNS:localhost,IP:127.0.0.1");
    connection = cluster->new_database();
    db = std::move(*account::open_postgres(connection));
    if (!account::init_secrets() || !account::create_schema(*db)) std::abort();
    account::AccountRules rules;
    rules.cost = account::minimum_cost();
    rules.registrations_per_address = 1 << 30;
    accounts = std::make_unique<account::Accounts>(*db, rules, [] { return static_cast<int64_t>(std::time(nullptr)); });
    service = std::make_unique<testing::AccountProgram>(
        testing::account_program_path(), testing::AccountProgram::Certificate{certs.certificate_file, certs.key_file},
        testing::unused_port(), folder + "/unused.db", connection);
    if (!service->listening()) std::abort();
  }
  ~Rig() {
    service.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // A new account's access token.
  std::string signed_up(const std::string& name) {
    const account::Reply made = accounts->register_account({{"username", name}, {"password", "correct horse"}}, "10.0.0.1");
    if (made.status != 200) std::abort();
    return made.body["access"].get<std::string>();
  }

  // A kept-alive connection to the service, its handshake made and a request answered.
  std::unique_ptr<httplib::SSLClient> client() const {
    auto http = std::make_unique<httplib::SSLClient>("127.0.0.1", service->port());
    http->set_ca_cert_path(certs.ca_file.c_str());
    http->enable_server_certificate_verification(true);
    http->set_keep_alive(true);
    http->set_tcp_nodelay(true);
    http->set_read_timeout(60, 0);
    (void)http->Get("/api/v1/warming-up");
    return http;
  }
};

// A request's status (0: none came) and time in milliseconds.
struct Timed {
  int status = 0;
  double ms = 0;
};

Timed patch(httplib::SSLClient& http, const std::string& access, int bots) {
  const auto began = Clock::now();
  auto answer = http.Patch("/api/v1/me/gameplay", {{"Authorization", "Bearer " + access}},
                           json{{"bot_count", bots}}.dump(), "application/json");
  return {answer ? answer->status : 0, ms_since(began)};
}

Timed get(httplib::SSLClient& http, const std::string& path, const std::string& access = {}) {
  const auto began = Clock::now();
  httplib::Headers headers;
  if (!access.empty()) headers.emplace("Authorization", "Bearer " + access);
  auto answer = http.Get(path.c_str(), headers);
  return {answer ? answer->status : 0, ms_since(began)};
}

// The rig, or none when it cannot run here (the benchmark is then skipped).
std::unique_ptr<Rig> rig_for(benchmark::State& state) {
  try {
    return std::make_unique<Rig>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

void BM_OneAccountsRowHeld(benchmark::State& state) {
  std::unique_ptr<Rig> rig = rig_for(state);
  if (!rig) return;
  const std::string held_access = rig->signed_up("Held");
  const std::string free_access = rig->signed_up("Free");
  std::vector<std::unique_ptr<httplib::SSLClient>> clients;
  for (int i = 0; i < held_changes + 2; ++i) clients.push_back(rig->client());
  testing::PeerSession holder(rig->connection);
  for (auto _ : state) {
    if (!holder.run("BEGIN").empty() ||
        !holder.run("SELECT 1 FROM accounts WHERE name_key = $1 FOR UPDATE", {"held"}).empty()) {
      return state.SkipWithError("the row could not be held");
    }
    const auto held_at = Clock::now();
    std::vector<Timed> held(held_changes);
    std::vector<std::thread> threads;
    for (int i = 0; i < held_changes; ++i) {
      threads.emplace_back([&, i] { held[i] = patch(*clients[i], held_access, 10 + i); });
    }
    (void)holder.await_waiting_on_locks(1, std::chrono::seconds(10));
    const Timed other = get(*clients[held_changes], "/api/v1/me/gameplay", free_access);
    const Timed nothing_stored = get(*clients[held_changes + 1], "/api/v1/nope");
    std::this_thread::sleep_until(held_at + held_for);
    (void)holder.run("ROLLBACK");
    for (auto& thread : threads) thread.join();
    state.counters["other_account_ms"] = other.ms;
    state.counters["other_account_status"] = other.status;
    state.counters["no_database_ms"] = nothing_stored.ms;
    state.counters["no_database_status"] = nothing_stored.status;
    for (int i = 0; i < held_changes; ++i) {
      state.counters["held" + std::to_string(i) + "_status"] = held[i].status;
      state.counters["held" + std::to_string(i) + "_ms"] = held[i].ms;
    }
  }
}
BENCHMARK(BM_OneAccountsRowHeld)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AccountChanges(benchmark::State& state) {
  std::unique_ptr<Rig> rig = rig_for(state);
  if (!rig) return;
  const int clients = static_cast<int>(state.range(0));
  std::vector<std::string> access;
  std::vector<std::unique_ptr<httplib::SSLClient>> connections;
  for (int i = 0; i < clients; ++i) {
    access.push_back(rig->signed_up("Changer" + std::to_string(i)));
    connections.push_back(rig->client());
  }
  std::atomic<long> answered{0};
  std::atomic<long> other{0};
  double seconds = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        for (int n = 0; Clock::now() - began < changes_for; ++n) {
          const Timed changed = patch(*connections[i], access[i], 1 + n % 99);
          ++(changed.status == 200 ? answered : other);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    seconds = std::chrono::duration<double>(Clock::now() - began).count();
  }
  state.counters["changes_per_s"] = static_cast<double>(answered) / seconds;
  state.counters["other_answers"] = static_cast<double>(other);
}
BENCHMARK(BM_AccountChanges)->Arg(1)->Arg(crowd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One request at a time on one kept-alive connection, by what it asks of the store.
enum class Asks { nothing, read, change };

void one_at_a_time(benchmark::State& state, Asks asks) {
  std::unique_ptr<Rig> rig = rig_for(state);
  if (!rig) return;
  const std::string access = rig->signed_up("Alone");
  auto http = rig->client();
  int n = 0;
  for (auto _ : state) {
    const Timed answered = asks == Asks::nothing ? get(*http, "/api/v1/nope")
                           : asks == Asks::read  ? get(*http, "/api/v1/me/gameplay", access)
                                                 : patch(*http, access, 1 + n++ % 99);
    if (answered.status != (asks == Asks::nothing ? 404 : 200)) std::abort();
  }
}

void BM_OneRequestWithoutDatabase(benchmark::State& state) { one_at_a_time(state, Asks::nothing); }
BENCHMARK(BM_OneRequestWithoutDatabase)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_OneRead(benchmark::State& state) { one_at_a_time(state, Asks::read); }
BENCHMARK(BM_OneRead)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_OneChange(benchmark::State& state) { one_at_a_time(state, Asks::change); }
BENCHMARK(BM_OneChange)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
