#pragma once
// The download site: a static HTTPS file server over one folder. The launcher reads
// from it without signing in: "downloads/compat.json", "downloads/xbox/latest.json",
// and each build's "gamefiles/<version>/manifest.json" with the files it lists.
// Every file answers byte ranges, so a transfer that stopped continues where it was.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "https/server.hpp"

namespace tavorin::site {

struct SiteOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  std::string certificate_file;
  std::string key_file;
  std::filesystem::path root;  // the folder served
  // Each answer's body is sent at most this fast (0: as fast as the link allows), so a
  // transfer can be watched, paused or stopped part-way through a small file.
  std::uint64_t bytes_per_second = 0;
};

// The file a URL path names inside `root`: nothing for a path that would leave the
// folder (any "." or ".." segment, a hidden name, a backslash or NUL, a link that
// points outside), or that names no regular file.
std::optional<std::filesystem::path> resolve_site_path(const std::filesystem::path& root, std::string_view url_path);

class Site {
 public:
  Site();
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Binds and serves on threads of its own; the bound port.
  Result<int> start(const SiteOptions& options);
  // Blocks until `stop`.
  Status run(const SiteOptions& options);
  void stop();

 private:
  Result<https::Options> prepare(const SiteOptions& options);
  https::Answer answer(const https::Request& request) const;

  https::Server http_;
  std::filesystem::path root_;
};

// Lays a build out on the site: copies the regular files of `build_folder` into
// "gamefiles/<version>/" and writes its "manifest.json" ({"files": [{"name", "size"}]}),
// listing every file but those in `unlisted` (fetched by name beside the manifest).
// A file name the launcher would refuse fails the whole layout.
Status publish_build(const std::filesystem::path& root, const std::filesystem::path& build_folder,
                     const std::string& version, const std::vector<std::string>& unlisted);

// Writes "downloads/compat.json" and "downloads/xbox/latest.json" for a site whose
// address is `origin` ("https://host:port").
Status write_site_documents(const std::filesystem::path& root, const std::string& origin);

}  // namespace tavorin::site
