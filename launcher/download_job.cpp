// The download job: one build at a time, file by file through the background
// downloader, into "builds/<id>" of the local folder. Its state lives in the download
// members of the shared state, which Browse and My builds read; everything here runs
// on the UI thread except the transfer's progress event, which only posts its two
// numbers back.

#include <coroutine>
#include <system_error>

#include "launcher/app.hpp"
#include "launcher/download.hpp"

namespace tavorin::launcher {
namespace {

// Pause and Resume of the current file's transfer, as Browse's buttons reach it.
class TransferControl : public DownloadOperation {
 public:
  explicit TransferControl(std::shared_ptr<services::DownloadOperation> op) : op_(std::move(op)) {}
  void Pause() override { op_->pause(); }
  void Resume() override { op_->resume(); }

 private:
  std::shared_ptr<services::DownloadOperation> op_;
};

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

}  // namespace

std::optional<Build> App::find_build(const std::string& id) const {
  for (const Build& b : state.builds) {
    if (b.id == id) return b;
  }
  return std::nullopt;
}

void App::download(const std::string& build_id) {
  auto build = find_build(build_id);
  if (!build || !state.download_build_id.empty()) return;
  state.download_build_id = build_id;
  state.download_cancel = state.download_paused = false;
  state.download_failed_id.clear();
  state.download_failure.clear();
  state.download_done_bytes = state.download_total_bytes = state.download_file_bytes = state.download_file_total = 0;
  state.speed_sample_tick = state.speed_sample_bytes = 0;
  state.download_speed = 0;
  set_status("Downloading " + build->version_name);
  browse_page->render_browse();
  library_page->render_library();
  tasks_.start(run_download(std::move(*build)));
}

void App::cancel_download() {
  state.download_cancel = true;
  if (state.download_transfer) state.download_transfer->cancel();
}

services::Task<void> App::run_download(Build build) {
  std::string error;
  // The job's steps outside a transfer; a failure's text ends the job.
  auto job = [&]() -> services::Task<Result<bool>> {
    std::vector<DownloadFile> files;
    if (!build.download_base.empty()) {
      if (build.download_base.rfind("https://", 0) != 0) co_return fail(no_address_text);
      GetAwaiter manifest{platform_.get_url, build.download_base + "manifest.json"};
      co_await manifest;
      auto listed = read_manifest(manifest.status, manifest.body, build);
      if (!listed) co_return fail(listed.error());
      files = std::move(*listed);
    } else {
      auto listed = mirror_file_list(build);
      if (!listed) co_return fail(listed.error());
      files = std::move(*listed);
    }
    for (const DownloadFile& f : files) state.download_total_bytes += f.size;

    std::uint64_t free = 0;
    if (platform_.free_space) {
      auto measured = platform_.free_space(platform_.local_folder);
      if (!measured) co_return fail(measured.error());
      free = *measured;
    }
    if (free != 0 && state.download_total_bytes != 0 && free < state.download_total_bytes) {
      co_return fail("This build needs " + format_bytes(state.download_total_bytes) + " and this Xbox has " + format_bytes(free) +
                     " free.");
    }

    const std::filesystem::path folder = builds_folder() / build.id;
    std::error_code fs_error;
    std::filesystem::create_directories(folder, fs_error);
    if (fs_error) co_return fail(fs_error.message());
    set_installed(build.id, false);

    services::BackgroundDownloader downloader(
        platform_.local_folder / "transfers",
        [&loop = platform_.loop](std::function<void()> work) { loop.dispatcher().post(std::move(work)); },
        platform_.downloader_options);
    auto current = downloader.current_downloads();

    for (const DownloadFile& file : files) {
      if (state.download_cancel) break;
      state.download_file_bytes = state.download_file_total = 0;
      const std::filesystem::path target = folder / file.name;
      if (std::filesystem::exists(std::filesystem::symlink_status(target, fs_error))) {
        if (std::filesystem::is_directory(target, fs_error)) co_return fail("a folder stands where " + file.name + " goes");
        const std::uint64_t size = size_on_disk(target, fs_error);
        if (fs_error) co_return fail(fs_error.message());
        // A file with a transfer record, whole or damaged, may be partial whatever
        // its size: it is continued (or, without a readable record, fetched again),
        // never trusted.
        bool unfinished = false;
        for (auto& op : current) unfinished = unfinished || op->result_file() == target.string();
        for (const std::string& url : file.urls) unfinished = unfinished || downloader.has_record(url, target);
        const bool whole = file.size != 0 ? size == file.size : file.trust_existing && size != 0;
        if (whole && !unfinished) {
          if (bytes_match(file, target)) {
            if (file.size != 0) {
              state.download_done_bytes += size;
              show_download_progress();
            }
            continue;
          }
          // Bytes other than the listed ones are fetched again from the first byte.
          std::filesystem::remove(target, fs_error);
          if (fs_error) co_return fail(fs_error.message());
        }
      }

      std::string last_failure;
      bool finished = false;
      for (const std::string& url : file.urls) {
        if (state.download_cancel) break;
        std::shared_ptr<services::DownloadOperation> op;
        for (auto& candidate : current) {
          if (candidate->result_file() == target.string() && candidate->requested_uri() == url) op = candidate;
        }
        if (!op) op = downloader.create_download(url, target);
        state.download_transfer = op;
        state.download_operation = std::make_shared<TransferControl>(op);
        if (state.download_paused) op->pause();
        const std::uint64_t serial = ++state.download_transfer_serial;
        const bool size_known = file.size != 0;
        // on_download_progress: runs on the transfer's thread and only hands its two
        // numbers to the UI thread, behind input and drawing, where they count only
        // while the launcher is there.
        auto count_progress = tasks_.guard([this, serial, size_known](services::DownloadProgress p) {
          if (serial != state.download_transfer_serial || state.download_build_id.empty()) return;
          state.download_file_bytes = p.bytes_received;
          if (!size_known) state.download_file_total = p.total_bytes_to_receive;
          show_download_progress();
        });
        services::Dispatcher& ui = platform_.loop.dispatcher();
        auto on_download_progress = [&ui, count_progress](services::DownloadProgress p) {
          ui.post([count_progress, p]() mutable { count_progress(p); }, services::Priority::low);
        };
        // A named awaiter: g++ 12 mishandles braced temporaries inside co_await.
        TransferAwaiter transfer{op, on_download_progress, {}};
        services::DownloadOutcome outcome = co_await transfer;
        ++state.download_transfer_serial;  // later progress events of this transfer are stale
        state.download_transfer = nullptr;
        state.download_operation = nullptr;
        std::erase(current, op);

        std::string failure;
        if (outcome.status == services::DownloadStatus::completed) {
          const std::uint64_t size = size_on_disk(target, fs_error);
          if (fs_error) {
            failure = fs_error.message();
          } else if (file.size != 0 && size != file.size) {
            failure = file.name + " arrived incomplete. Retry to resume.";
          } else if (size == 0) {
            failure = file.name + " arrived empty.";
          } else if (!bytes_match(file, target)) {
            // Removed, so that a retry fetches it whole instead of finding it complete.
            std::filesystem::remove(target, fs_error);
            failure = arrived_damaged_text(file.name);
          } else {
            state.download_done_bytes += size;
            if (file.size == 0) state.download_total_bytes += size;
            state.download_file_bytes = state.download_file_total = 0;
            finished = true;
            break;
          }
        } else {
          failure = outcome.status == services::DownloadStatus::canceled ? "The transfer was cancelled." : outcome.error;
        }
        if (state.download_cancel) co_return false;
        last_failure = failure;
      }
      if (!finished) {
        if (state.download_cancel) break;
        co_return fail(last_failure.empty() ? "No download mirror answered." : last_failure);
      }
      show_download_progress();
    }
    if (state.download_cancel) co_return true;
    // Installed only with every file in place at its listed size: a file changed or
    // cut short meanwhile (a full disk) leaves the build not installed.
    for (const DownloadFile& file : files) {
      const std::uint64_t size = size_on_disk(folder / file.name, fs_error);
      if (fs_error || (file.size != 0 ? size != file.size : size == 0)) {
        co_return fail(file.name + " arrived incomplete. Retry to resume.");
      }
    }
    set_installed(build.id, true);
    co_return true;
  };
  auto outcome = co_await job();
  if (!outcome && !state.download_cancel) error = outcome.error();

  state.download_transfer = nullptr;
  state.download_operation = nullptr;
  state.download_build_id.clear();
  state.download_paused = false;
  if (!error.empty()) {
    state.download_failed_id = build.id;
    state.download_failure = error;
    set_status("Download failed: " + error);
  } else if (state.download_cancel) {
    set_status("Download cancelled. Download again to continue where it stopped.");
  } else if (build.built_in) {
    set_status("Installed " + build.version_name + ". Press Play in My builds.");
  } else {
    set_status("Downloaded " + build.version_name + ".");
  }
  library_page->render_library();
  browse_page->render_browse();
}

void App::show_download_progress() {
  library_page->update_library_summary();
  if (state.download_build_id.empty() || !browse_page->download_bar) return;
  const std::uint64_t done = state.download_done_bytes + state.download_file_bytes;
  const std::uint64_t total = state.download_total_bytes + state.download_file_total;
  if (total == 0) {
    if (browse_page->download_label) browse_page->download_label->text = "Checking download mirrors...";
    invalidate();
    return;
  }
  set_progress_fraction(*browse_page->download_bar, static_cast<double>(done) / static_cast<double>(total));
  if (browse_page->download_label) {
    browse_page->download_label->text =
        std::string(state.download_paused ? "Paused" : "Downloading") + "  " + format_bytes(done) + " / " + format_bytes(total);
  }
  const std::uint64_t now = platform_.tick_count ? platform_.tick_count() : 0;
  if (state.speed_sample_tick == 0 || done < state.speed_sample_bytes) {
    state.speed_sample_tick = now;
    state.speed_sample_bytes = done;
  } else if (now - state.speed_sample_tick >= 1000) {
    state.download_speed = static_cast<double>(done - state.speed_sample_bytes) * 1000.0 / static_cast<double>(now - state.speed_sample_tick);
    state.speed_sample_tick = now;
    state.speed_sample_bytes = done;
  }
  if (browse_page->download_speed_label) {
    browse_page->download_speed_label->text =
        !state.download_paused && state.download_speed > 0 ? format_bytes(static_cast<std::uint64_t>(state.download_speed)) + "/s" : "";
  }
  invalidate();
}

void App::pause_download() {
  if (!state.download_operation) return;
  try {
    state.download_operation->Pause();
  } catch (const std::exception&) {
    // A transfer that cannot pause keeps running; the card still shows the choice.
  }
  state.download_paused = true;
  browse_page->render_browse();
}

void App::resume_download() {
  state.download_paused = false;
  if (state.download_operation) {
    try {
      state.download_operation->Resume();
    } catch (const std::exception&) {
      // As for pause: the state follows the player's choice.
    }
  }
  browse_page->render_browse();
}

}  // namespace tavorin::launcher
