#include "servers/site/site.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file.hpp"
#include "services/downloader/downloader.hpp"
#include "servers/site/byte_ranges.hpp"

namespace tavorin::site {
namespace {

bool is_listable_name(const std::string& name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (unsigned char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string content_type_of(const std::filesystem::path& file) {
  return file.extension() == ".json" ? "application/json" : "application/octet-stream";
}

// A boundary for a multipart answer: random, so no file's bytes end a part early.
std::string part_boundary() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

https::Answer not_found() {
  https::Answer answer;
  answer.status = 404;
  answer.headers.emplace_back("Content-Type", "text/plain");
  answer.text = "Not found.\n";
  return answer;
}

// The site's own refusals (a request with content, an unreadable one) carry no body.
https::Answer refusal(int status) {
  https::Answer answer;
  answer.status = status;
  return answer;
}

// A new file is made beside its name, under this suffix, and renamed over it once
// whole. The suffix holds a character no published name may (is_listable_name), so
// the new file never takes the place of a file the site lists.
constexpr std::string_view new_file_suffix = "~new";

// The site's files are public: readable by anyone, as any new file the site's user
// makes.
constexpr mode_t public_file_mode = 0666;

// The site's documents are written whole and never through a link that stands at
// their name.
Status write_text_file(const std::filesystem::path& file, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return fail("cannot make " + file.parent_path().string() + ": " + error.message());
  if (Status written = replace_file(file, text, new_file_suffix, public_file_mode); !written) {
    return fail("cannot write " + file.string() + ": " + written.error());
  }
  return {};
}

// Whether `from` (a link followed) is the very file that stands at `to` (a link not
// followed): the same file on the same device, however either is spelt.
bool is_same_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat source {};
  struct stat target {};
  return ::stat(from.c_str(), &source) == 0 && ::lstat(to.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
         source.st_dev == target.st_dev && source.st_ino == target.st_ino;
}

// The files one publishing copies into the site. Each is copied beside its name first,
// and all are put in place together once every copy is whole, so a copy that fails
// (a source that is not there, a full disk) leaves every published file, and the
// documents that name them, as they were. The documents are written afterwards.
class Copies {
 public:
  Copies() = default;
  Copies(const Copies&) = delete;
  Copies& operator=(const Copies&) = delete;
  // A copy never put in place goes.
  ~Copies() {
    for (const Copy& copy : copies_) ::unlink(copy.made.c_str());
  }

  // Copies `from` to go at `to`, and gives the file that holds its bytes from now on:
  // the copy, or `to` itself when `from` already is the file published there, which is
  // left as it is.
  Result<std::filesystem::path> add(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (is_same_file(from, to)) return to;
    auto made = to;
    made += std::string(new_file_suffix);
    TAVORIN_CHECK(copy_to_new_file(from, made, public_file_mode));
    copies_.push_back({made, to});
    return made;
  }

  // Renames every copy over its name.
  Status put_in_place() {
    while (!copies_.empty()) {
      const Copy copy = copies_.front();
      copies_.erase(copies_.begin());
      if (Status renamed = rename_over(copy.made, copy.to); !renamed) {
        return fail("cannot replace " + copy.to.string() + ": " + renamed.error());
      }
    }
    return {};
  }

 private:
  struct Copy {
    std::filesystem::path made;
    std::filesystem::path to;
  };
  std::vector<Copy> copies_;
};

}  // namespace

std::optional<std::filesystem::path> resolve_site_path(const std::filesystem::path& root, std::string_view url_path) {
  if (url_path.empty() || url_path.front() != '/') return std::nullopt;
  std::filesystem::path path = root;
  std::size_t start = 1;
  while (start <= url_path.size()) {
    std::size_t end = url_path.find('/', start);
    if (end == std::string_view::npos) end = url_path.size();
    std::string_view segment = url_path.substr(start, end - start);
    if (segment.empty() || segment.front() == '.' ||
        segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    path /= std::string(segment);
    start = end + 1;
  }
  std::error_code error;
  auto real_root = std::filesystem::canonical(root, error);
  if (error) return std::nullopt;
  auto real = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_regular_file(real, error)) return std::nullopt;
  auto [root_end, unused] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  if (root_end != real_root.end()) return std::nullopt;
  return real;
}

Site::Site() : http_([this](const https::Request& request) { return answer(request); }, refusal) {}
Site::~Site() { stop(); }

https::Answer Site::answer(const https::Request& request) const {
  if (request.method != "GET") return refusal(404);
  auto file = resolve_site_path(root_, request.path);
  if (!file) return not_found();
  const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return not_found();
  auto handle = std::make_shared<const https::OpenFile>(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return not_found();
  https::Answer answer;
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  answer.headers.emplace_back("Cache-Control", "no-cache");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The file's version (size and change time): a client that continues a transfer
  // sends it back with If-Range, and a file that changed since answers whole.
  char etag[64];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(info.st_mtim.tv_nsec));
  answer.headers.emplace_back("ETag", etag);
  RangePlan plan;
  if (request.has_header("Range") && (!request.has_header("If-Range") || request.header("If-Range") == etag)) {
    plan = plan_ranges(request.header("Range"), size);
  }
  const std::string type = content_type_of(*file);
  const std::string total = "/" + std::to_string(size);
  auto content_range = [&total](const ByteSpan& span) {
    return "bytes " + std::to_string(span.first) + "-" + std::to_string(span.first + span.length - 1) + total;
  };
  answer.file = handle;
  switch (plan.kind) {
    case RangePlan::unsatisfiable:
      answer.status = 416;
      answer.headers.emplace_back("Content-Range", "bytes *" + total);
      return answer;
    case RangePlan::whole:
      answer.headers.emplace_back("Content-Type", type);
      if (size > 0) answer.pieces.push_back({"", 0, size});
      return answer;
    case RangePlan::partial:
      break;
  }
  answer.status = 206;
  if (plan.spans.size() == 1) {
    answer.headers.emplace_back("Content-Range", content_range(plan.spans.front()));
    answer.headers.emplace_back("Content-Type", type);
    answer.pieces.push_back({"", plan.spans.front().first, plan.spans.front().length});
    return answer;
  }
  const std::string boundary = part_boundary();
  answer.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
  for (const ByteSpan& span : plan.spans) {
    std::string part_head = answer.pieces.empty() ? "" : "\r\n";
    part_head += "--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: " + content_range(span) + "\r\n\r\n";
    answer.pieces.push_back({std::move(part_head), span.first, span.length});
  }
  answer.pieces.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
  return answer;
}

Result<https::Options> Site::prepare(const SiteOptions& options) {
  std::error_code error;
  if (!std::filesystem::is_directory(options.root, error)) return fail("the site folder does not exist: " + options.root.string());
  root_ = options.root;
  https::Options http;
  http.address = options.address;
  http.port = options.port;
  http.certificate_file = options.certificate_file;
  http.key_file = options.key_file;
  http.name = "the site";
  // Files only: a request that carries content is refused before it is read.
  http.body_max_bytes = 0;
  http.bytes_per_second = options.bytes_per_second;
  return http;
}

Result<int> Site::start(const SiteOptions& options) {
  https::Options http;
  TAVORIN_TRY(http, prepare(options));
  return http_.start(http);
}

Status Site::run(const SiteOptions& options) {
  https::Options http;
  TAVORIN_TRY(http, prepare(options));
  return http_.run(http);
}

void Site::stop() { http_.stop(); }

Status publish_build(const std::filesystem::path& root, const std::filesystem::path& build_folder,
                     const std::string& version) {
  if (!is_listable_name(version)) return fail("not a version folder name: " + version);
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(build_folder, error)) {
    // A file list in the build folder (one the site laid out, published again) is no
    // file of the build: the list written here takes its name.
    if (entry.is_regular_file() && entry.path().filename() != "manifest.json") files.push_back(entry.path());
  }
  if (error) return fail("cannot read " + build_folder.string() + ": " + error.message());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    if (!is_listable_name(name)) return fail("the build holds a file the launcher would refuse: " + name);
  }
  const auto target = root / "gamefiles" / version;
  std::filesystem::create_directories(target, error);
  if (error) return fail("cannot make " + target.string() + ": " + error.message());
  Copies copies;
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    auto copied = copies.add(file, target / name);
    if (!copied) return fail("cannot copy " + name + ": " + copied.error());
    // The hash lets the launcher tell a whole file from one of the right size with
    // other bytes (a write cut short, a disk fault).
    auto hash = services::file_sha256(*copied);
    if (!hash) return fail("cannot read " + name + ": " + hash.error());
    listed.push_back({{"name", name}, {"size", std::filesystem::file_size(*copied)}, {"sha256", *hash}});
  }
  TAVORIN_CHECK(copies.put_in_place());
  return write_text_file(target / "manifest.json", nlohmann::json{{"files", listed}}.dump(2) + "\n");
}

Result<std::string> public_origin(const std::string& origin) {
  constexpr std::string_view scheme = "https://";
  std::string text = origin;
  while (!text.empty() && text.back() == '/') text.pop_back();
  const bool https = text.size() > scheme.size() && text.compare(0, scheme.size(), scheme) == 0;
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
  while (at <= version.size()) {
    const std::size_t end = std::min(version.find('.', at), version.size());
    const std::string part = version.substr(at, end - at);
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(part) > 65535) {
      return false;
    }
    ++numbers;
    at = end + 1;
  }
  return numbers == 4;
}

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
    if (error) return fail("cannot remove " + (folder / "latest.json").string() + ": " + error.message());
    return {};
  }
  const std::string name = update->file.filename().string();
  if (!is_listable_name(name) || name == "latest.json") return fail("not a package file name: " + name);
  if (!is_package_version(update->version)) return fail("not a package version (a.b.c.d): " + update->version);
  std::filesystem::create_directories(folder, error);
  if (error) return fail("cannot make " + folder.string() + ": " + error.message());
  Copies copies;
  auto copied = copies.add(update->file, folder / name);
  if (!copied) return fail("cannot copy " + update->file.string() + ": " + copied.error());
  auto hash = services::file_sha256(*copied);
  if (!hash) return fail("cannot read " + name + ": " + hash.error());
  nlohmann::json latest = {
      {"url", origin + "/downloads/xbox/" + name},
      {"version", update->version},
      {"dependencies", nlohmann::json::array()},
      {"size", std::filesystem::file_size(*copied)},
      {"sha256", *hash},
  };
  TAVORIN_CHECK(copies.put_in_place());
  return write_text_file(folder / "latest.json", latest.dump(2) + "\n");
}

}  // namespace tavorin::site
