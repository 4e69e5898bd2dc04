#include "services/downloader/downloader.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/file.hpp"

namespace tavorin::services {
namespace {

// The Debian build of libcurl looks here when no CA path is given; naming it keeps
// the system's roots trusted when an extra anchor file replaces the default bundle.
constexpr const char* system_ca_folder = "/etc/ssl/certs";
// The record is rewritten after this many new bytes, so a killed run loses little.
constexpr std::uint64_t record_interval_bytes = 8u << 20;
// The file's write buffer.
constexpr std::size_t write_buffer_bytes = 1u << 20;
// Progress is reported at most this often (and once more at the end).
constexpr long progress_interval_ms = 100;
// A record is a few hundred bytes; anything much larger is not one.
constexpr std::uintmax_t record_most_bytes = 64u << 10;

std::string errno_text() { return std::strerror(errno); }
std::string unwritable_text() { return "the file could not be written (" + errno_text() + ")"; }

// The file's buffered bytes handed to the system and on the disk, so a record written
// after this never counts bytes that could still be lost.
bool flush_to_disk(std::FILE* file) { return std::fflush(file) == 0 && ::fdatasync(fileno(file)) == 0; }

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim_line(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

bool header_is(const std::string& line, const char* name, std::string& value) {
  const std::size_t length = std::strlen(name);
  if (line.size() <= length || line[length] != ':') return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i]))) return false;
  }
  value = trim_line(line.substr(length + 1));
  return true;
}

// The size after the slash of "bytes a-b/size" or "bytes */size"; 0 when unknown.
std::uint64_t content_range_size(const std::string& value) {
  const std::size_t slash = value.rfind('/');
  if (slash == std::string::npos) return 0;
  try {
    return std::stoull(value.substr(slash + 1));
  } catch (...) {
    return 0;
  }
}

// The bytes of a regular file at that name; anything else there (a link, to anywhere,
// included) holds none of the transfer's.
std::uint64_t file_size_or_zero(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return 0;
  auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace

// The state of one request while libcurl runs it.
struct CurlTransfer {
  DownloadOperation& op;
  std::FILE* file = nullptr;
  std::uint64_t offset = 0;  // where the request asked to start
  bool body_started = false;
  bool refused = false;  // the answer was not one to write
  long status = 0;
  std::string etag, last_modified, content_range;
  std::uint64_t content_length = 0;
  bool has_content_length = false;
  std::uint64_t since_record = 0;
  std::string write_error;

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CurlTransfer*>(user);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after an interim one)
      t->etag.clear();
      t->last_modified.clear();
      t->content_range.clear();
      t->has_content_length = false;
    }
    std::string value;
    if (header_is(line, "ETag", value)) t->etag = value;
    if (header_is(line, "Last-Modified", value)) t->last_modified = value;
    if (header_is(line, "Content-Range", value)) t->content_range = value;
    if (header_is(line, "Content-Length", value)) {
      try {
        t->content_length = std::stoull(value);
        t->has_content_length = true;
      } catch (...) {
      }
    }
    return size * count;
  }

  // The first bytes of the body decide how the file is written: a ranged answer
  // continues it, a whole one replaces it (the server's file changed, or it ignores
  // ranges), anything else is not written at all.
  bool begin_body(CURL* easy) {
    body_started = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    DownloadRecord& r = op.record_;
    if (status == 206 && offset > 0) {
      if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
      std::uint64_t total = content_range_size(content_range);
      if (total) r.total_bytes = total;
    } else if (status == 200) {
      if (std::fflush(file) != 0 || ::ftruncate(fileno(file), 0) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
      op.received_ = 0;
      r.validator = !etag.empty() ? etag : last_modified;
      r.total_bytes = has_content_length ? content_length : 0;
    } else {
      refused = true;
      return false;
    }
    op.total_ = r.total_bytes;
    // The validator goes to disk before the first byte of this answer does (and after a
    // whole answer emptied the file), so a run killed from here on continues the file
    // instead of starting it again, and never splices two versions of it.
    r.bytes_received = op.received_;
    if (!flush_to_disk(file)) {
      write_error = unwritable_text();
      return false;
    }
    if (auto saved = op.save_record(); !saved) {
      write_error = saved.error();
      return false;
    }
    return true;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CurlTransfer*>(user);
    const size_t bytes = size * count;
    if (!t->body_started && !t->begin_body(t->easy)) return 0;
    if (std::fwrite(data, 1, bytes, t->file) != bytes) {
      t->write_error = unwritable_text();
      return 0;
    }
    t->op.received_ += bytes;
    t->op.fetched_ += bytes;
    t->since_record += bytes;
    if (t->since_record >= record_interval_bytes) {
      t->since_record = 0;
      if (!flush_to_disk(t->file)) {
        t->write_error = unwritable_text();
        return 0;
      }
      t->op.record_.bytes_received = t->op.received_;
      if (auto saved = t->op.save_record(); !saved) {
        t->write_error = saved.error();
        return 0;
      }
    }
    return bytes;
  }

  static int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<CurlTransfer*>(user);
    {
      std::lock_guard lock(t->op.mutex_);
      if (t->op.paused_ || t->op.canceled_ || t->op.stopping_) return 1;  // ends the request
    }
    t->report();
    return 0;
  }

  void report(bool force = false) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_report < std::chrono::milliseconds(progress_interval_ms)) return;
    last_report = now;
    if (op.on_progress_) op.on_progress_(op.progress());
  }

  CURL* easy = nullptr;
  std::chrono::steady_clock::time_point last_report{};
};

DownloadOperation::DownloadOperation(DownloadRecord record, std::filesystem::path record_file, DownloaderOptions options,
                                     PostWork post)
    : record_(std::move(record)), record_file_(std::move(record_file)), options_(std::move(options)), post_(std::move(post)) {
  received_ = std::min<std::uint64_t>(record_.bytes_received, file_size_or_zero(record_.result_file));
  total_ = record_.total_bytes;
}

DownloadOperation::~DownloadOperation() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void DownloadOperation::start(OnProgress progress, OnDone done) {
  std::lock_guard lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  on_progress_ = std::move(progress);
  on_done_ = std::move(done);
  thread_ = std::thread([this] { run(); });
}

void DownloadOperation::pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void DownloadOperation::resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  wake_.notify_all();
}

void DownloadOperation::cancel() {
  {
    std::lock_guard lock(mutex_);
    canceled_ = true;
  }
  wake_.notify_all();
}

DownloadProgress DownloadOperation::progress() const { return {received_.load(), total_.load()}; }

Status DownloadOperation::save_record() {
  if (Status written = replace_file(record_file_, write_download_record(record_), ".new"); !written) {
    return fail("the transfer record could not be written (" + written.error() + ")");
  }
  return {};
}

void DownloadOperation::finish(DownloadOutcome outcome) {
  std::function<void(DownloadOutcome)> done;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    done = std::move(on_done_);
  }
  if (done && post_) post_([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
}

void DownloadOperation::run() {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !paused_ || canceled_ || stopping_; });
      if (stopping_) return;
      if (canceled_) {
        lock.unlock();
        // A record that cannot be written here leaves the one before, which still
        // describes bytes that are on disk: the next run continues from those.
        (void)save_record();
        finish({DownloadStatus::canceled, {}});
        return;
      }
    }
    FetchEnd end = fetch_once();
    record_.bytes_received = received_;
    if (end.kind == FetchEnd::stopped) {
      // Paused, cancelled or going away; a pause may already be lifted again, so the
      // loop's top decides what comes next, never the flags read here.
      (void)save_record();
      continue;
    }
    if (end.kind == FetchEnd::failed) {
      (void)save_record();
      finish({DownloadStatus::failed, end.error});
      return;
    }
    std::error_code ignored;
    std::filesystem::remove(record_file_, ignored);
    finish({DownloadStatus::completed, {}});
    return;
  }
}

DownloadOperation::FetchEnd DownloadOperation::fetch_once() {
  init_curl_once();
  auto failed = [](std::string text) { return FetchEnd{FetchEnd::failed, std::move(text)}; };
  // The bytes already in the file are kept only while the server can vouch that its
  // file is the same one (a validator to send with If-Range).
  std::uint64_t offset = file_size_or_zero(record_.result_file);
  if (record_.validator.empty()) offset = 0;
  // The file is the transfer's own and never written through a link: bytes already
  // there are continued in place, and a file started from its first byte is made new.
  int fd = -1;
  if (offset > 0) {
    do {
      fd = ::open(record_.result_file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(unwritable_text());
  } else {
    // A build's files are no secret: they get the permissions any new file gets.
    auto made = create_new_file(record_.result_file, 0666);
    if (!made) return failed("the file could not be written (" + made.error() + ")");
    fd = *made;
  }
  std::FILE* file = ::fdopen(fd, offset > 0 ? "r+b" : "wb");
  if (!file) {
    const std::string why = unwritable_text();
    ::close(fd);
    return failed(why);
  }
  // Large writes: the transfer's pieces reach the disk a megabyte at a time.
  std::vector<char> write_buffer(write_buffer_bytes);
  std::setvbuf(file, write_buffer.data(), _IOFBF, write_buffer.size());
  received_ = offset;

  CurlTransfer t{*this};
  t.file = file;
  t.offset = offset;
  CURL* easy = curl_easy_init();
  t.easy = easy;
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  std::string range;
  if (offset > 0) {
    range = std::to_string(offset) + "-";
    headers = curl_slist_append(headers, ("If-Range: " + record_.validator).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_URL, record_.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.extra_ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options_.extra_ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, system_ca_folder);
  }
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options_.connect_timeout_ms);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, options_.stall_timeout_ms / 1000));
  if (!range.empty()) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::on_tick);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  bool flushed = flush_to_disk(file);
  flushed = std::fclose(file) == 0 && flushed;

  if (!t.write_error.empty()) return failed(t.write_error);
  if (!flushed) return failed(unwritable_text());
  if (code == CURLE_ABORTED_BY_CALLBACK) return {FetchEnd::stopped, {}};  // paused, cancelled or stopping
  // Asked for the bytes after the end: the file is complete only when the server's
  // size is exactly what is already here; otherwise start again from the first byte.
  if (status == 416 && offset > 0) {
    if (content_range_size(t.content_range) == offset && record_.total_bytes == offset) return {FetchEnd::finished, {}};
    record_.validator.clear();
    return fetch_once();
  }
  if (t.refused || (code == CURLE_OK && status != 200 && status != 206)) {
    return failed("the server answered " + std::to_string(status));
  }
  if (code != CURLE_OK) {
    std::string text = error[0] ? error : curl_easy_strerror(code);
    return failed(trim_line(text));
  }
  if (!t.body_started) {
    // An empty answer: an empty file, or a range answer with nothing left.
    if (status == 200) {
      record_.validator = !t.etag.empty() ? t.etag : t.last_modified;
      record_.total_bytes = 0;
      received_ = 0;
      std::error_code ignored;
      std::filesystem::resize_file(record_.result_file, 0, ignored);
    }
  }
  t.report(true);
  const std::uint64_t total = total_.load();
  if (total && received_.load() != total) return failed("the connection closed before the whole file arrived");
  return {FetchEnd::finished, {}};
}

BackgroundDownloader::BackgroundDownloader(std::filesystem::path records_folder, PostWork post, DownloaderOptions options)
    : folder_(std::move(records_folder)), post_(std::move(post)), options_(std::move(options)) {
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
}

BackgroundDownloader::~BackgroundDownloader() = default;

std::filesystem::path BackgroundDownloader::record_path(const std::string& url, const std::string& file) const {
  char name[32];
  std::snprintf(name, sizeof name, "%016zx.json", std::hash<std::string>{}(file + '\n' + url));
  return folder_ / name;
}

std::vector<std::shared_ptr<DownloadOperation>> BackgroundDownloader::current_downloads() {
  std::vector<std::shared_ptr<DownloadOperation>> found;
  std::error_code error;
  std::lock_guard lock(mutex_);
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    if (entry.path().extension() != ".json") continue;
    auto record = read_download_record(entry.path());
    if (!record) continue;
    bool live = false;
    for (auto& weak : made_) {
      auto op = weak.lock();
      if (op && op->record_file_ == entry.path()) live = true;
    }
    if (live) continue;
    std::shared_ptr<DownloadOperation> op(new DownloadOperation(*record, entry.path(), options_, post_));
    made_.push_back(op);
    found.push_back(std::move(op));
  }
  return found;
}

std::shared_ptr<DownloadOperation> BackgroundDownloader::create_download(const std::string& url,
                                                                         const std::filesystem::path& result_file) {
  DownloadRecord record;
  record.url = url;
  record.result_file = result_file.string();
  auto path = record_path(record.url, record.result_file);
  std::shared_ptr<DownloadOperation> op(new DownloadOperation(record, path, options_, post_));
  // A record that cannot be written here fails the transfer before its first byte.
  (void)op->save_record();
  std::lock_guard lock(mutex_);
  made_.push_back(op);
  return op;
}

bool BackgroundDownloader::has_record(const std::string& url, const std::filesystem::path& result_file) const {
  std::error_code ignored;
  return std::filesystem::exists(record_path(url, result_file.string()), ignored);
}

Result<std::uint64_t> free_space(const std::filesystem::path& folder) {
  // A folder not made yet (a first run) lies on the volume of its nearest parent.
  std::filesystem::path probe = folder.empty() ? std::filesystem::path(".") : folder;
  std::error_code ignored;
  while (!std::filesystem::exists(probe, ignored) && probe.has_relative_path() && probe != probe.parent_path()) {
    probe = probe.parent_path();
  }
  struct statvfs info {};
  if (::statvfs(probe.c_str(), &info) != 0) return fail(std::strerror(errno));
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::uint64_t tick_count_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

Result<DownloadRecord> read_download_record(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return fail("the transfer record could not be read");
  if (size > record_most_bytes) return fail("the transfer record is damaged");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("the transfer record could not be read");
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return parse_download_record(text);
}

std::string write_download_record(const DownloadRecord& record) {
  return nlohmann::json{{"url", record.url},
                        {"result_file", record.result_file},
                        {"bytes_received", record.bytes_received},
                        {"total_bytes", record.total_bytes},
                        {"validator", record.validator}}
      .dump();
}

Result<DownloadRecord> parse_download_record(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.value("url", nlohmann::json()).is_string() ||
      !doc.value("result_file", nlohmann::json()).is_string()) {
    return fail("the transfer record is damaged");
  }
  DownloadRecord r;
  r.url = doc["url"].get<std::string>();
  r.result_file = doc["result_file"].get<std::string>();
  auto number = [&](const char* key) -> std::uint64_t {
    auto v = doc.value(key, nlohmann::json());
    return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
  };
  r.bytes_received = number("bytes_received");
  r.total_bytes = number("total_bytes");
  auto v = doc.value("validator", nlohmann::json());
  r.validator = v.is_string() ? v.get<std::string>() : "";
  return r;
}

Result<std::string> file_sha256(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(file.filename().string() + " could not be read");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is not available");
  std::vector<char> buffer(1u << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return fail(file.filename().string() + " could not be read");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return fail("SHA-256 is not available");
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 15]);
  }
  return text;
}

}  // namespace tavorin::services
