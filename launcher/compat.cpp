/*
 * Turns the compatibility JSON into a list of version prefixes, against which version_listed then
 * tests a build's name.
 */
#include "launcher/compat.hpp"

#include <nlohmann/json.hpp>

namespace tavorin::launcher {
namespace {

using nlohmann::json;

bool starts_with_xbox(const json& platform) {
  return platform.is_string() && platform.get_ref<const std::string&>().rfind("xbox", 0) == 0;
}

}  // namespace

std::optional<std::vector<std::string>> read_compat(std::string_view text) {
  json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  auto fortnite = document.find("fortnite");
  if (fortnite == document.end() || !fortnite->is_array()) return std::nullopt;
  std::vector<std::string> versions;
  for (const json& entry : *fortnite) {
    if (!entry.is_object()) continue;
    auto version = entry.find("version");
    // A missing version passes and is stored as an empty string; one of another type drops the
    // entry.
    if (version != entry.end() && !version->is_string()) continue;
    bool qualifies = true;
    if (auto platforms = entry.find("platforms"); platforms != entry.end()) {
      if (!platforms->is_array()) continue;
      // Once a platforms list is present, one of its items must qualify the entry, so an empty
      // list does not.
      qualifies = false;
      for (const json& platform : *platforms) qualifies = qualifies || starts_with_xbox(platform);
    }
    if (qualifies) versions.push_back(version == entry.end() ? std::string() : version->get<std::string>());
  }
  return versions;
}

bool version_listed(const std::string& version_name, const std::vector<std::string>& versions) {
  for (const std::string& v : versions) {
    // compare stops at the name's end, so a name shorter than v fails here and the index below
    // stays in range.
    if (version_name.compare(0, v.size(), v) != 0) continue;
    if (version_name.size() == v.size()) return true;
    char next = version_name[v.size()];
    // A longer number rules out only this prefix; a later one may still match.
    if (!(next >= '0' && next <= '9') && next != '.') return true;
  }
  return false;
}

}  // namespace tavorin::launcher
