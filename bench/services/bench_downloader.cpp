// The background downloader fetching 256 MiB from the download site over loopback
// TLS against the curl command-line tool fetching the same file from the same site:
// the two take turns, ten pairs, and the median of the pairs' ratios is the figure
// (target: at most 1.3). Two more cases stop a transfer half-way, by a pause that is
// then lifted and by a downloader that goes away and a new one that continues it, and
// count the bytes already on disk that were fetched again (target: 0).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/downloader/downloader.hpp"
#include "servers/site/site.hpp"
#include "test-tls/test_ca.hpp"

namespace {

using namespace tavorin;

// Starts its own TLS site on a generated file and measures transfers from it. All benchmarks share
// one rig, made on first use and torn down at exit, which holds the temporary folder,
// certificates, site and URL; their downloaders keep records in separate subfolders. Callbacks
// arrive on a transfer's thread, so the benchmark thread has to wait: `run_to_end` blocks until
// the outcome, and `paused_half_way` returns once the byte count stands still. The two interrupted
// cases then compare the bytes fetched with the bytes that were needed.
constexpr std::size_t file_bytes = 256u << 20;

struct Rig {
  std::filesystem::path folder;
  tools::TestCertificates certs;
  site::Site site;
  std::string url;

  Rig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin_bench.XXXXXX").string();
    // mkdtemp writes the final name over the X's in the string's own buffer, so `pattern` must be
    // mutable and is the folder's path only after this call.
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    auto made = tools::make_test_certificates(folder.string(), "DNS:localhost,IP:127.0.0.1");
    if (!made) std::abort();
    certs = *made;
    std::filesystem::create_directories(folder / "site" / "files");
    {
      std::ofstream out(folder / "site" / "files" / "big.bin", std::ios::binary);
      std::string chunk(1 << 20, '\0');
      // i * 31 alone repeats every 256 bytes; i / 4099 shifts that pattern by one more every 4099
      // bytes. The 1 MiB chunk itself is then written 256 times.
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
    // The site serves out of `folder`, so it stops before the folder is removed. The error code
    // overload keeps a failed removal from throwing out of the destructor.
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
             // Setting the outcome and notifying under the mutex keeps the waiter from returning,
             // and destroying these locals, while notify_one is still running. The waiter's
             // predicate covers an outcome that arrives before the wait begins.
             std::lock_guard lock(mutex);
             outcome = o;
             done.notify_one();
           });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return outcome.has_value(); });
  return *outcome;
}

// Runs the work at once on whichever thread posts it. Callbacks can therefore run beside the
// benchmark thread, and what they share with it needs a mutex or an atomic.
services::PostWork inline_post() {
  return [](std::function<void()> work) { work(); };
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's pair order alone. {3, 1, 2} gives 2, {1, 2, 3, 4}
// gives 2.5 and an empty list gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_DownloaderAgainstCurlInTurns(benchmark::State& state) {
  Rig& r = rig();
  const std::string out = (r.folder / "curl.bin").string();
  // -f makes curl exit non-zero on an HTTP error, which the check on std::system relies on;
  // without it a saved error page would count as a fetch.
  const std::string command = "curl -s -f --cacert '" + r.certs.ca_file + "' -o '" + out + "' '" + r.url + "'";
  services::BackgroundDownloader downloader(r.folder / "records", inline_post(), r.options());
  std::vector<double> curl_seconds, our_seconds, ratios;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    curl_seconds.push_back(seconds_since(began));
    began = std::chrono::steady_clock::now();
    auto op = downloader.create_download(r.url, r.folder / "ours.bin");
    if (run_to_end(*op).status != services::DownloadStatus::completed) state.SkipWithError("the transfer failed");
    our_seconds.push_back(seconds_since(began));
    // Dividing within the pair lets a slow spell of the machine that hits both halves cancel out,
    // which a ratio of the two medians would not do.
    ratios.push_back(our_seconds.back() / curl_seconds.back());
  }
  state.counters["curl_ms"] = median(curl_seconds) * 1e3;
  state.counters["downloader_ms"] = median(our_seconds) * 1e3;
  state.counters["median_ratio"] = median(ratios);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * file_bytes));
  std::printf("downloader against curl, %zu pairs of 256 MiB: median %.0f ms against %.0f ms, median ratio %.2f "
              "(target <= 1.3)\n",
              ratios.size(), median(our_seconds) * 1e3, median(curl_seconds) * 1e3, median(ratios));
}
// The work happens in a child process and on a transfer thread, so the benchmark thread's CPU time
// would miss it; real time is used instead.
BENCHMARK(BM_DownloaderAgainstCurlInTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Starts a transfer and pauses it from its own progress once half the file is in;
// `finished` is set when it completes.
std::shared_ptr<services::DownloadOperation> paused_half_way(services::BackgroundDownloader& downloader,
                                                             const std::filesystem::path& file,
                                                             std::shared_ptr<std::atomic<bool>> finished) {
  Rig& r = rig();
  auto op = downloader.create_download(r.url, file);
  auto half = std::make_shared<std::atomic<bool>>(false);
  services::DownloadOperation* raw = op.get();
  op->start(
      [raw, half](services::DownloadProgress p) {
        // The exchange lets one report alone call pause. Reports after a resume are past half as
        // well, and without the flag the first of them would pause the transfer again.
        if (p.bytes_received >= file_bytes / 2 && !half->exchange(true)) raw->pause();
      },
      [finished](services::DownloadOutcome o) { *finished = o.status == services::DownloadStatus::completed; });
  while (!*half) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The request ends at its next tick; the bytes written so far are on disk then.
  std::uint64_t size = 0;
  // Leaves after 20 readings in a row without growth, 5 ms apart, so about 100 ms of standstill;
  // any new byte sets the count back to 0.
  for (int still = 0; still < 20; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    const std::uint64_t now = op->progress().bytes_received;
    still = now == size ? still + 1 : 0;
    size = now;
  }
  return op;
}

void BM_ResumeAfterInterruption(benchmark::State& state) {
  Rig& r = rig();
  std::uint64_t refetched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    // Records left by the previous round would be found by `second` too and break the check for
    // exactly one transfer.
    std::filesystem::remove_all(r.folder / "resume", ignored);
    {
      services::BackgroundDownloader first(r.folder / "resume", inline_post(), r.options());
      paused_half_way(first, r.folder / "resumed.bin", std::make_shared<std::atomic<bool>>(false));
    }  // the run ends mid-file
    // Read after `first` is gone and before `second` exists, so neither can change the file's size
    // in between.
    const std::uint64_t kept = std::filesystem::file_size(r.folder / "resumed.bin");
    services::BackgroundDownloader second(r.folder / "resume", inline_post(), r.options());
    auto left = second.current_downloads();
    if (left.size() != 1) {
      state.SkipWithError("the interrupted transfer was not found");
      break;
    }
    state.ResumeTiming();
    if (run_to_end(*left[0]).status != services::DownloadStatus::completed) state.SkipWithError("the resume failed");
    // Fetched minus needed: with 130 of 256 MiB kept, 126 are needed, and fetching 127 would add 1
    // MiB. The new operation's count is taken to start at zero.
    refetched += left[0]->bytes_fetched() - (file_bytes - kept);
  }
  state.counters["refetched_bytes"] = static_cast<double>(refetched);
}
BENCHMARK(BM_ResumeAfterInterruption)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PauseAndResume(benchmark::State& state) {
  Rig& r = rig();
  std::uint64_t refetched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove_all(r.folder / "pause", ignored);
    services::BackgroundDownloader downloader(r.folder / "pause", inline_post(), r.options());
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto op = paused_half_way(downloader, r.folder / "paused.bin", finished);
    state.ResumeTiming();
    op->resume();
    while (!*finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.PauseTiming();
    // The same operation fetched both halves here, so its count is held against the whole file.
    refetched += op->bytes_fetched() - file_bytes;
    op.reset();
    state.ResumeTiming();
  }
  state.counters["refetched_bytes"] = static_cast<double>(refetched);
}
BENCHMARK(BM_PauseAndResume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
