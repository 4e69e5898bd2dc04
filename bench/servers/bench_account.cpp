// The account service on SQLite over loopback TLS, driven through the launcher's own
// request layer on one kept-alive connection: sign-ins and authed gameplay reads,
// with their requests per second and 99th-percentile latency.
//
// Passwords are hashed at the service's real cost, libsodium's interactive Argon2id
// level (2 passes over 64 MiB). A sign-in is measured against its anchor in the same
// run, one Argon2id verification alone, and reports that verification's share of it;
// the authed read is measured against a round trip the service answers without
// touching storage (an unknown path), so the difference is the token check and the
// document read. Sign-ins with long made-up names report the resident memory they
// leave behind, against the memory before them.
//
// With the limiters' tables full (50,000 addresses and names each, and a flood adding
// new ones all along), an ordinary client's sign-ins report the share answered 200 and
// their p99, against the same sign-ins on a service whose tables are empty; these two
// use the cheapest hash, so that filling the tables takes seconds and the figure is the
// limiters'. 5,000 chained refreshes report the rows left in the token table.
//
// Sign-outs racing refreshes of one session on two service programs sharing one
// PostgreSQL database (`tavorin-account` as it ships, from this build's bin folder, on
// a cluster of the benchmark's own): each race sends a refresh to one program and a
// sign-out of the same token to the other on connections made beforehand, released
// together or the sign-out up to 4 ms later, and reports the sessions still alive
// after the sign-out was answered 200 (the refresh's new pair still opens the account
// or refreshes) and the answers of 500, against the races run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "postgres_cluster.hpp"
#include "servers/account/account_program.hpp"
#include "servers/account/accounts.hpp"
#include "servers/account/server.hpp"
#include "services/account/api.hpp"
#include "services/dispatcher.hpp"
#include "test-tls/test_ca.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

constexpr const char* bench_password = "correct horse battery";

struct Rig {
  std::string folder;
  tools::TestCertificates certs;
  std::unique_ptr<account::Database> db;
  std::unique_ptr<account::Accounts> accounts;
  std::unique_ptr<account::Server> server;
  services::Dispatcher ui;
  std::unique_ptr<services::HttpClient> http;
  services::SessionTokens tokens;
  std::unique_ptr<services::ApiClient> api;
  std::string password_hash;
  std::mutex wake_mutex;
  std::condition_variable woken;

  // The service's own rules, but for the limits: the benchmarks below sign in far more
  // often than a player may.
  static account::AccountRules unlimited() {
    account::AccountRules rules;  // the real hash cost
    rules.login_attempts_per_address = 1 << 30;
    rules.login_failures_per_name = 1 << 30;
    rules.registrations_per_address = 1 << 30;
    rules.refreshes_per_address = 1 << 30;
    return rules;
  }

  explicit Rig(const account::AccountRules& rules = unlimited()) {
    ui.set_wake([this] {
      std::lock_guard lock(wake_mutex);
      woken.notify_one();
    });
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    certs = *tools::make_test_certificates(folder, "DNS:localhost,IP:127.0.0.1");
    if (!account::init_secrets()) std::abort();
    db = std::move(*account::open_sqlite(folder + "/accounts.db"));
    if (!account::create_schema(*db)) std::abort();
    accounts = std::make_unique<account::Accounts>(*db, rules, [] { return static_cast<int64_t>(std::time(nullptr)); });
    server = std::make_unique<account::Server>(*accounts);
    account::ServerOptions options;
    options.certificate_file = certs.certificate_file;
    options.key_file = certs.key_file;
    const int port = *server->start(options);
    services::HttpOptions http_options;
    http_options.extra_ca_file = certs.ca_file;
    http = std::make_unique<services::HttpClient>(
        [this](std::function<void()> work) { ui.post(std::move(work)); }, http_options);
    api = std::make_unique<services::ApiClient>(*http, "https://localhost:" + std::to_string(port), tokens,
                                                [](std::function<void(bool)> done) { done(false); });
    services::ApiResponse created = call("POST", "/api/v1/auth/register",
                                         services::JsonObject{{"username", "Bencher"}, {"password", bench_password}});
    tokens.access_token = services::json_string(created, "access");
    password_hash = *account::hash_password(bench_password, rules.cost);
  }

  ~Rig() {
    http.reset();
    server->stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  services::ApiResponse call(const char* method, const std::string& path, std::optional<services::JsonObject> body) {
    std::optional<services::ApiResponse> answer;
    api->api_request(method, api->base_address() + path, std::move(body), true,
                     [&answer](services::ApiResponse r) { answer = std::move(r); });
    // Sleeps until the client posts, so the waiting thread takes no core from the
    // service it measures.
    while (!answer) {
      std::unique_lock lock(wake_mutex);
      woken.wait(lock, [this] { return ui.pending() > 0; });
      lock.unlock();
      ui.run_pending();
    }
    return *answer;
  }
};

Rig& rig() {
  static Rig instance;
  return instance;
}

// Signs the bench player in afresh, for benchmarks that run after many sign-ins (which
// end the account's oldest sessions): its access token becomes the bearer; its refresh
// token is answered.
std::string fresh_session(Rig& r) {
  services::ApiResponse in = r.call("POST", "/api/v1/auth/login",
                                    services::JsonObject{{"username", "Bencher"}, {"password", bench_password}});
  if (services::status_of(in) != 200) std::abort();
  r.tokens.access_token = services::json_string(in, "access");
  return services::json_string(in, "refresh");
}

// Runs one request per iteration and reports requests per second and the p99.
template <class Request>
void measure_requests(benchmark::State& state, Request request) {
  std::vector<double> latencies_ms;
  latencies_ms.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    services::ApiResponse answer = request();
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    benchmark::DoNotOptimize(answer);
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const size_t p99 = std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100);
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["p99_ms"] = latencies_ms[p99];
}

// Anchor: one Argon2id verification at the service's cost.
void BM_Argon2idVerify(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) benchmark::DoNotOptimize(account::verify_password(r.password_hash, bench_password));
}
BENCHMARK(BM_Argon2idVerify)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Login(benchmark::State& state) {
  Rig& r = rig();
  // The verification's own cost, measured here in the same run for the share.
  constexpr int verify_runs = 10;
  const auto verify_start = Clock::now();
  for (int i = 0; i < verify_runs; ++i) benchmark::DoNotOptimize(account::verify_password(r.password_hash, bench_password));
  const double verify_ms = std::chrono::duration<double, std::milli>(Clock::now() - verify_start).count() / verify_runs;
  const auto start = Clock::now();
  measure_requests(state, [&r] {
    services::ApiResponse a = r.call("POST", "/api/v1/auth/login",
                                     services::JsonObject{{"username", "Bencher"}, {"password", bench_password}});
    if (services::status_of(a) != 200) std::abort();
    return a;
  });
  const double login_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                          static_cast<double>(state.iterations());
  state.counters["argon2id_share"] = verify_ms / login_ms;
}
BENCHMARK(BM_Login)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: a TLS round trip on the kept-alive connection that storage never sees.
void BM_RoundTripWithoutStorage(benchmark::State& state) {
  Rig& r = rig();
  measure_requests(state, [&r] { return r.call("GET", "/api/v1/unknown", std::nullopt); });
}
BENCHMARK(BM_RoundTripWithoutStorage)->Iterations(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GameplayRead(benchmark::State& state) {
  Rig& r = rig();
  fresh_session(r);
  measure_requests(state, [&r] {
    services::ApiResponse a = r.call("GET", "/api/v1/me/gameplay", std::nullopt);
    if (services::status_of(a) != 200) std::abort();
    return a;
  });
}
BENCHMARK(BM_GameplayRead)->Iterations(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The service's resident memory in bytes (the whole process: client and service).
double resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  }
  return 0;
}

// Sign-ins with distinct 60,000-byte names from one address: what the service keeps of
// them, against the resident memory before the first (the anchor of the same run).
void BM_LongNameSignIns(benchmark::State& state) {
  Rig& r = rig();
  const double before = resident_bytes();
  std::int64_t index = 0;
  measure_requests(state, [&r, &index] {
    std::string name = std::to_string(index++);
    name.resize(60'000, 'n');
    return r.call("POST", "/api/v1/auth/login", services::JsonObject{{"username", name}, {"password", "wrong password"}});
  });
  state.counters["rss_before_mb"] = before / (1 << 20);
  state.counters["rss_growth_mb"] = (resident_bytes() - before) / (1 << 20);
}
BENCHMARK(BM_LongNameSignIns)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Sign-ins of ordinary players, each under its own name from the client's one address,
// on a service with the real limits but the cheapest hash; with `full` its limiters'
// tables are first filled with 50,000 other addresses and names each, and a flood goes
// on adding more while the players sign in.
void signins_beside_limiter_tables(benchmark::State& state, bool full) {
  account::AccountRules rules;
  rules.cost = account::minimum_cost();
  // The measuring client is one address signing in many times; every other limit is
  // the service's own.
  rules.login_attempts_per_address = 1 << 30;
  Rig r(rules);
  constexpr int players = 2000;
  for (int i = 0; i < players; ++i) {
    const nlohmann::json player = {{"username", "Player " + std::to_string(i)}, {"password", bench_password}};
    if (r.accounts->register_account(player, "192.0.2." + std::to_string(i)).status != 200) std::abort();
  }
  // Addresses and names no one else uses, one a call.
  std::atomic<std::int64_t> next_key = 0;
  auto flood_once = [&r, &next_key] {
    const std::int64_t n = next_key++;
    const std::string address = "10." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
                                std::to_string(n & 255);
    (void)r.accounts->login({{"username", "flood" + std::to_string(n)}, {"password", "wrong guess"}}, address);
    (void)r.accounts->register_account({{"username", "Player 0"}, {"password", bench_password}}, address);
    (void)r.accounts->refresh({{"refresh", "made-up"}}, address);
  };
  const double before = resident_bytes();
  std::atomic<bool> flooding = full;
  std::thread flood;
  if (full) {
    for (std::size_t i = 0; i < rules.limit_most_keys; ++i) flood_once();
    state.counters["rss_full_tables_mb"] = (resident_bytes() - before) / (1 << 20);
    flood = std::thread([&] {
      while (flooding) flood_once();
    });
  }
  const std::int64_t flood_start = next_key;
  const auto start = Clock::now();
  int answered = 0;
  int player = 0;
  measure_requests(state, [&] {
    services::ApiResponse a = r.call(
        "POST", "/api/v1/auth/login",
        services::JsonObject{{"username", "Player " + std::to_string(player++ % players)}, {"password", bench_password}});
    answered += services::status_of(a) == 200;
    return a;
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  flooding = false;
  if (flood.joinable()) flood.join();
  state.counters["answered_200"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
  state.counters["flood_keys_per_s"] = static_cast<double>(next_key - flood_start) / seconds;
}

// Anchor: the same sign-ins while the tables hold next to nothing.
void BM_SignInBesideEmptyLimiterTables(benchmark::State& state) { signins_beside_limiter_tables(state, false); }
BENCHMARK(BM_SignInBesideEmptyLimiterTables)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SignInWhileLimiterTablesAreFull(benchmark::State& state) { signins_beside_limiter_tables(state, true); }
BENCHMARK(BM_SignInWhileLimiterTablesAreFull)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 5,000 refreshes, each with the refresh token the one before handed out, and the rows
// the token table holds after them (the other benchmarks' sessions included: one pair
// per sign-in).
void BM_ChainedRefreshes(benchmark::State& state) {
  Rig& r = rig();
  std::string refresh_token = fresh_session(r);
  auto rows = [&r] {
    auto counted = r.db->run("SELECT COUNT(*) FROM tokens", std::initializer_list<account::SqlValue>{});
    return counted ? std::stod(*(*counted)[0][0]) : -1.0;
  };
  state.counters["rows_before"] = rows();
  measure_requests(state, [&r, &refresh_token] {
    services::ApiResponse a = r.call("POST", "/api/v1/auth/refresh", services::JsonObject{{"refresh", refresh_token}});
    if (services::status_of(a) != 200) std::abort();
    refresh_token = services::json_string(a, "refresh");
    return a;
  });
  state.counters["rows_after"] = rows();
}
BENCHMARK(BM_ChainedRefreshes)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SignOutRacingRefreshOnTwoServices(benchmark::State& state) {
  const std::filesystem::path program = testing::account_program_path();
  if (!std::filesystem::exists(program)) return state.SkipWithError("tavorin-account is not built");
  std::string why_not;
  testing::PostgresCluster* cluster = testing::PostgresCluster::get(why_not);
  if (!cluster) return state.SkipWithError(("PostgreSQL: " + why_not).c_str());
  std::string pattern = (std::filesystem::temp_directory_path() / "tavorin_bench.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  const tools::TestCertificates certs = *tools::make_test_certificates(pattern, "DNS:localhost,IP:127.0.0.1");
  const std::string connection = cluster->new_database();
  std::unique_ptr<account::Database> db = std::move(*account::open_postgres(connection));
  if (!account::init_secrets() || !account::create_schema(*db)) std::abort();
  // Sessions are made by the rules directly, on the benchmark's own connection.
  account::AccountRules rules = Rig::unlimited();
  rules.cost = account::minimum_cost();
  account::Accounts accounts(*db, rules, [] { return static_cast<int64_t>(std::time(nullptr)); });
  if (accounts.register_account({{"username", "Leaver"}, {"password", bench_password}}, "10.0.0.1").status != 200) {
    std::abort();
  }
  std::vector<std::unique_ptr<testing::AccountProgram>> services;
  for (int i = 0; i < 2; ++i) {
    services.push_back(std::make_unique<testing::AccountProgram>(
        program, testing::AccountProgram::Certificate{certs.certificate_file, certs.key_file}, testing::unused_port(),
        pattern + "/unused.db", connection));
    if (!services.back()->listening()) std::abort();
  }
  // The programs keep their own limits: the races come from 16 addresses in turn, each
  // with a kept connection to each program.
  constexpr int addresses = 16;
  std::vector<std::unique_ptr<httplib::SSLClient>> clients;
  for (int a = 0; a < addresses; ++a) {
    for (const auto& service : services) {
      auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", service->port());
      client->set_interface("127.42.0." + std::to_string(a + 1));
      client->set_ca_cert_path(certs.ca_file.c_str());
      client->enable_server_certificate_verification(true);
      client->set_keep_alive(true);
      client->set_tcp_nodelay(true);
      (void)client->Get("/api/v1/warming-up");
      clients.push_back(std::move(client));
    }
  }
  int races = 0;
  int alive_after_sign_out = 0;
  int answers_500 = 0;
  for (auto _ : state) {
    const account::Reply in = accounts.login({{"username", "Leaver"}, {"password", bench_password}}, "10.0.0.2");
    const std::string token = in.body["refresh"].get<std::string>();
    httplib::SSLClient& refresher = *clients[static_cast<size_t>(2 * (races % addresses))];
    httplib::SSLClient& leaver = *clients[static_cast<size_t>(2 * (races % addresses) + 1)];
    const std::string body = nlohmann::json{{"refresh", token}}.dump();
    const auto delay = std::chrono::microseconds(500 * (races % 9));
    // Each answer's status (0: none came) and body.
    std::pair<int, std::string> refreshed;
    std::pair<int, std::string> signed_out;
    auto post = [&body](httplib::SSLClient& client, const char* path) {
      auto answer = client.Post(path, body, "application/json");
      return answer ? std::pair{answer->status, answer->body} : std::pair{0, std::string()};
    };
    std::latch ready(2);
    std::thread refresh_thread([&] {
      ready.arrive_and_wait();
      refreshed = post(refresher, "/api/v1/auth/refresh");
    });
    std::thread sign_out_thread([&] {
      ready.arrive_and_wait();
      std::this_thread::sleep_for(delay);
      signed_out = post(leaver, "/api/v1/auth/logout");
    });
    refresh_thread.join();
    sign_out_thread.join();
    ++races;
    answers_500 += (refreshed.first == 500) + (signed_out.first == 500);
    if (signed_out.first != 200 || refreshed.first != 200) continue;
    const nlohmann::json pair = nlohmann::json::parse(refreshed.second, nullptr, false);
    if (!pair.is_object() || !pair.contains("refresh")) continue;
    const bool opens = std::holds_alternative<std::string>(
        accounts.authenticate("Bearer " + pair["access"].get<std::string>()));
    const bool refreshes =
        accounts.refresh({{"refresh", pair["refresh"].get<std::string>()}}, "10.0.0.3").status != 401;
    alive_after_sign_out += opens || refreshes;
  }
  state.counters["races"] = races;
  state.counters["alive_after_sign_out"] = alive_after_sign_out;
  state.counters["answers_500"] = answers_500;
  clients.clear();
  services.clear();
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
}
BENCHMARK(BM_SignOutRacingRefreshOnTwoServices)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
