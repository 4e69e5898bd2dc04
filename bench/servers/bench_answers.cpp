// Long answers from the HTTPS server over loopback TLS, each checked whole (every byte,
// and nothing more) by a kept-alive client: from one byte either side of a TLS record
// (16 KiB) up to 64 MiB. Bytes a second are measured against the answer one byte short
// of a record in the same run (the anchor); "answer_bytes" names the answer, and the
// run stops at the first one that does not arrive whole.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <httplib.h>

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

}  // namespace

BENCHMARK_MAIN();
