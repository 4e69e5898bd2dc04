// The download job's file list and texts (see download.hpp).

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text.hpp"
#include "launcher/builds.hpp"
#include "launcher/download.hpp"
#include "services/account/api.hpp"

namespace tavorin::launcher {
namespace {

// Listed sizes above this are no real file: refused before any sum is made, so the
// job's totals can never wrap.
constexpr double largest_listed_bytes = 1ull << 50;

bool is_https(std::string_view url) { return url.substr(0, 8) == "https://" && url.size() > 8; }

}  // namespace

std::string file_list_unreadable_text(const std::string& host) {
  return "Could not read the build's file list from " + host + ".";
}

std::string no_archives_text(const std::string& host) {
  return "The build's file list from " + host + " names none of the game's .pak archives.";
}

std::string arrived_damaged_text(const std::string& name) {
  return name + " arrived damaged. Download the build again.";
}

std::string url_host(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

Result<std::vector<DownloadFile>> read_manifest(int status, std::string_view body, const Build& build) {
  const std::string unreadable = file_list_unreadable_text(url_host(build.download_base));
  if (status != 200) return fail(unreadable);
  auto doc = services::Json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail(unreadable);
  services::Json files = services::json_array(services::as_object(doc), "files");
  if (files.empty()) return fail(unreadable);
  std::vector<DownloadFile> list;
  for (const auto& element : files) {
    services::Json entry = services::as_object(element);
    std::string name = services::json_string(entry, "name");
    if (!is_allowed_file_name(name)) return fail(file_name_refused_text);
    std::uint64_t size = 0;
    auto value = services::json_value(entry, "size");
    if (value.is_number()) {
      const double listed = value.get<double>();
      if (!std::isfinite(listed) || listed < 0 || listed > largest_listed_bytes) return fail(unreadable);
      size = static_cast<std::uint64_t>(listed);
    }
    std::string sha256;
    if (auto hash = services::json_value(entry, "sha256"); !hash.is_null()) {
      sha256 = hash.is_string() ? lowercase_ascii(hash.get<std::string>()) : std::string();
      const bool hex = sha256.size() == 64 && sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
      if (!hex) return fail(unreadable);
    }
    list.push_back({name, size, {build.download_base + name}, true, sha256});
  }
  for (const std::string& extra : build.extra_files) {
    // Extra names join a URL and a path inside the build folder like listed ones.
    if (!is_allowed_file_name(extra)) return fail(file_name_refused_text);
    // Where the manifest lists the file too, its entry (size and hash) stands for it,
    // so the file is checked like every other; only a file the manifest leaves out is
    // taken as any non-empty copy.
    const bool listed = std::any_of(list.begin(), list.end(), [&](const DownloadFile& f) { return f.name == extra; });
    if (!listed) list.push_back({extra, 0, {build.download_base + extra}, true});
  }
  // The game plays a build from its ".pak" archives: a list without one would install
  // a folder nothing can play.
  const bool archives = std::any_of(list.begin(), list.end(), [](const DownloadFile& f) {
    return lowercase_ascii(f.name).ends_with(".pak");
  });
  if (!archives) return fail(no_archives_text(url_host(build.download_base)));
  return list;
}

Result<std::vector<DownloadFile>> mirror_file_list(const Build& build) {
  if (build.mirrors.empty()) {
    if (build.built_in) return std::vector<DownloadFile>{};
    return fail(no_address_text);
  }
  std::vector<std::string> urls;
  for (const std::string& mirror : build.mirrors) {
    if (is_https(mirror)) urls.push_back(mirror);
  }
  if (urls.empty()) return fail(no_address_text);
  return std::vector<DownloadFile>{{mirror_file_name(build.mirrors.front()), 0, urls, false}};
}

std::string format_bytes(std::uint64_t n) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n);
  int divisions = 0;
  while (v >= 1024 && divisions < 4) {
    v /= 1024;
    ++divisions;
  }
  char text[48];
  if (divisions == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(n));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", v, units[divisions]);
  }
  return text;
}

bool is_allowed_file_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (char c : name) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::string mirror_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  if (auto slash = url.rfind('/'); slash != std::string_view::npos) url = url.substr(slash + 1);
  std::string name = clean_name(url);
  return name.empty() ? "package.xvc" : name;
}

void set_progress_fraction(ui::Grid& grid, double fraction) {
  if (!(fraction >= 0)) fraction = 0;  // NaN too
  if (fraction > 1) fraction = 1;
  grid.columns.resize(2);
  grid.columns[0] = ui::GridLength::star(std::max(fraction, 0.0001));
  grid.columns[1] = ui::GridLength::star(std::max(1 - fraction, 0.0001));
}

}  // namespace tavorin::launcher
