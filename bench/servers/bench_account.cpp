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
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

  Rig() {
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
    account::AccountRules rules;  // the real hash cost
    rules.login_attempts_per_address = 1 << 30;
    rules.login_failures_per_name = 1 << 30;
    rules.registrations_per_address = 1 << 30;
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
    password_hash = *account::hash_password(bench_password, account::interactive_cost());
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

}  // namespace

BENCHMARK_MAIN();
