// The account service and the download site over loopback TLS while other clients
// hold their connections: spread over 16 addresses, 256 that connect and send nothing,
// 64 that stop inside the TLS handshake and, on the site, 64 downloads paced at 100,000
// bytes a second; and, on the site, one address that asks for 1,100 downloads and reads
// none of them. An ordinary client opens a new connection for each request; its
// requests per second, 99th-percentile latency and the requests not answered within a
// second are measured against the same client on an unburdened server in the same run
// (the anchors). Then many addresses together: 130 that each hold the 8 downloads one
// client may, reading none, on the site; 40 that each send 26 sign-in bodies that stop
// after their first byte, on the account service; with the process's resident memory
// before, during and after each crowd. Authenticated reads a second are measured with
// eight kept-alive clients at once.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "servers/account/accounts.hpp"
#include "servers/account/server.hpp"
#include "held_connections.hpp"
#include "process_memory.hpp"
#include "servers/site/site.hpp"
#include "test-tls/test_ca.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

constexpr int idle_connections = 256;
constexpr int slow_handshakes = 64;
constexpr int paced_downloads = 64;
// The held connections above come from this many addresses (127.0.1.1 and on), each
// within what one client may hold.
constexpr int holding_addresses = 16;
constexpr int one_address_downloads = 1'100;
constexpr std::uint64_t paced_bytes_per_second = 100'000;
constexpr int crowd_addresses = 130;  // 127.1.0.1 and on
constexpr int crowd_downloads_each = 8;
constexpr int body_addresses = 40;  // 127.1.1.1 and on
constexpr int bodies_each = 26;
// What a crowd's socket takes in unread: a few kilobytes, so the site's writes stall
// as they do over a real link, without the megabytes loopback would take in for each.
constexpr int crowd_receive_buffer_bytes = 4096;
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

// Clients from `holding_addresses` addresses, each holding its part of what the
// crowd holds.
std::vector<std::unique_ptr<testing::HeldConnections>> crowd(int port, bool downloads) {
  std::vector<std::unique_ptr<testing::HeldConnections>> held;
  for (int i = 0; i < holding_addresses; ++i) {
    held.push_back(std::make_unique<testing::HeldConnections>("127.0.1." + std::to_string(i + 1)));
    if (downloads) held.back()->downloads(port, rig().certs.ca_file, big_file, paced_downloads / holding_addresses);
    held.back()->idle(port, idle_connections / holding_addresses);
    held.back()->slow_handshakes(port, slow_handshakes / holding_addresses);
  }
  return held;
}

void BM_SiteWhileHeld(benchmark::State& state) {
  Rig& r = rig();
  auto held = crowd(r.site_port, true);
  measure_new_clients(state, r.site_port, "/downloads/compat.json", {});
}
BENCHMARK(BM_SiteWhileHeld)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// One address asks for more downloads than the site has connections and reads none;
// "holder_requests" is how many of them it got to send.
void BM_SiteWhileOneAddressHoldsDownloads(benchmark::State& state) {
  Rig& r = rig();
  testing::HeldConnections held("127.0.0.2");
  const std::string request = std::string("GET ") + big_file + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const int asked = held.stalled_requests(r.site_port, request, one_address_downloads);
  measure_new_clients(state, r.site_port, "/downloads/compat.json", {});
  state.counters["holder_requests"] = asked;
}
BENCHMARK(BM_SiteWhileOneAddressHoldsDownloads)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each of `holders` sends `count` copies of `request` and leaves them, from ten
// threads at once, as a crowd arrives; the requests sent.
int arrive(std::vector<std::unique_ptr<testing::HeldConnections>>& holders, int port, const std::string& request,
           int count, const std::string& awaited) {
  std::atomic<int> asked = 0;
  std::vector<std::thread> arriving;
  for (std::size_t t = 0; t < 10; ++t) {
    arriving.emplace_back([&, t] {
      for (std::size_t i = t; i < holders.size(); i += 10) asked += holders[i]->stalled_requests(port, request, count, awaited);
    });
  }
  for (auto& thread : arriving) thread.join();
  return asked.load();
}

// Resident memory before a crowd, while it holds, and a few seconds after it left.
void measure_under_crowd(benchmark::State& state, int port, const std::string& path, const httplib::Headers& headers,
                         const std::string& first, int addresses, const std::string& request, int each,
                         const std::string& awaited, int receive_buffer_bytes) {
  using bench::status_megabytes;
  const double before = status_megabytes("VmRSS");
  double during = 0;
  {
    std::vector<std::unique_ptr<testing::HeldConnections>> holders;
    for (int i = 0; i < addresses; ++i) {
      holders.push_back(std::make_unique<testing::HeldConnections>(first + std::to_string(i + 1), receive_buffer_bytes));
    }
    const int asked = arrive(holders, port, request, each, awaited);
    during = status_megabytes("VmRSS");
    measure_new_clients(state, port, path, headers);
    during = std::max(during, status_megabytes("VmRSS"));
    state.counters["crowd_requests"] = asked;
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  state.counters["rss_before_mb"] = before;
  state.counters["rss_during_mb"] = during;
  state.counters["rss_after_mb"] = status_megabytes("VmRSS");
  // What of that the allocator only keeps for later, rather than anything still held.
  malloc_trim(0);
  state.counters["rss_after_trim_mb"] = status_megabytes("VmRSS");
}

void BM_SiteWhileManyAddressesHoldUnreadDownloads(benchmark::State& state) {
  Rig& r = rig();
  measure_under_crowd(state, r.site_port, "/downloads/compat.json", {}, "127.1.0.", crowd_addresses,
                      std::string("GET ") + big_file + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", crowd_downloads_each,
                      "HTTP/1.1 200", crowd_receive_buffer_bytes);
}
BENCHMARK(BM_SiteWhileManyAddressesHoldUnreadDownloads)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AccountQuiet(benchmark::State& state) {
  measure_new_clients(state, rig().account_port, "/api/v1/me/gameplay", {{"Authorization", "Bearer " + rig().token}});
}
BENCHMARK(BM_AccountQuiet)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AccountWhileHeld(benchmark::State& state) {
  Rig& r = rig();
  auto held = crowd(r.account_port, false);
  measure_new_clients(state, r.account_port, "/api/v1/me/gameplay", {{"Authorization", "Bearer " + r.token}});
}
BENCHMARK(BM_AccountWhileHeld)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AccountWhileManyAddressesSendSlowBodies(benchmark::State& state) {
  Rig& r = rig();
  measure_under_crowd(state, r.account_port, "/api/v1/friends", {{"Authorization", "Bearer " + r.token}}, "127.1.1.",
                      body_addresses,
                      "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: 60000\r\n\r\n{",
                      bodies_each, "", 0);
}
BENCHMARK(BM_AccountWhileManyAddressesSendSlowBodies)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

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
