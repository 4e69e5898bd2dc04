#pragma once
// The download job: one build at a time, file by file through the background
// downloader, into "builds/<id>" of the local folder. Run on a build already present
// it fetches only what is missing or wrong, and a transfer left unfinished by an
// earlier run is continued where it stopped. It ends with one status-line text:
// installed or downloaded, cancelled, or failed.
//
// The job owns its state (what Browse and My builds draw: the build being fetched, its
// bytes, pause and cancel, the last failure) and its one running task. When the job
// goes with the launcher, that task ends where it waits and no transfer's answer or
// progress reaches it. Everything runs on the UI thread except the transfer's progress
// event, which only posts its two numbers back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "launcher/builds.hpp"
#include "launcher/download.hpp"
#include "services/downloader/downloader.hpp"
#include "services/task.hpp"

namespace tavorin::launcher {

class App;
struct Platform;

class DownloadJob {
 public:
  DownloadJob(App& app, Platform& platform);
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  // Starts the job for the build and returns at once. Nothing happens when no build
  // has the id, or while a job runs: there is one download at a time.
  void download(const std::string& build_id);
  // Asks the job to stop: the current transfer ends, and the job with it.
  void cancel();
  // Holds and continues the current file's transfer; without one, pause does nothing.
  void pause();
  void resume();
  // Redraws the running build's card (bar, bytes, speed) and the library's figures.
  void show_progress();

  // What Browse and My builds read. `cancelled` keeps its value until the next start;
  // the failure stays until then too.
  std::string build_id;  // the build being downloaded; empty: no job runs
  std::uint64_t done_bytes = 0;  // files finished, or found complete on disk
  // The listed sizes, grown by each file of unknown size when it finishes.
  std::uint64_t total_bytes = 0;
  std::uint64_t file_bytes = 0;  // received so far of the file being transferred
  std::uint64_t file_total = 0;  // that transfer's own total, for a file of unknown size
  bool cancelled = false;
  bool paused = false;
  std::string failed_id;  // the build whose download failed last (its card offers Retry)
  std::string failure;    // and why
  // That failure is the site's own copy of a file (whole, but not its listed size): a
  // retry would fetch the same bytes, so the card does not offer to resume.
  bool failure_is_site_copy = false;
  // The current file's transfer (none between files).
  std::shared_ptr<services::DownloadOperation> transfer;

 private:
  // The job's steps, each ending the job with its failure text.
  services::Task<void> run(Build build);
  services::Task<Result<std::vector<DownloadFile>>> file_list(const Build& build);
  Status check_free_space();
  services::Task<Status> fetch_files(const Build& build, const std::vector<DownloadFile>& files);
  // One file: skipped when complete on disk, else fetched from its URLs in turn.
  services::Task<Status> fetch_file(const DownloadFile& file, const std::filesystem::path& target,
                                    services::BackgroundDownloader& downloader,
                                    std::vector<std::shared_ptr<services::DownloadOperation>>& unfinished);
  // One URL of a file; the failure's text, empty when the file arrived whole.
  services::Task<std::string> fetch_from(const DownloadFile& file, const std::string& url,
                                         const std::filesystem::path& target,
                                         services::BackgroundDownloader& downloader,
                                         std::vector<std::shared_ptr<services::DownloadOperation>>& unfinished);
  // True when the file on disk is complete and can stay: its listed size (or, of
  // unknown size, not empty and trusted) and bytes, with no transfer left to finish it.
  Result<bool> already_complete(const DownloadFile& file, const std::filesystem::path& target,
                                const services::BackgroundDownloader& downloader,
                                const std::vector<std::shared_ptr<services::DownloadOperation>>& unfinished);
  // Keeps the outcome of a write of the build's library record for the last text.
  void note_record_write(const Status& written, const std::string& build_id);
  void end(const Build& build, const std::string& error);

  App& app_;
  Platform& platform_;
  // The speed sample: its tick count in milliseconds (0: none), the bytes done then,
  // and the speed measured at the last sample in bytes a second.
  std::uint64_t speed_sample_tick_ = 0;
  std::uint64_t speed_sample_bytes_ = 0;
  double speed_ = 0;
  // Why the last write of the build's library record did not reach the settings file
  // (none: it did, or nothing was written). Each write saves the whole store, so a
  // later one that lands mends an earlier failure.
  std::optional<std::string> record_failure_;
  // Counts transfers, so a progress event of a finished transfer is dropped.
  std::uint64_t transfer_serial_ = 0;
  services::TaskOwner tasks_;
};

}  // namespace tavorin::launcher
