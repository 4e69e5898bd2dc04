#include "services/downloader/downloader.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "file_size_limit.hpp"
#include "services/dispatcher.hpp"
#include "servers/site/site.hpp"
#include "tls_fixture.hpp"

namespace tavorin::services {
namespace {

using tavorin::testing::TempFolder;
using tavorin::testing::TestCa;

std::string pattern_bytes(std::size_t n, char seed) {
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 23);
  return text;
}

void write_whole(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The download site over a temporary folder on loopback, a UI dispatcher, and a
// folder for the downloader's records and results.
struct DownloadBench {
  TestCa ca;
  TempFolder site_root;
  TempFolder local;
  site::Site site;
  Dispatcher ui;
  int port = 0;

  // A paced site (bytes a second; 0: unpaced) makes a transfer last long enough to be
  // stopped or paused part-way, however fast the machine.
  explicit DownloadBench(std::uint64_t bytes_per_second = 0) {
    site::SiteOptions options;
    options.certificate_file = ca.certificate_file;
    options.key_file = ca.key_file;
    options.root = site_root.path();
    options.bytes_per_second = bytes_per_second;
    auto started = site.start(options);
    if (!started) throw std::runtime_error(started.error());
    port = *started;
  }
  std::string url(const std::string& name) const { return "https://127.0.0.1:" + std::to_string(port) + "/files/" + name; }
  void publish(const std::string& name, const std::string& bytes) { write_whole(site_root.path() / "files" / name, bytes); }
  std::unique_ptr<BackgroundDownloader> downloader() {
    DownloaderOptions options;
    options.extra_ca_file = ca.ca_file;
    return std::make_unique<BackgroundDownloader>(local.path() / "transfers",
                                                  [this](std::function<void()> work) { ui.post(std::move(work)); }, options);
  }
  std::filesystem::path target(const std::string& name) const { return local.path() / name; }

  // Runs the UI thread until `done` holds (or a generous limit passes).
  template <class Pred>
  bool pump_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ui.run_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Starts a transfer and stops the whole downloader once some bytes are in, as a
  // closed or killed launcher would: the record and the partial file stay.
  std::uint64_t interrupt_after(const std::string& name, std::uint64_t bytes) {
    auto d = downloader();
    auto op = d->create_download(url(name), target(name));
    std::atomic<bool> enough{false};
    op->start([&enough, bytes](DownloadProgress p) { enough = enough || p.bytes_received >= bytes; },
              [](DownloadOutcome) { ADD_FAILURE() << "an interrupted transfer reported an outcome"; });
    if (!pump_until([&] { return enough.load(); })) return 0;
    op.reset();
    d.reset();
    ui.run_pending();
    return std::filesystem::file_size(target(name));
  }

  // The next run: a new downloader finds the one transfer left and runs it to the end,
  // which must leave `expected` in the file. The bytes it took from the network.
  std::uint64_t continue_in_next_run(const std::string& name, const std::string& expected);
};

struct Finished {
  bool done = false;
  DownloadOutcome outcome;
};

void start_into(DownloadOperation& op, Finished& finished) {
  op.start([](DownloadProgress) {},
           [&finished](DownloadOutcome o) {
             finished.done = true;
             finished.outcome = std::move(o);
           });
}

std::uint64_t DownloadBench::continue_in_next_run(const std::string& name, const std::string& expected) {
  auto d = downloader();
  auto left = d->current_downloads();
  EXPECT_EQ(left.size(), 1u);
  if (left.size() != 1) return 0;
  EXPECT_EQ(left[0]->requested_uri(), url(name));
  EXPECT_EQ(left[0]->result_file(), target(name).string());
  Finished f;
  start_into(*left[0], f);
  EXPECT_TRUE(pump_until([&] { return f.done; }));
  EXPECT_EQ(f.outcome.status, DownloadStatus::completed) << f.outcome.error;
  EXPECT_TRUE(read_whole(target(name)) == expected) << name;
  return left[0]->bytes_fetched();
}

TEST(BackgroundDownloads, FetchesAWholeFileAndForgetsItsRecord) {
  DownloadBench b;
  const std::string bytes = pattern_bytes(3 << 20, 'a');
  b.publish("whole.bin", bytes);
  auto d = b.downloader();
  auto op = d->create_download(b.url("whole.bin"), b.target("whole.bin"));
  Finished f;
  start_into(*op, f);
  ASSERT_TRUE(b.pump_until([&] { return f.done; }));
  EXPECT_EQ(f.outcome.status, DownloadStatus::completed) << f.outcome.error;
  EXPECT_EQ(read_whole(b.target("whole.bin")), bytes);
  EXPECT_EQ(op->progress().bytes_received, bytes.size());
  EXPECT_EQ(op->progress().total_bytes_to_receive, bytes.size());
  EXPECT_TRUE(d->current_downloads().empty());
}

// The interrupted tests' pace: a 4 MiB file takes a second, so stopping after the
// first quarter mebibyte surely ends mid-file.
constexpr std::uint64_t paced_bytes_per_second = 4u << 20;

TEST(BackgroundDownloads, AnInterruptedTransferContinuesInTheNextRun) {
  DownloadBench b(paced_bytes_per_second);
  const std::string bytes = pattern_bytes(4 << 20, 'a');
  b.publish("big.bin", bytes);
  const std::uint64_t kept = b.interrupt_after("big.bin", 256 << 10);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, bytes.size());

  // Only the missing bytes cross the network again.
  EXPECT_EQ(b.continue_in_next_run("big.bin", bytes), bytes.size() - kept);
}

// The killed run's side: this test program started again with the transfer to make
// in its environment (URL, result file, records folder and trust anchor, one a line).
// It starts the transfer and waits to be killed; run on its own it does nothing.
constexpr const char* killed_run_variable = "TAVORIN_KILLED_DOWNLOAD";

TEST(BackgroundDownloadsKilledRun, TransfersUntilKilled) {
  const char* job = std::getenv(killed_run_variable);
  if (job == nullptr) GTEST_SKIP() << "started only by the killed-run test";
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::istringstream lines(job);
  std::string url, result, records, ca;
  std::getline(lines, url);
  std::getline(lines, result);
  std::getline(lines, records);
  std::getline(lines, ca);
  DownloaderOptions options;
  options.extra_ca_file = ca;
  BackgroundDownloader downloader(records, [](std::function<void()>) {}, options);
  auto op = downloader.create_download(url, result);
  op->start([](DownloadProgress) {}, [](DownloadOutcome) {});
  // Never ends by itself before the killer comes; a lost parent ends it too.
  std::this_thread::sleep_for(std::chrono::seconds(60));
  ::_exit(3);
}

// A launcher killed mid-file (no chance to close anything) leaves its partial file and
// the transfer's record; the next run continues from the bytes that reached the disk.
TEST(BackgroundDownloads, ARunKilledMidFileContinuesWhereItStopped) {
  DownloadBench b(2u << 20);
  const std::string bytes = pattern_bytes(6 << 20, 'k');
  b.publish("killed.bin", bytes);
  const std::string job = b.url("killed.bin") + "\n" + b.target("killed.bin").string() + "\n" +
                          (b.local.path() / "transfers").string() + "\n" + b.ca.ca_file;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=BackgroundDownloadsKilledRun.TransfersUntilKilled";
  const std::string variable = std::string(killed_run_variable) + "=" + job;
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()), 0);
  // Killed once its first mebibyte is on disk: well before the end of the file.
  std::error_code error;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::filesystem::file_size(b.target("killed.bin"), error) < (1u << 20) || error) {
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the killed run ended by itself: " << status;
  const std::uint64_t kept = std::filesystem::file_size(b.target("killed.bin"));
  ASSERT_GE(kept, 1u << 20);
  ASSERT_LT(kept, bytes.size());

  EXPECT_EQ(b.continue_in_next_run("killed.bin", bytes), bytes.size() - kept);
}

std::filesystem::path only_record(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> records;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") records.push_back(entry.path());
  }
  EXPECT_EQ(records.size(), 1u);
  return records.empty() ? std::filesystem::path() : records[0];
}

TEST(BackgroundDownloads, AFullDiskNeverReplacesAWholeRecord) {
  DownloadBench b(paced_bytes_per_second);
  const std::string bytes = pattern_bytes(4 << 20, 'f');
  b.publish("full.bin", bytes);
  const std::uint64_t kept = b.interrupt_after("full.bin", 256 << 10);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, bytes.size());
  const std::filesystem::path record = only_record(b.local.path() / "transfers");
  const std::string whole_record = read_whole(record);
  ASSERT_TRUE(read_download_record(record));

  {
    // Neither another byte of the file nor a whole record fits any more.
    tavorin::testing::FileSizeLimit full(64);
    auto d = b.downloader();
    auto left = d->current_downloads();
    ASSERT_EQ(left.size(), 1u);
    Finished f;
    start_into(*left[0], f);
    ASSERT_TRUE(b.pump_until([&] { return f.done; }));
    EXPECT_EQ(f.outcome.status, DownloadStatus::failed);
    EXPECT_NE(f.outcome.error.find("could not be written"), std::string::npos) << f.outcome.error;
  }
  // The record on disk is still the whole one from before, with nothing left aside.
  EXPECT_EQ(read_whole(record), whole_record);
  EXPECT_TRUE(read_download_record(record));
  EXPECT_FALSE(std::filesystem::exists(record.string() + ".new"));
  EXPECT_EQ(std::filesystem::file_size(b.target("full.bin")), kept);

  // With room again the transfer continues from the bytes on disk.
  EXPECT_EQ(b.continue_in_next_run("full.bin", bytes), bytes.size() - kept);
}

// A link in the way of the transfer's file or of its record's new copy is replaced,
// never written through: what it leads to stays as it was.
TEST(BackgroundDownloads, ALinkInTheWayIsNeverWrittenThrough) {
  DownloadBench b;
  const std::string bytes = pattern_bytes(1 << 20, 'l');
  b.publish("linked.bin", bytes);
  TempFolder elsewhere;
  const auto outside_file = elsewhere.path() / "file";
  const auto outside_record = elsewhere.path() / "record";
  write_whole(outside_file, "outside");
  write_whole(outside_record, "outside");
  std::filesystem::create_symlink(outside_file, b.target("linked.bin"));
  auto d = b.downloader();
  auto op = d->create_download(b.url("linked.bin"), b.target("linked.bin"));
  const std::filesystem::path record = only_record(b.local.path() / "transfers");
  std::filesystem::create_symlink(outside_record, record.string() + ".new");
  Finished f;
  start_into(*op, f);
  ASSERT_TRUE(b.pump_until([&] { return f.done; }));
  EXPECT_EQ(f.outcome.status, DownloadStatus::completed) << f.outcome.error;
  // Compared whole, never printed: a file written through the link holds a mebibyte.
  EXPECT_TRUE(read_whole(outside_file) == "outside") << "the file was written through the link";
  EXPECT_TRUE(read_whole(outside_record) == "outside") << "the record was written through the link";
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(b.target("linked.bin"))));
  EXPECT_TRUE(read_whole(b.target("linked.bin")) == bytes);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(record.string() + ".new")));
}

TEST(BackgroundDownloads, RecordsReadBackAsWrittenAndRefuseDamage) {
  DownloadRecord written{"https://127.0.0.1:1/x", "/tmp/x", 5, 9, "\"etag\""};
  auto read = parse_download_record(write_download_record(written));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->url, written.url);
  EXPECT_EQ(read->result_file, written.result_file);
  EXPECT_EQ(read->bytes_received, 5u);
  EXPECT_EQ(read->total_bytes, 9u);
  EXPECT_EQ(read->validator, written.validator);
  for (const char* damaged : {"", "{", "[]", R"({"url": 1, "result_file": "x"})", R"({"url": "u"})"}) {
    EXPECT_FALSE(parse_download_record(damaged)) << damaged;
  }
  // A record far larger than any real one is not read at all.
  TempFolder folder;
  write_whole(folder.path() / "huge.json",
              R"({"url": "u", "result_file": "f", "validator": ")" + std::string(100 << 10, 'v') + R"("})");
  EXPECT_FALSE(read_download_record(folder.path() / "huge.json"));
}

TEST(BackgroundDownloads, AFileChangedOnTheServerStartsAgainInsteadOfSplicing) {
  DownloadBench b(paced_bytes_per_second);
  b.publish("changing.bin", pattern_bytes(4 << 20, 'a'));
  const std::uint64_t kept = b.interrupt_after("changing.bin", 256 << 10);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, 4u << 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string replaced = pattern_bytes(4 << 20, 'A');
  b.publish("changing.bin", replaced);

  EXPECT_EQ(b.continue_in_next_run("changing.bin", replaced), replaced.size());
}

TEST(BackgroundDownloads, APausedTransferWaitsForResume) {
  DownloadBench b;
  const std::string bytes = pattern_bytes(1 << 20, 'a');
  b.publish("paused.bin", bytes);
  auto d = b.downloader();
  auto op = d->create_download(b.url("paused.bin"), b.target("paused.bin"));
  op->pause();
  Finished f;
  start_into(*op, f);
  EXPECT_FALSE(b.pump_until([&] { return f.done; }, std::chrono::milliseconds(300)));
  EXPECT_EQ(op->bytes_fetched(), 0u);
  op->resume();
  ASSERT_TRUE(b.pump_until([&] { return f.done; }));
  EXPECT_EQ(f.outcome.status, DownloadStatus::completed) << f.outcome.error;
  EXPECT_EQ(read_whole(b.target("paused.bin")), bytes);
}

TEST(BackgroundDownloads, AStoppedRequestAlwaysContinuesHoweverSoonThePauseIsLifted) {
  // Pauses lifted at once, again and again: whenever the transfer thread finds the
  // pause already gone, the stopped request must still be followed by another, never
  // taken for the end of the file.
  DownloadBench b(paced_bytes_per_second);
  const std::string bytes = pattern_bytes(2 << 20, 'p');
  b.publish("toggled.bin", bytes);
  auto d = b.downloader();
  auto op = d->create_download(b.url("toggled.bin"), b.target("toggled.bin"));
  Finished f;
  start_into(*op, f);
  for (int i = 0; !f.done && i < 2000; ++i) {
    op->pause();
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 5)));
    op->resume();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    b.ui.run_pending();
  }
  ASSERT_TRUE(b.pump_until([&] { return f.done; }));
  EXPECT_EQ(f.outcome.status, DownloadStatus::completed) << f.outcome.error;
  EXPECT_TRUE(read_whole(b.target("toggled.bin")) == bytes);
  // Pausing fetches nothing twice.
  EXPECT_EQ(op->bytes_fetched(), bytes.size());
  EXPECT_TRUE(d->current_downloads().empty());
}

TEST(BackgroundDownloads, CancelEndsTheTransferButKeepsItForLater) {
  DownloadBench b;
  b.publish("cancel.bin", pattern_bytes(1 << 20, 'a'));
  auto d = b.downloader();
  auto op = d->create_download(b.url("cancel.bin"), b.target("cancel.bin"));
  op->pause();
  Finished f;
  start_into(*op, f);
  op->cancel();
  ASSERT_TRUE(b.pump_until([&] { return f.done; }));
  EXPECT_EQ(f.outcome.status, DownloadStatus::canceled);
  op.reset();
  auto again = b.downloader();
  EXPECT_EQ(again->current_downloads().size(), 1u);
}

TEST(BackgroundDownloads, FailuresCarryTheirText) {
  DownloadBench b;
  struct Case {
    std::string url;
    std::string text;
  };
  const Case cases[] = {
      {b.url("missing.bin"), "the server answered 404"},
      {"http://127.0.0.1:" + std::to_string(b.port) + "/files/x", "Protocol \"http\" not supported"},
  };
  auto d = b.downloader();
  for (const Case& c : cases) {
    auto op = d->create_download(c.url, b.target("failed.bin"));
    Finished f;
    start_into(*op, f);
    ASSERT_TRUE(b.pump_until([&] { return f.done; }));
    EXPECT_EQ(f.outcome.status, DownloadStatus::failed) << c.url;
    EXPECT_NE(f.outcome.error.find(c.text), std::string::npos) << f.outcome.error;
  }
}

TEST(BackgroundDownloads, FreeSpaceOfAFolder) {
  TempFolder folder;
  auto free = free_space(folder.path());
  ASSERT_TRUE(free) << free.error();
  EXPECT_GT(*free, 0u);
  // A folder not made yet is measured on its parent's volume.
  auto absent = free_space(folder.path() / "absent" / "deeper");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_GT(*absent, 0u);
}

}  // namespace
}  // namespace tavorin::services
