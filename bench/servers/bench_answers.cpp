// Long answers from the HTTPS server over loopback TLS, each checked whole (every byte,
// and nothing more) by a kept-alive client: from one byte either side of a TLS record
// (16 KiB) up to 64 MiB. Bytes a second are measured against the answer one byte short
// of a record in the same run (the anchor); "answer_bytes" names the answer, and the
// run stops at the first one that does not arrive whole. Then clients reading a long
// answer at steady paces around the server's minimum rate: the slowest it keeps for a
// minute and the fastest it closes, in bytes a second.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "held_connections.hpp"
#include "servers/https/server.hpp"
#include "test-tls/test_ca.hpp"

namespace {

using namespace tavorin;

std::string patterned(std::size_t n) {
  std::string text(n, ' ');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

// A server whose "/N" answers N bytes of text.
struct Rig {
  std::string folder;
  tools::TestCertificates certs;
  https::Server server{[](const https::Request& request) {
                         https::Answer answer;
                         answer.text = patterned(std::stoul(request.path.substr(1)));
                         return answer;
                       },
                       [](int status) {
                         https::Answer answer;
                         answer.status = status;
                         return answer;
                       }};
  int port = 0;

  Rig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    certs = *tools::make_test_certificates(folder, "DNS:localhost,IP:127.0.0.1");
    https::Options options;
    options.certificate_file = certs.certificate_file;
    options.key_file = certs.key_file;
    port = *server.start(options);
  }
  ~Rig() {
    server.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Rig& rig() {
  static Rig instance;
  return instance;
}

void BM_LongAnswer(benchmark::State& state) {
  Rig& r = rig();
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const std::string expected = patterned(bytes);
  const std::string path = "/" + std::to_string(bytes);
  httplib::SSLClient client("127.0.0.1", r.port);
  client.set_ca_cert_path(r.certs.ca_file.c_str());
  client.enable_server_certificate_verification(true);
  client.set_keep_alive(true);
  client.set_read_timeout(10, 0);
  for (auto _ : state) {
    auto answer = client.Get(path.c_str());
    if (!answer || answer->status != 200 || answer->body != expected) {
      std::fprintf(stderr, "an answer of %zu bytes did not arrive whole\n", bytes);
      std::abort();
    }
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["bytes_per_s"] =
      benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LongAnswer)
    ->Arg(16 * 1024 - 1)
    ->Arg(16 * 1024 + 1)
    ->Arg(1024 * 1024)
    ->Arg(64 * 1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Readers at steady paces around the minimum rate, all at once and each from an
// address of its own, take a long answer for a minute: the slowest the server keeps
// the whole minute ("slowest_kept"), the fastest it closes ("fastest_closed") and when,
// from the request. The argument is what a reader's socket takes in unread: a few
// kilobytes (a slow link's reader), or the system's default (0), which holds a
// reader's first hundred kilobytes or so as taken. The server runs with its defaults,
// given as "min_bytes_per_s" and "grace_s".
void BM_SteadyReaders(benchmark::State& state) {
  Rig& r = rig();
  const int receive_buffer_bytes = static_cast<int>(state.range(0));
  const std::uint64_t paces[] = {256, 300, 512, 700, 800, 900, 950, 1'000, 1'024, 1'100, 1'200, 1'500, 2'000};
  constexpr auto horizon = std::chrono::seconds(60);
  for (auto _ : state) {
    std::vector<double> closed_after(std::size(paces), -1);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < std::size(paces); ++i) {
      readers.emplace_back([&, i] {
        const auto began = std::chrono::steady_clock::now();
        testing::PacedReader reader(r.port, "127.0.5." + std::to_string(i + 1), receive_buffer_bytes, "/1048576");
        if (!reader.asked()) std::abort();
        if (!reader.take(paces[i], horizon)) {
          closed_after[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        }
      });
    }
    for (auto& reader : readers) reader.join();
    double slowest_kept = 0;
    double fastest_closed = 0;
    double fastest_closed_after = 0;
    for (std::size_t i = 0; i < std::size(paces); ++i) {
      const auto pace = static_cast<double>(paces[i]);
      if (closed_after[i] < 0 && slowest_kept == 0) slowest_kept = pace;
      if (closed_after[i] >= 0) {
        fastest_closed = pace;
        fastest_closed_after = closed_after[i];
      }
    }
    state.counters["slowest_kept"] = slowest_kept;
    state.counters["fastest_closed"] = fastest_closed;
    state.counters["fastest_closed_after_s"] = fastest_closed_after;
    state.counters["slowest_closed_after_s"] = closed_after[0];
  }
  const https::Options defaults;
  state.counters["min_bytes_per_s"] = static_cast<double>(defaults.min_bytes_per_second);
  state.counters["grace_s"] = std::chrono::duration<double>(defaults.rate_grace).count();
}
BENCHMARK(BM_SteadyReaders)->Arg(4096)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
