#pragma once
// The download job's pieces that need no App: the file list it works through, the
// manifest reader, the name rules and the progress texts.
//
// A build's files come either from a "manifest.json" under its download base
// ({"files": [{"name", "size"}]}, each entry optionally with its "sha256") plus its
// extra files, or as one package from its mirrors, each tried in turn. An extra file
// that the manifest lists is taken once, by its manifest entry.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ui/panels.hpp"

namespace tavorin::launcher {

struct Build;

struct DownloadFile {
  std::string name;
  std::uint64_t size = 0;  // 0: unknown
  std::vector<std::string> urls;
  // An existing non-empty file counts as complete when the size is unknown.
  bool trust_existing = false;
  // The SHA-256 of its bytes in lower-case hex, when the manifest gives one.
  std::string sha256;
};

// Failure texts of the file list (the first takes the site's host name).
std::string file_list_unreadable_text(const std::string& host);
inline constexpr const char* file_name_refused_text = "The build's file list names a file that is not allowed.";
inline constexpr const char* no_address_text = "This build has no download address.";
// A file list that names none of the build's archives (takes the site's host name).
std::string no_archives_text(const std::string& host);
// A file whose bytes are not the ones its manifest names.
std::string arrived_damaged_text(const std::string& name);

// The host name of an absolute URL ("https://host:port/x" gives "host").
std::string url_host(std::string_view url);

// The files of a manifest answer (status and body), then the build's extra files.
Result<std::vector<DownloadFile>> read_manifest(int status, std::string_view body, const Build& build);

// The job's file list when the build has no download base: empty for a built-in
// build without mirrors, else one package from the https mirrors.
Result<std::vector<DownloadFile>> mirror_file_list(const Build& build);

// "512 B", "1.5 KB", "2.0 GB".
std::string format_bytes(std::uint64_t n);
// 1 to 128 of 0-9, A-Z, a-z, ".", "_", "-", not starting with ".".
bool is_allowed_file_name(std::string_view name);
// The package name a mirror URL ends in, made safe ("package.xvc" when none is left).
std::string mirror_file_name(std::string_view url);
// Fills a two-column progress grid to `fraction` (clamped to 0..1).
void set_progress_fraction(ui::Grid& grid, double fraction);

}  // namespace tavorin::launcher
