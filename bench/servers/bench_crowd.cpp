// The account service and the download site over loopback TLS while other clients
// hold their connections: 256 that connect and send nothing, 64 that stop inside the
// TLS handshake and, on the site, 64 downloads paced at 100,000 bytes a second. An
// ordinary client opens a new connection for each request; its requests per second
// and 99th-percentile latency are measured against the same client on an unburdened
// server in the same run (the anchors). Authenticated reads a second are measured
// with eight kept-alive clients at once.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "servers/account/accounts.hpp"
#include "servers/account/server.hpp"
#include "held_connections.hpp"
#include "servers/site/site.hpp"
#include "test-tls/test_ca.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

constexpr int idle_connections = 256;
constexpr int slow_handshakes = 64;
constexpr int paced_downloads = 64;
constexpr std::uint64_t paced_bytes_per_second = 100'000;
const char* const big_file = "/gamefiles/1.8.1/big.bin";  // 100 s at the pace

struct Rig {
  std::string folder;
  tools::TestCertificates certs;
  std::unique_ptr<account::Database> db;
  std::unique_ptr<account::Accounts> accounts;
  std::unique_ptr<account::Server> account_server;
  site::Site site;
  int account_port = 0;
  int site_port = 0;
  std::string token;

  Rig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    certs = *tools::make_test_certificates(folder, "DNS:localhost,IP:127.0.0.1");
    if (!account::init_secrets()) std::abort();
    db = std::move(*account::open_sqlite(folder + "/accounts.db"));
    if (!account::create_schema(*db)) std::abort();
    account::AccountRules rules;
    rules.cost = account::minimum_cost();
    accounts = std::make_unique<account::Accounts>(*db, rules, [] { return static_cast<int64_t>(std::time(nullptr)); });
    account_server = std::make_unique<account::Server>(*accounts);
    account::ServerOptions account_options;
    account_options.certificate_file = certs.certificate_file;
    account_options.key_file = certs.key_file;
    account_port = *account_server->start(account_options);
    const auto root = std::filesystem::path(folder) / "site";
    std::filesystem::create_directories(root / "gamefiles" / "1.8.1");
    std::filesystem::create_directories(root / "downloads");
    std::ofstream(root / "downloads" / "compat.json") << "{}";
    std::ofstream(root / "gamefiles" / "1.8.1" / "big.bin") << std::string(10'000'000, 'b');
    site::SiteOptions site_options;
    site_options.certificate_file = certs.certificate_file;
    site_options.key_file = certs.key_file;
    site_options.root = root;
    site_options.bytes_per_second = paced_bytes_per_second;
    site_port = *site.start(site_options);
    httplib::SSLClient client("127.0.0.1", account_port);
    client.set_ca_cert_path(certs.ca_file.c_str());
    auto made = client.Post("/api/v1/auth/register", R"({"username": "Crowded", "password": "correct horse"})",
                            "application/json");
    if (!made || made->status != 200) std::abort();
    token = nlohmann::json::parse(made->body).at("access").get<std::string>();
  }

  ~Rig() {
    site.stop();
    account_server->stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Rig& rig() {
  static Rig instance;
  return instance;
}

// One new connection and request per iteration; requests per second, the p99, and
// the requests not answered 200 within a second.
void measure_new_clients(benchmark::State& state, int port, const std::string& path,
                         const httplib::Headers& headers) {
  Rig& r = rig();
  std::vector<double> latencies_ms;
  int late = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(r.certs.ca_file.c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(1, 0);
    auto answer = client.Get(path.c_str(), headers);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    latencies_ms.push_back(ms);
    if (!answer || answer->status != 200 || ms > 1000) ++late;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const size_t p99 = std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100);
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["p99_ms"] = latencies_ms[p99];
  state.counters["late"] = late;
}

void BM_SiteQuiet(benchmark::State& state) {
  measure_new_clients(state, rig().site_port, "/downloads/compat.json", {});
}
BENCHMARK(BM_SiteQuiet)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SiteWhileHeld(benchmark::State& state) {
  Rig& r = rig();
  testing::HeldConnections held;
  held.downloads(r.site_port, r.certs.ca_file, big_file, paced_downloads);
  held.idle(r.site_port, idle_connections);
  held.slow_handshakes(r.site_port, slow_handshakes);
  measure_new_clients(state, r.site_port, "/downloads/compat.json", {});
}
BENCHMARK(BM_SiteWhileHeld)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AccountQuiet(benchmark::State& state) {
  measure_new_clients(state, rig().account_port, "/api/v1/me/gameplay", {{"Authorization", "Bearer " + rig().token}});
}
BENCHMARK(BM_AccountQuiet)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AccountWhileHeld(benchmark::State& state) {
  Rig& r = rig();
  testing::HeldConnections held;
  held.idle(r.account_port, idle_connections);
  held.slow_handshakes(r.account_port, slow_handshakes);
  measure_new_clients(state, r.account_port, "/api/v1/me/gameplay", {{"Authorization", "Bearer " + r.token}});
}
BENCHMARK(BM_AccountWhileHeld)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Eight clients, each on its own kept-alive connection, reading the gameplay document.
void BM_AuthedReadsKeptAlive(benchmark::State& state) {
  Rig& r = rig();
  httplib::SSLClient client("127.0.0.1", r.account_port);
  client.set_ca_cert_path(r.certs.ca_file.c_str());
  client.set_keep_alive(true);
  const httplib::Headers headers{{"Authorization", "Bearer " + r.token}};
  for (auto _ : state) {
    auto answer = client.Get("/api/v1/me/gameplay", headers);
    if (!answer || answer->status != 200) std::abort();
  }
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AuthedReadsKeptAlive)->Threads(8)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
