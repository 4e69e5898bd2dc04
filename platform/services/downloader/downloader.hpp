#pragma once
// The background downloader: transfers of one URL into one file that outlive the
// process. Each transfer keeps a small record on disk beside the others (URL, result
// file, bytes so far, the server's validator), so a transfer the launcher left
// unfinished (closed, killed, cancelled) is found again by `current_downloads` and
// continues where it stopped. A continued transfer asks only for the missing bytes
// ("Range") and only while the server's file is the one it started ("If-Range"): a
// changed file answers whole and the transfer starts again instead of splicing two
// versions.
//
//   BackgroundDownloader downloader(records, post_to_ui);
//   auto op = downloader.create_download(url, file);
//   op->start([](DownloadProgress p) { /* transfer thread */ },
//             [](DownloadOutcome o) { /* UI thread */ });
//
// Progress is reported on the transfer's own thread; the outcome comes back through
// the post function. Only https:// URLs are fetched, with certificate checks on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace tavorin::services {

struct DownloadProgress {
  std::uint64_t bytes_received = 0;
  // 0 while the server has not said.
  std::uint64_t total_bytes_to_receive = 0;
};

enum class DownloadStatus { completed, canceled, failed };

struct DownloadOutcome {
  DownloadStatus status = DownloadStatus::failed;
  std::string error;  // the failure's text; empty unless failed
};

// What a transfer keeps on disk between runs.
struct DownloadRecord {
  std::string url;
  std::string result_file;
  std::uint64_t bytes_received = 0;
  std::uint64_t total_bytes = 0;
  // The server's ETag (or, without one, its Last-Modified) of the file being fetched.
  std::string validator;
};

struct DownloaderOptions {
  // Extra trust anchors (PEM) on top of the system's; empty: the system's only.
  std::string extra_ca_file;
  long connect_timeout_ms = 10'000;
  // A transfer that receives nothing for this long fails.
  long stall_timeout_ms = 30'000;
};

using PostWork = std::function<void(std::function<void()>)>;

class DownloadOperation {
 public:
  using OnProgress = std::function<void(DownloadProgress)>;
  using OnDone = std::function<void(DownloadOutcome)>;

  ~DownloadOperation();
  DownloadOperation(const DownloadOperation&) = delete;
  DownloadOperation& operator=(const DownloadOperation&) = delete;

  const std::string& requested_uri() const { return record_.url; }
  const std::string& result_file() const { return record_.result_file; }

  // Runs the transfer (from where its file stopped) on a thread of its own; `done`
  // is posted exactly once, unless the downloader is destroyed first. A second
  // start while one runs is ignored.
  void start(OnProgress progress, OnDone done);
  // Pause keeps the bytes so far and holds the transfer until `resume`.
  void pause();
  void resume();
  // Ends the transfer as cancelled; its record and bytes stay for a later run.
  void cancel();
  DownloadProgress progress() const;
  // Bytes this operation took from the network (not those found on disk).
  std::uint64_t bytes_fetched() const { return fetched_.load(); }

 private:
  friend class BackgroundDownloader;
  DownloadOperation(DownloadRecord record, std::filesystem::path record_file, DownloaderOptions options, PostWork post);
  // How one request ended. A request stopped by pause, cancel or the downloader going
  // away is always followed by another (or by the cancel's outcome), whatever the
  // flags say by the time the thread looks: only the request itself knows the file is
  // whole.
  struct FetchEnd {
    enum Kind { finished, stopped, failed } kind = failed;
    std::string error;
  };
  void run();
  // One request from the current end of the file.
  FetchEnd fetch_once();
  // Writes the record aside, syncs it and renames it over the last one, so the record
  // on disk is always a whole one: the new one or, when any step fails (a full disk),
  // the one before.
  Status save_record();
  void finish(DownloadOutcome outcome);

  DownloadRecord record_;
  std::filesystem::path record_file_;
  DownloaderOptions options_;
  PostWork post_;
  OnProgress on_progress_;
  OnDone on_done_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool paused_ = false;
  bool canceled_ = false;
  bool stopping_ = false;  // the downloader is going away: end without an outcome
  bool started_ = false;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> fetched_{0};
  friend struct CurlTransfer;
};

class BackgroundDownloader {
 public:
  // `records_folder` holds one record per unfinished transfer (created when missing).
  BackgroundDownloader(std::filesystem::path records_folder, PostWork post, DownloaderOptions options = {});
  ~BackgroundDownloader();
  BackgroundDownloader(const BackgroundDownloader&) = delete;
  BackgroundDownloader& operator=(const BackgroundDownloader&) = delete;

  // The transfers left unfinished by this or an earlier run, not yet started here.
  std::vector<std::shared_ptr<DownloadOperation>> current_downloads();
  // A new transfer from the first byte; a record for the same file and URL is replaced.
  std::shared_ptr<DownloadOperation> create_download(const std::string& url, const std::filesystem::path& result_file);
  // True when a record of a transfer of `url` into `result_file` is on disk, whole or
  // damaged: the file may then be partial, whatever its size.
  bool has_record(const std::string& url, const std::filesystem::path& result_file) const;

 private:
  std::filesystem::path record_path(const std::string& url, const std::string& file) const;

  std::filesystem::path folder_;
  PostWork post_;
  DownloaderOptions options_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<DownloadOperation>> made_;
};

// The free bytes of the volume that holds `folder`.
Result<std::uint64_t> free_space(const std::filesystem::path& folder);

// Milliseconds since an arbitrary start, never going back (the speed sample's clock).
std::uint64_t tick_count_ms();

// Record files on disk (exposed for the tests of a resumed run).
Result<DownloadRecord> read_download_record(const std::filesystem::path& file);
// A record's text as written to disk, and read back; any text either reads or fails.
std::string write_download_record(const DownloadRecord& record);
Result<DownloadRecord> parse_download_record(std::string_view text);

// The SHA-256 of a file's bytes in lower-case hex.
Result<std::string> file_sha256(const std::filesystem::path& file);

}  // namespace tavorin::services
