// The background downloader fetching 256 MiB from the download site over loopback
// TLS, against the curl command-line tool fetching the same file in the same run.
// A third case interrupts a transfer half-way and continues it in a new downloader,
// reporting how many of the bytes already on disk were fetched again (should be 0).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "services/downloader/downloader.hpp"
#include "site/site.hpp"
#include "test-tls/test_ca.hpp"

namespace {

using namespace tavorin;

constexpr std::size_t file_bytes = 256u << 20;

struct Rig {
  std::filesystem::path folder;
  tools::TestCertificates certs;
  site::Site site;
  std::string url;

  Rig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    auto made = tools::make_test_certificates(folder.string(), "DNS:localhost,IP:127.0.0.1");
    if (!made) std::abort();
    certs = *made;
    std::filesystem::create_directories(folder / "site" / "files");
    {
      std::ofstream out(folder / "site" / "files" / "big.bin", std::ios::binary);
      std::string chunk(1 << 20, '\0');
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + i / 4099);
      for (std::size_t i = 0; i < file_bytes / chunk.size(); ++i) out.write(chunk.data(), static_cast<long>(chunk.size()));
    }
    site::SiteOptions options;
    options.certificate_file = certs.certificate_file;
    options.key_file = certs.key_file;
    options.root = folder / "site";
    auto port = site.start(options);
    if (!port) std::abort();
    url = "https://127.0.0.1:" + std::to_string(*port) + "/files/big.bin";
  }
  ~Rig() {
    site.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  services::DownloaderOptions options() const {
    services::DownloaderOptions o;
    o.extra_ca_file = certs.ca_file;
    return o;
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

// Runs one operation to its outcome; the outcome is handed over on the transfer's
// own thread (no UI thread in a benchmark).
services::DownloadOutcome run_to_end(services::DownloadOperation& op) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<services::DownloadOutcome> outcome;
  op.start([](services::DownloadProgress) {},
           [&](services::DownloadOutcome o) {
             std::lock_guard lock(mutex);
             outcome = o;
             done.notify_one();
           });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return outcome.has_value(); });
  return *outcome;
}

services::PostWork inline_post() {
  return [](std::function<void()> work) { work(); };
}

void BM_CurlCommandLine(benchmark::State& state) {
  Rig& r = rig();
  const std::string out = (r.folder / "curl.bin").string();
  const std::string command = "curl -s -f --cacert '" + r.certs.ca_file + "' -o '" + out + "' '" + r.url + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BackgroundDownloader(benchmark::State& state) {
  Rig& r = rig();
  services::BackgroundDownloader downloader(r.folder / "records", inline_post(), r.options());
  for (auto _ : state) {
    auto op = downloader.create_download(r.url, r.folder / "ours.bin");
    if (run_to_end(*op).status != services::DownloadStatus::completed) state.SkipWithError("the transfer failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}
BENCHMARK(BM_BackgroundDownloader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ResumeAfterInterruption(benchmark::State& state) {
  Rig& r = rig();
  std::uint64_t refetched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove_all(r.folder / "resume", ignored);
    std::uint64_t kept = 0;
    {
      services::BackgroundDownloader first(r.folder / "resume", inline_post(), r.options());
      auto op = first.create_download(r.url, r.folder / "resumed.bin");
      std::atomic<bool> half{false};
      op->start(
          [&](services::DownloadProgress p) {
            if (p.bytes_received >= file_bytes / 2 && !half.exchange(true)) {
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
          },
          [](services::DownloadOutcome) {});
      while (!half) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }  // the run ends mid-file
    kept = std::filesystem::file_size(r.folder / "resumed.bin");
    services::BackgroundDownloader second(r.folder / "resume", inline_post(), r.options());
    auto left = second.current_downloads();
    if (left.size() != 1) {
      state.SkipWithError("the interrupted transfer was not found");
      break;
    }
    state.ResumeTiming();
    if (run_to_end(*left[0]).status != services::DownloadStatus::completed) state.SkipWithError("the resume failed");
    refetched += left[0]->bytes_fetched() - (file_bytes - kept);
  }
  state.counters["refetched_bytes"] = static_cast<double>(refetched);
}
BENCHMARK(BM_ResumeAfterInterruption)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
