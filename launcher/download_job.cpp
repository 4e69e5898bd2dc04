// The download job (see download_job.hpp): its steps, from the file list to the last
// status-line text, and the progress drawn on the running build's card.

#include "launcher/download_job.hpp"

#include <coroutine>
#include <system_error>

#include "launcher/app.hpp"
#include "launcher/launcher_settings.hpp"
#include "launcher/sentences.hpp"

namespace tavorin::launcher {
namespace {

// Awaits one GET through the platform; no GET at all answers status 0.
struct GetAwaiter {
  const std::function<void(std::string, std::function<void(int, std::string)>)>& get;
  std::string url;
  int status = 0;
  std::string body;
  bool await_ready() const noexcept { return !get; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> self) {
    get(url, [this, resume = services::Resumer(self)](int s, std::string b) {
      if (resume.gone()) return;
      status = s;
      body = std::move(b);
      resume();
    });
  }
  void await_resume() const noexcept {}
};

// Starts (or continues) a transfer and awaits its outcome on the UI thread.
struct TransferAwaiter {
  std::shared_ptr<services::DownloadOperation> op;
  services::DownloadOperation::OnProgress progress;
  services::DownloadOutcome outcome;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> self) {
    op->start(std::move(progress), [this, resume = services::Resumer(self)](services::DownloadOutcome o) {
      if (resume.gone()) return;
      outcome = std::move(o);
      resume();
    });
  }
  services::DownloadOutcome await_resume() { return std::move(outcome); }
};

std::uint64_t size_on_disk(const std::filesystem::path& file, std::error_code& error) {
  auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

// True when the file's bytes are the ones the manifest names (always, when it names
// no hash); a file that cannot be read is not.
bool bytes_match(const DownloadFile& file, const std::filesystem::path& path) {
  if (file.sha256.empty()) return true;
  auto hash = services::file_sha256(path);
  return hash && *hash == file.sha256;
}

std::string incomplete_text(const std::string& name) { return name + " arrived incomplete. Retry to resume."; }

// A transfer that ended cleanly brought all the site had: a copy of another size than
// its list entry is the site's own, and a retry would only fetch it again.
std::string site_copy_text(const DownloadFile& file, const std::string& url, std::uint64_t size) {
  const std::string copy = "The copy of " + file.name + " on " + url_host(url);
  if (size < file.size) {
    return copy + " is incomplete (" + format_bytes(size) + " of " + format_bytes(file.size) + ").";
  }
  return copy + " is larger than the build's file list says (" + format_bytes(size) + ", not " +
         format_bytes(file.size) + ").";
}

}  // namespace

DownloadJob::DownloadJob(App& app, Platform& platform) : app_(app), platform_(platform), tasks_(platform.loop) {}

void DownloadJob::download(const std::string& id) {
  auto build = app_.find_build(id);
  if (!build || !build_id.empty()) return;
  build_id = id;
  cancelled = paused = false;
  failed_id.clear();
  failure.clear();
  failure_is_site_copy = false;
  done_bytes = total_bytes = file_bytes = file_total = 0;
  speed_sample_tick_ = speed_sample_bytes_ = 0;
  speed_ = 0;
  record_failure_.reset();
  app_.set_status("Downloading " + build->version_name);
  app_.browse_page->render_browse();
  app_.library_page->render_library();
  tasks_.start(run(std::move(*build)));
}

void DownloadJob::cancel() {
  cancelled = true;
  if (transfer) transfer->cancel();
}

void DownloadJob::pause() {
  if (!transfer) return;
  transfer->pause();
  paused = true;
  app_.browse_page->render_browse();
}

void DownloadJob::resume() {
  paused = false;
  if (transfer) transfer->resume();
  app_.browse_page->render_browse();
}

services::Task<void> DownloadJob::run(Build build) {
  std::string error;
  Status fetched;
  auto listed = co_await file_list(build);
  if (!listed) {
    fetched = fail(listed.error());
  } else {
    fetched = co_await fetch_files(build, *listed);
  }
  if (!fetched && !cancelled) error = fetched.error();
  end(build, error);
}

// A manifest under the download base, or one package from the build's mirrors.
services::Task<Result<std::vector<DownloadFile>>> DownloadJob::file_list(const Build& build) {
  if (build.download_base.empty()) co_return mirror_file_list(build);
  if (build.download_base.rfind("https://", 0) != 0) co_return fail(no_address_text);
  GetAwaiter manifest{platform_.get_url, build.download_base + "manifest.json"};
  co_await manifest;
  co_return read_manifest(manifest.status, manifest.body, build);
}

// Files that will be skipped still count: the space is checked against the whole build.
Status DownloadJob::check_free_space() {
  std::uint64_t free = 0;
  if (platform_.free_space) {
    auto measured = platform_.free_space(platform_.local_folder);
    if (!measured) return fail(measured.error());
    free = *measured;
  }
  if (free != 0 && total_bytes != 0 && free < total_bytes) {
    return fail("This build needs " + format_bytes(total_bytes) + " and this Xbox has " + format_bytes(free) + " free.");
  }
  return {};
}

services::Task<Status> DownloadJob::fetch_files(const Build& build, const std::vector<DownloadFile>& files) {
  for (const DownloadFile& f : files) total_bytes += f.size;
  if (auto space = check_free_space(); !space) co_return space;

  const std::filesystem::path folder = app_.builds_folder() / build.id;
  std::error_code folder_error;
  std::filesystem::create_directories(folder, folder_error);
  if (folder_error) co_return fail(folder_error.message());
  // Not installed while its files are being replaced.
  note_record_write(app_.set_installed(build.id, false), build.id);

  services::BackgroundDownloader downloader(
      platform_.local_folder / "transfers",
      [&loop = platform_.loop](std::function<void()> work) { loop.dispatcher().post(std::move(work)); },
      platform_.downloader_options);
  // The transfers an earlier run left unfinished, read once for the whole job.
  auto unfinished = downloader.current_downloads();

  for (const DownloadFile& file : files) {
    if (cancelled) co_return Status{};
    file_bytes = file_total = 0;
    const std::filesystem::path target = folder / file.name;
    auto fetched = co_await fetch_file(file, target, downloader, unfinished);
    if (!fetched || cancelled) co_return fetched;
  }
  // Installed only with every file in place at its listed size: a file changed or cut
  // short meanwhile (a full disk) leaves the build not installed.
  for (const DownloadFile& file : files) {
    std::error_code error;
    const std::uint64_t size = size_on_disk(folder / file.name, error);
    if (error || (file.size != 0 ? size != file.size : size == 0)) co_return fail(incomplete_text(file.name));
  }
  note_record_write(app_.set_installed(build.id, true), build.id);
  co_return Status{};
}

void DownloadJob::note_record_write(const Status& written, const std::string& id) {
  // A write the settings file did not take, where the file already holds the record as
  // it is held now (an installed build checked in a folder that takes no writes), leaves
  // the next start finding what this run has: nothing to say.
  if (written || app_.installed_record_saved(id)) {
    record_failure_.reset();
  } else {
    record_failure_ = written.error();
  }
}

Result<bool> DownloadJob::already_complete(const DownloadFile& file, const std::filesystem::path& target,
                                          const services::BackgroundDownloader& downloader,
                                          const std::vector<std::shared_ptr<services::DownloadOperation>>& unfinished) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, error))) return false;
  if (std::filesystem::is_directory(target, error)) return fail("a folder stands where " + file.name + " goes");
  const std::uint64_t size = size_on_disk(target, error);
  if (error) return fail(error.message());
  // A file with a transfer record, whole or damaged, may be partial whatever its size:
  // it is continued (or, without a readable record, fetched again), never trusted.
  bool partial = false;
  for (const auto& op : unfinished) partial = partial || op->result_file() == target.string();
  for (const std::string& url : file.urls) partial = partial || downloader.has_record(url, target);
  const bool whole = file.size != 0 ? size == file.size : file.trust_existing && size != 0;
  if (!whole || partial) return false;
  if (bytes_match(file, target)) {
    if (file.size != 0) done_bytes += size;
    return true;
  }
  // Bytes other than the listed ones are fetched again from the first byte.
  std::filesystem::remove(target, error);
  if (error) return fail(error.message());
  return false;
}

services::Task<Status> DownloadJob::fetch_file(const DownloadFile& file, const std::filesystem::path& target,
                                               services::BackgroundDownloader& downloader,
                                               std::vector<std::shared_ptr<services::DownloadOperation>>& unfinished) {
  auto complete = already_complete(file, target, downloader, unfinished);
  if (!complete) co_return fail(complete.error());
  if (*complete) {
    if (file.size != 0) show_progress();
    co_return Status{};
  }
  std::string last_failure;
  for (const std::string& url : file.urls) {
    if (cancelled) co_return Status{};
    std::string failed = co_await fetch_from(file, url, target, downloader, unfinished);
    if (failed.empty()) {
      show_progress();
      co_return Status{};
    }
    // A transfer ended by Cancel ends the job, as cancelled.
    if (cancelled) co_return Status{};
    last_failure = std::move(failed);
  }
  if (cancelled) co_return Status{};
  co_return fail(last_failure.empty() ? "No download mirror answered." : last_failure);
}

services::Task<std::string> DownloadJob::fetch_from(const DownloadFile& file, const std::string& url,
                                                    const std::filesystem::path& target,
                                                    services::BackgroundDownloader& downloader,
                                                    std::vector<std::shared_ptr<services::DownloadOperation>>& unfinished) {
  failure_is_site_copy = false;
  // A transfer of this URL into this file left by an earlier run is continued.
  std::shared_ptr<services::DownloadOperation> op;
  for (auto& candidate : unfinished) {
    if (candidate->result_file() == target.string() && candidate->requested_uri() == url) op = candidate;
  }
  if (!op) op = downloader.create_download(url, target);
  transfer = op;
  if (paused) op->pause();
  const std::uint64_t serial = ++transfer_serial_;
  const bool size_known = file.size != 0;
  // The event comes on the transfer's thread and only hands its two numbers to the UI
  // thread, behind input and drawing; there they count only while this transfer is
  // still the job's current one.
  auto count_progress = tasks_.guard([this, serial, size_known](services::DownloadProgress p) {
    if (serial != transfer_serial_ || build_id.empty()) return;
    file_bytes = p.bytes_received;
    if (!size_known) file_total = p.total_bytes_to_receive;
    show_progress();
  });
  services::Dispatcher& ui = platform_.loop.dispatcher();
  auto on_download_progress = [&ui, count_progress](services::DownloadProgress p) {
    ui.post([count_progress, p]() mutable { count_progress(p); }, services::Priority::low);
  };
  // A named awaiter: g++ 12 mishandles braced temporaries inside co_await.
  TransferAwaiter awaited{op, on_download_progress, {}};
  services::DownloadOutcome outcome = co_await awaited;
  ++transfer_serial_;  // later progress events of this transfer are stale
  transfer = nullptr;
  std::erase(unfinished, op);

  if (outcome.status != services::DownloadStatus::completed) {
    co_return outcome.status == services::DownloadStatus::canceled ? std::string("The transfer was cancelled.")
                                                                   : outcome.error;
  }
  std::error_code error;
  const std::uint64_t size = size_on_disk(target, error);
  if (error) co_return error.message();
  if (file.size != 0 && size != file.size) {
    failure_is_site_copy = true;
    co_return site_copy_text(file, url, size);
  }
  if (size == 0) co_return file.name + " arrived empty.";
  if (!bytes_match(file, target)) {
    // Removed, so that a retry fetches it whole instead of finding it complete.
    std::filesystem::remove(target, error);
    co_return arrived_damaged_text(file.name);
  }
  done_bytes += size;
  if (file.size == 0) total_bytes += size;
  file_bytes = file_total = 0;
  co_return std::string();
}

void DownloadJob::end(const Build& build, const std::string& error) {
  transfer = nullptr;
  build_id.clear();
  paused = false;
  std::string text;
  if (!error.empty()) {
    failed_id = build.id;
    failure = error;
    text = "Download failed: " + error;
  } else if (cancelled) {
    text = "Download cancelled. Download again to continue where it stopped.";
  } else if (record_failure_) {
    // Every file is in place, but the next start will not find the build installed.
    text = build.built_in ? "Installed " + build.version_name + " for this run."
                          : "Downloaded " + build.version_name + ", in My builds for this run.";
  } else if (build.built_in) {
    text = "Installed " + build.version_name + ". Press Play in My builds.";
  } else {
    text = "Downloaded " + build.version_name + ".";
  }
  if (record_failure_) {
    // A job that ended early took the build's record away in memory only: the next
    // start finds it installed again.
    if (!error.empty() || cancelled) text = end_sentence(text) + " Out of My builds for this run.";
    text += " " + local_save_failure_text(*record_failure_);
  }
  app_.set_status(text);
  app_.library_page->render_library();
  app_.browse_page->render_browse();
}

void DownloadJob::show_progress() {
  app_.library_page->update_library_summary();
  BrowsePage& browse = *app_.browse_page;
  if (build_id.empty() || !browse.download_bar) return;
  const std::uint64_t done = done_bytes + file_bytes;
  const std::uint64_t total = total_bytes + file_total;
  if (total == 0) {
    if (browse.download_label) browse.download_label->text = "Checking download mirrors...";
    app_.invalidate();
    return;
  }
  set_progress_fraction(*browse.download_bar, static_cast<double>(done) / static_cast<double>(total));
  if (browse.download_label) {
    browse.download_label->text =
        std::string(paused ? "Paused" : "Downloading") + "  " + format_bytes(done) + " / " + format_bytes(total);
  }
  const std::uint64_t now = platform_.tick_count ? platform_.tick_count() : 0;
  if (speed_sample_tick_ == 0 || done < speed_sample_bytes_) {
    speed_sample_tick_ = now;
    speed_sample_bytes_ = done;
  } else if (now - speed_sample_tick_ >= 1000) {
    speed_ = static_cast<double>(done - speed_sample_bytes_) * 1000.0 / static_cast<double>(now - speed_sample_tick_);
    speed_sample_tick_ = now;
    speed_sample_bytes_ = done;
  }
  if (browse.download_speed_label) {
    browse.download_speed_label->text =
        !paused && speed_ > 0 ? format_bytes(static_cast<std::uint64_t>(speed_)) + "/s" : "";
  }
  app_.invalidate();
}

}  // namespace tavorin::launcher
