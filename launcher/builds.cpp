/*
 * Makes the launcher's build records, both from fixed values and from catalogue text, and holds
 * the text helpers for them. read_catalogue checks each entry by itself, drops the unusable ones
 * and builds ids with clean_name that differ from each other and from the ids it is handed. Only
 * text that is not a JSON list makes the whole read fail.
 */
#include "launcher/builds.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tavorin::launcher {
namespace {

using nlohmann::json;

// Applies to one clean_name result, not to a whole id, which joins a prefix, two such parts and
// perhaps a suffix.
constexpr std::size_t id_part_max_units = 100;
const std::string middle_dot = "\xC2\xB7";

// The named member when it is a string, else empty.
std::string text_member(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// An unknown key is shown as it stands; an empty one gives an empty label, which the card leaves
// out.
std::string platform_label_of(const std::string& key) {
  if (key == "xbox_series") return "Xbox Series X|S";
  if (key == "xbox_one") return "Xbox One";
  if (key == "xbox_360") return "Xbox 360";
  return key;
}

// Explicit ranges keep the result independent of the locale, unlike isalnum.
bool allowed_in_name(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
         c == '-';
}

// How many bytes the UTF-8 character at `i` takes and how many UTF-16 units it is;
// a byte that starts no valid character counts as one unit of its own.
std::pair<std::size_t, std::size_t> utf8_character(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  // The lead byte's top bits give the length: 0xC3 shifted right by 5 is 6, so two bytes. A
  // continuation byte matches no pattern and gives 0.
  std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return {1, 1};
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return {1, 1};
  }
  return {length, length == 4 ? 2 : 1};
}

}  // namespace

std::vector<Build> built_in_builds(const std::string& download_site) {
  std::string site = download_site;
  while (!site.empty() && site.back() == '/') site.pop_back();
  Build season_one;
  season_one.id = "1.8.1";
  season_one.title = "Season 1 " + middle_dot + " 1.8.1";
  season_one.season_label = "Chapter 1 " + middle_dot + " Season 0 & 1";
  season_one.version_name = "1.8.1-CL-3729133";
  season_one.release_date = "02-11-17";
  season_one.platform_label = "UE4.16-3729133";
  season_one.download_base = site + "/gamefiles/1.8.1/";
  season_one.extra_files = {"heights-1.8.1.bin"};
  season_one.built_in = true;
  season_one.game_kind = 0;

  // Neither this record nor the next gets a download_base or mirrors, which is what makes
  // needs_no_download true for them.
  Build launch;
  launch.id = "roblox-xbox-2016";
  launch.title = "Roblox Xbox One " + middle_dot + " 2016 Launch";
  launch.season_label = "2016 " + middle_dot + " Early";
  launch.version_name = "Roblox Xbox One (0.235.0)";
  launch.release_date = "2016-01-27";
  launch.platform_label = "Xbox One " + middle_dot + " Tavorin 3D Engine";
  launch.built_in = true;
  launch.game_kind = 1;

  Build classic;
  classic.id = "roblox-xbox-360";
  classic.title = "Roblox Xbox 360 " + middle_dot + " Classic Demo";
  classic.season_label = "2015 " + middle_dot + " Late";
  classic.version_name = "Roblox Xbox 360 (0.205.0)";
  classic.release_date = "2015-11-20";
  classic.platform_label = "Xbox 360 " + middle_dot + " Tavorin 3D Engine";
  classic.built_in = true;
  classic.game_kind = 1;
  return {season_one, launch, classic};
}

CatalogueRead read_catalogue(std::string_view text, const std::vector<std::string>& taken_ids) {
  CatalogueRead read;
  // With exceptions turned off by the last argument, malformed text comes back as a discarded
  // value.
  json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded() || !document.is_array()) {
    read.failure = "the file is not a list";
    return read;
  }
  std::vector<std::string> issued;
  auto in_use = [&](const std::string& id) {
    return std::find(issued.begin(), issued.end(), id) != issued.end() ||
           std::find(taken_ids.begin(), taken_ids.end(), id) != taken_ids.end();
  };
  for (const json& element : document) {
    if (!element.is_object()) continue;
    std::string game = text_member(element, "game");
    if (game != "Fortnite" && game != "Roblox") continue;
    Build b;
    b.game_kind = game == "Roblox" ? 1 : 0;
    std::string platform = text_member(element, "platform");
    b.version_name = text_member(element, "name");
    b.season_label = text_member(element, "season");
    // Filled in before the title is composed, and gives such builds a named entry in the season
    // filter.
    if (b.season_label.empty()) b.season_label = "Unknown season";
    b.release_date = text_member(element, "date");
    b.platform_label = platform_label_of(platform);
    if (auto mirrors = element.find("mirrors"); mirrors != element.end() && mirrors->is_array()) {
      for (const json& mirror : *mirrors) {
        if (mirror.is_string() && !mirror.get_ref<const std::string&>().empty()) {
          b.mirrors.push_back(mirror.get<std::string>());
        }
      }
    }
    // Skipped before an id is issued, so an unusable entry uses up no suffix.
    if (b.version_name.empty() || b.mirrors.empty()) continue;
    std::string base = (b.game_kind == 1 ? "roblox-" : "xbox-") + clean_name(platform) + "-" + clean_name(b.version_name);
    std::string candidate = base;
    // Two entries with platform "xbox_one" and name "1.8.1 hotfix" get
    // "xbox-xbox_one-1.8.1_hotfix" and the same with "-2". Changing this scheme or the order of
    // entries changes ids.
    for (int n = 2; in_use(candidate); ++n) candidate = base + "-" + std::to_string(n);
    issued.push_back(candidate);
    b.id = candidate;
    b.title = b.season_label + " " + middle_dot + " " + b.version_name;
    read.records.push_back(std::move(b));
  }
  return read;
}

std::string clean_name(std::string_view text) {
  std::string cleaned;
  for (std::size_t i = 0; i < text.size();) {
    auto [bytes, units] = utf8_character(text, i);
    // An invalid byte also has length 1, but it is 0x80 or above, so it fails the second test and
    // becomes "_".
    if (bytes == 1 && allowed_in_name(static_cast<unsigned char>(text[i]))) {
      cleaned += text[i];
    } else {
      cleaned.append(units, '_');
    }
    i += bytes;
  }
  const auto first_kept = cleaned.find_first_not_of('.');
  // Text made only of dots ends up empty. "..a b" becomes "a_b".
  cleaned.erase(0, first_kept == std::string::npos ? cleaned.size() : first_kept);
  // Cut after the dots are gone, so they do not count towards the limit. The text is pure ASCII by
  // now, so no character is split.
  if (cleaned.size() > id_part_max_units) cleaned.resize(id_part_max_units);
  return cleaned;
}

std::string count_text(std::int64_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace tavorin::launcher
