#pragma once
// Build records: the three builds the launcher always knows, and the packaged
// catalogue "xbox-builds.json" that adds the archived console builds after them.
//
// Catalogue shape (every key optional, read only when of the stated JSON type):
//   [ { "game": "Fortnite" | "Roblox", "platform": text, "name": text,
//       "season": text, "date": text, "mirrors": [absolute package URLs] }, ... ]

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::launcher {

struct Build {
  std::string id;
  std::string title;
  std::string season_label;
  std::string version_name;
  std::string release_date;
  std::string platform_label;
  std::string download_base;
  std::vector<std::string> extra_files;
  std::vector<std::string> mirrors;
  bool built_in = false;
  std::int32_t game_kind = 0;
};

// A build that needs no download: a built-in record with neither a download base nor
// mirrors (the console clients), always in the library.
inline bool needs_no_download(const Build& build) {
  return build.built_in && build.download_base.empty() && build.mirrors.empty();
}

// The built-in records, in list order. `download_site` is the site's address
// ("https://host[:port]/"); the 1.8.1 build downloads from its "/gamefiles/1.8.1/".
std::vector<Build> built_in_builds(const std::string& download_site);

// What reading the catalogue's text gave: the usable records in file order, or the
// reason the text is no catalogue at all.
struct CatalogueRead {
  std::vector<Build> records;
  std::optional<std::string> failure;
};

// Reads a catalogue. An id already in `taken_ids` (the records the launcher holds) or
// issued earlier in this text gets the next free "-2", "-3" suffix, so two records
// never share a build folder or an installed record.
CatalogueRead read_catalogue(std::string_view text, const std::vector<std::string>& taken_ids);

// An id part: every character outside 0-9, A-Z, a-z, ".", "_", "-" becomes "_" (one
// per UTF-16 unit, so two for a character outside the basic plane), leading dots
// removed, at most 100 characters kept.
std::string clean_name(std::string_view text);

// "1 build", "3 builds", "0 builds".
std::string count_text(std::int64_t n, const std::string& word);

}  // namespace tavorin::launcher
