/*
 * Serves one folder over HTTPS and fills such a folder with builds and documents. `bind` checks
 * the folder, loads the certificate, installs the single GET handler and takes the port; `start`
 * then listens on a thread it owns, `run` on the caller's. A request passes from
 * `resolve_site_path` to an open descriptor, then through the validator and range checks, to a
 * provider that sends the file at the chosen pace. The publishing functions copy files first and
 * write the JSON naming them last, so a copy that fails leaves no new document behind.
 */
#include "site/site.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "listen_socket.hpp"
#include "services/downloader/downloader.hpp"

namespace tavorin::site {
namespace {

// Upper bound of one read and of the buffer behind it; an unpaced answer uses it in full.
constexpr std::size_t read_chunk_bytes = 256 * 1024;

// A name that passes is a single path segment of 1 to 128 ASCII characters. Refusing a leading dot
// rules out "." and "..", and also the hidden names `resolve_site_path` would not serve.
bool is_listable_name(const std::string& name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (unsigned char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// The extension is compared as written, so "A.JSON" goes out as a plain byte stream.
std::string content_type_of(const std::filesystem::path& file) {
  return file.extension() == ".json" ? "application/json" : "application/octet-stream";
}

// An open file shared by the pieces of one answer.
struct OpenFile {
  // Negative while nothing is open. The descriptor closes when the last holder of the shared
  // pointer lets go.
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The pace of one answer's body: no more bytes than the rate allows since the body
// began, sent in pieces of about a twentieth of a second each.
class Pace {
 public:
  explicit Pace(std::uint64_t bytes_per_second) : rate_(bytes_per_second) {}
  std::size_t chunk_bytes() const {
    if (rate_ == 0) return read_chunk_bytes;
    // The lower bound keeps very slow rates moving: 10 bytes a second would give 10 / 20 = 0, and
    // a piece of no bytes would never finish. 1,000,000 a second gives 50,000.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(rate_ / 20, 1, read_chunk_bytes));
  }
  // The due time comes from the total sent, not from the previous piece, so a slow write is caught
  // up instead of adding to the delay. At 100,000 bytes a second in pieces of 5,000, the first
  // goes at once, the second at 0.05 s and the third at 0.10 s.
  void wait_to_send(std::size_t bytes) {
    if (rate_ == 0) return;
    const auto now = std::chrono::steady_clock::now();
    // The clock starts with the first piece, not when the handler built the object.
    if (sent_ == 0) start_ = now;
    const auto due = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(sent_) / static_cast<double>(rate_)));
    if (due > now) std::this_thread::sleep_until(due);
    sent_ += bytes;
  }

 private:
  std::uint64_t rate_;
  std::uint64_t sent_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// Whether a byte range of the request lies (at least partly) in a file of `size`
// bytes: a start inside the file, or a suffix of at least one byte of a non-empty file.
bool any_range_satisfiable(const httplib::Ranges& ranges, std::size_t size) {
  // The library stores a suffix such as "bytes=-500" as (-1, 500) and an open end such as
  // "bytes=500-" as (500, -1).
  for (const auto& [first, last] : ranges) {
    if (first >= 0 && static_cast<std::size_t>(first) < size) return true;
    if (first < 0 && last > 0 && size > 0) return true;
  }
  return false;
}

Status write_text_file(const std::filesystem::path& file, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return fail("cannot make " + file.parent_path().string() + ": " + error.message());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a full disk may show only here; the stream is tested afterwards
  // for that reason.
  out.close();
  if (!out) return fail("cannot write " + file.string());
  return {};
}

}  // namespace

// Works in two steps: the text of each segment is checked first, then links are followed and the
// real location compared with the real root. Percent-escapes are not decoded here, so the caller
// passes a decoded path.
std::optional<std::filesystem::path> resolve_site_path(const std::filesystem::path& root, std::string_view url_path) {
  if (url_path.empty() || url_path.front() != '/') return std::nullopt;
  std::filesystem::path path = root;
  std::size_t start = 1;
  // The equality lets a trailing slash produce one last empty segment, which is refused: "/a/" has
  // size 3, and after "a" the start is 3. "/" is refused the same way.
  while (start <= url_path.size()) {
    std::size_t end = url_path.find('/', start);
    if (end == std::string_view::npos) end = url_path.size();
    std::string_view segment = url_path.substr(start, end - start);
    // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
    if (segment.empty() || segment.front() == '.' ||
        segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    path /= std::string(segment);
    start = end + 1;
  }
  std::error_code error;
  // The root is resolved too, because it may itself be reached through a link and would then not
  // match the file's real path.
  auto real_root = std::filesystem::canonical(root, error);
  if (error) return std::nullopt;
  auto real = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_regular_file(real, error)) return std::nullopt;
  // Compares whole path components, so "/srv/site2/x" does not count as inside "/srv/site", as a
  // comparison of text prefixes would have it.
  auto [root_end, unused] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  if (root_end != real_root.end()) return std::nullopt;
  return real;
}

Site::Site() = default;
Site::~Site() { stop(); }

// Shared by `start` and `run`. The members the handler reads are set here before listening begins,
// and the port is taken last, when the server is fully set up.
Status Site::bind(const SiteOptions& options) {
  std::error_code error;
  if (!std::filesystem::is_directory(options.root, error)) return fail("the site folder does not exist: " + options.root.string());
  root_ = options.root;
  bytes_per_second_ = options.bytes_per_second;
  http_ = std::make_unique<httplib::SSLServer>(options.certificate_file.c_str(), options.key_file.c_str());
  if (!http_->is_valid()) {
    return fail("the TLS certificate or key could not be loaded (" + options.certificate_file + ", " +
                options.key_file + ")");
  }
  SSL_CTX_set_min_proto_version(http_->ssl_context(), TLS1_2_VERSION);
  // Has to come before the port is bound, since the options act on the socket at binding.
  http_->set_socket_options(services::exclusive_listen_socket);
  http_->set_tcp_nodelay(true);
  http_->set_keep_alive_timeout(5);
  http_->set_read_timeout(10, 0);
  http_->set_write_timeout(30, 0);
  // Files only: a request that carries content is refused before it is read.
  http_->set_payload_max_length(0);
  // Runs on the library's worker threads, possibly several at once; it only reads the members and
  // keeps its state per answer.
  http_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    auto file = resolve_site_path(root_, req.path);
    auto handle = std::make_shared<OpenFile>();
    struct stat info {};
    if (file) handle->fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    // A refused path, a missing file and a failed open all give the same 404. The size and times
    // come from the open descriptor, so they describe the file being sent even if its path is
    // replaced meanwhile.
    if (!file || handle->fd < 0 || ::fstat(handle->fd, &info) != 0) {
      res.status = 404;
      res.set_content("Not found.\n", "text/plain");
      return;
    }
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "no-cache");
    const auto size = static_cast<std::size_t>(info.st_size);
    // The file's version (size and change time): a client that continues a transfer
    // sends it back with If-Range, and a file that changed since answers whole.
    char etag[64];
    // 1000 bytes changed at 1.5 s after the epoch give "3e8-59682f00". Two 64-bit hex numbers with
    // dash, quotes and terminator need 36 characters at most.
    std::snprintf(etag, sizeof etag, "\"%zx-%llx\"", size,
                  static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(info.st_mtim.tv_nsec));
    res.set_header("ETag", etag);
    // Any other value, a date included, counts as a mismatch; without ranges the library answers
    // 200 with the whole file.
    if (req.has_header("If-Range") && req.get_header_value("If-Range") != etag) {
      const_cast<httplib::Request&>(req).ranges.clear();
    }
    // For 1000 bytes, "bytes=1000-" gets 416 while "bytes=999-" passes. An empty file satisfies no
    // range, so this has to precede the empty-body branch below.
    if (!req.ranges.empty() && !any_range_satisfiable(req.ranges, size)) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    // A range may run past the end ("bytes=990-5000" of 1000 bytes): it means up to
    // the last byte. The server library slices the answer by the request's ranges
    // as they stand, so they are cut back to the file here (the request is the
    // server's own object, handed to this handler read-only).
    for (auto& [first, last] : const_cast<httplib::Request&>(req).ranges) {
      // An open end is stored as -1 and stays untouched.
      if (first >= 0 && last >= 0 && static_cast<std::size_t>(last) >= size) last = static_cast<ssize_t>(size) - 1;
      // The last 5000 bytes of a 1000-byte file become the last 1000.
      if (first < 0 && last > static_cast<ssize_t>(size)) last = static_cast<ssize_t>(size);
    }
    if (size == 0) {  // the provider path never answers a body of no bytes
      res.set_content("", content_type_of(*file));
      return;
    }
    // The provider owns a share of the descriptor, which keeps the file open after the handler
    // returns. Its pace is kept between calls, so an answer sent in several calls still obeys one
    // rate.
    res.set_content_provider(
        size, content_type_of(*file),
        [handle, pace = Pace(bytes_per_second_)](std::size_t offset, std::size_t length,
                                                  httplib::DataSink& sink) mutable {
          std::vector<char> buffer(std::min(length, pace.chunk_bytes()));
          while (length > 0) {
            // Reads at an explicit offset, so no file position has to be kept. A short read is
            // fine: offset and length advance by what was got.
            ssize_t got = ::pread(handle->fd, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(offset));
            if (got <= 0) return false;  // the file shrank under the answer: end the connection
            pace.wait_to_send(static_cast<std::size_t>(got));
            if (!sink.write(buffer.data(), static_cast<std::size_t>(got))) return false;
            offset += static_cast<std::size_t>(got);
            length -= static_cast<std::size_t>(got);
          }
          return true;
        });
  });
  if (options.port == 0) {
    port_ = http_->bind_to_any_port(options.address);
  } else {
    port_ = http_->bind_to_port(options.address, options.port) ? options.port : -1;
  }
  // Covers both branches: each leaves a value that is not positive when binding failed.
  if (port_ <= 0) return fail("the site could not listen on " + options.address);
  return {};
}

Result<int> Site::start(const SiteOptions& options) {
  TAVORIN_CHECK(bind(options));
  // The port is already bound on the caller's thread, so a taken port is reported by `start`
  // itself and not lost in this thread.
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Returning only once the loop runs means a `stop` right after `start` finds a running server to
  // end.
  while (!http_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) return fail("the site did not start listening");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port_;
}

Status Site::run(const SiteOptions& options) {
  TAVORIN_CHECK(bind(options));
  if (!http_->listen_after_bind()) return fail("the site stopped listening");
  return {};
}

// The server is stopped before the join, which would otherwise wait for a loop nobody ends. Works
// before any bind and when called twice; after `run` there is no thread to join.
void Site::stop() {
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

Status publish_build(const std::filesystem::path& root, const std::filesystem::path& build_folder,
                     const std::string& version, const std::vector<std::string>& unlisted) {
  // The version becomes one folder name: "14.60" passes, "../x" does not.
  if (!is_listable_name(version)) return fail("not a version folder name: " + version);
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(build_folder, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // A folder that cannot be opened gives a loop of no rounds, so without this test it would pass
  // for an empty build.
  if (error) return fail("cannot read " + build_folder.string() + ": " + error.message());
  // Directory order is unspecified; sorting gives the same manifest for the same files.
  std::sort(files.begin(), files.end());
  const auto target = root / "gamefiles" / version;
  std::filesystem::create_directories(target, error);
  if (error) return fail("cannot make " + target.string() + ": " + error.message());
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    if (!is_listable_name(name)) return fail("the build holds a file the launcher would refuse: " + name);
    std::filesystem::copy_file(file, target / name, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return fail("cannot copy " + name + ": " + error.message());
    // Tested after the copy, so an unlisted file is still served, only without an entry.
    if (std::find(unlisted.begin(), unlisted.end(), name) != unlisted.end()) continue;
    // The hash lets the launcher tell a whole file from one of the right size with
    // other bytes (a write cut short, a disk fault).
    auto hash = services::file_sha256(target / name);
    if (!hash) return fail("cannot read " + name + ": " + hash.error());
    // Size and hash are both taken from the copy, the file clients will fetch.
    listed.push_back({{"name", name}, {"size", std::filesystem::file_size(target / name)}, {"sha256", *hash}});
  }
  return write_text_file(target / "manifest.json", nlohmann::json{{"files", listed}}.dump(2) + "\n");
}

Result<std::string> public_origin(const std::string& origin) {
  constexpr std::string_view scheme = "https://";
  std::string text = origin;
  while (!text.empty() && text.back() == '/') text.pop_back();
  const bool https = text.size() > scheme.size() && text.compare(0, scheme.size(), scheme) == 0;
  // The search starts behind the scheme, whose own slashes would match.
  if (!https || text.find_first_of("/?#@ ", scheme.size()) != std::string::npos) {
    return fail("not a public origin (https://host[:port]): " + origin);
  }
  return text;
}

Result<std::string> listen_origin(const std::string& address, int port) {
  if (address.empty() || address == "0.0.0.0" || address == "::" || address == "[::]") {
    return fail("the site listens on every address: name its public origin with --origin");
  }
  const bool ipv6 = address.find(':') != std::string::npos && address.front() != '[';
  return "https://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

bool is_package_version(const std::string& version) {
  int numbers = 0;
  std::size_t at = 0;
  // The equality makes a trailing dot yield an empty part, so "1.2.3." is refused.
  while (at <= version.size()) {
    const std::size_t end = std::min(version.find('.', at), version.size());
    const std::string part = version.substr(at, end - at);
    // The length and digit tests come first, so the conversion cannot throw. "1.0.0.65535" passes,
    // "1.0.0.65536" does not.
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(part) > 65535) {
      return false;
    }
    ++numbers;
    at = end + 1;
  }
  return numbers == 4;
}

// `origin` must have no trailing slash, as `public_origin` returns it, because the package URL is
// built by appending to it.
Status write_site_documents(const std::filesystem::path& root, const std::string& origin,
                            const std::optional<UpdatePackage>& update) {
  nlohmann::json compat = {
      {"fortnite",
       {{{"platforms", {"xbox_one", "xbox_series"}}, {"version", "1.8.1"}},
        {{"platforms", {"xbox_one"}}, {"version", "2.4.2"}},
        {{"platforms", {"pc", "ps4"}}, {"version", "14.60"}}}},
  };
  TAVORIN_CHECK(write_text_file(root / "downloads" / "compat.json", compat.dump(2) + "\n"));
  const auto folder = root / "downloads" / "xbox";
  std::error_code error;
  if (!update) {
    // No package to offer: no update document either, so none names a missing file.
    std::filesystem::remove(folder / "latest.json", error);
    // Removing a file that is not there is no error, so repeated calls succeed.
    if (error) return fail("cannot remove " + (folder / "latest.json").string() + ": " + error.message());
    return {};
  }
  const std::string name = update->file.filename().string();
  // A package called "latest.json" would be overwritten by the document written below.
  if (!is_listable_name(name) || name == "latest.json") return fail("not a package file name: " + name);
  if (!is_package_version(update->version)) return fail("not a package version (a.b.c.d): " + update->version);
  std::filesystem::create_directories(folder, error);
  if (!error) std::filesystem::copy_file(update->file, folder / name, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return fail("cannot copy " + update->file.string() + ": " + error.message());
  auto hash = services::file_sha256(folder / name);
  if (!hash) return fail("cannot read " + name + ": " + hash.error());
  nlohmann::json latest = {
      {"url", origin + "/downloads/xbox/" + name},
      {"version", update->version},
      {"dependencies", nlohmann::json::array()},
      {"size", std::filesystem::file_size(folder / name)},
      {"sha256", *hash},
  };
  // Written last, when the package is copied and hashed; a failure before this leaves any earlier
  // document as it was.
  return write_text_file(folder / "latest.json", latest.dump(2) + "\n");
}

}  // namespace tavorin::site
