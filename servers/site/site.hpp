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
#include <thread>

#include "base/result.hpp"
#include "servers/https/server.hpp"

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
// "gamefiles/<version>/" and writes its "manifest.json" ({"files": [{"name", "size",
// "sha256"}]}), listing every file it copied, in name order, so the launcher can check
// each one it downloads (the height map as much as the archives). A file name the
// launcher would refuse fails the whole layout. Each file is copied beside its name,
// and the copies are renamed over their names only once all are whole, then the list
// is written: a layout that fails leaves the published files and their list as they
// were. A file of the build that already is the published one (the site's own folder
// laid out again) is left as it is, and a "manifest.json" in the build folder is no
// file of the build.
Status publish_build(const std::filesystem::path& root, const std::filesystem::path& build_folder,
                     const std::string& version);

// The origin the site's documents name ("https://host[:port]", no path), checked and
// without a trailing slash.
Result<std::string> public_origin(const std::string& origin);
// The origin of a site reached at its listen address; none for an address that
// stands for every interface (the public name must then be given).
Result<std::string> listen_origin(const std::string& address, int port);

// A launcher package the site offers as the launcher's update.
struct UpdatePackage {
  std::filesystem::path file;
  std::string version;  // "a.b.c.d", each at most 65535
};

// Writes "downloads/compat.json" for a site whose address is `origin`. With a package,
// copies it into "downloads/xbox/" as publish_build copies a file (one that already is
// the published package is left as it is), and then writes "downloads/xbox/latest.json"
// naming it (with its size and SHA-256); without one, removes any update document, so
// the site never offers a package it does not hold.
Status write_site_documents(const std::filesystem::path& root, const std::string& origin,
                            const std::optional<UpdatePackage>& update);

}  // namespace tavorin::site
