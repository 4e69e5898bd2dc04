/*
 * Turns the embedded character catalogue into two lookups by character id, one of part paths and
 * one of mesh paths, and picks outfits for bots. Both lookups go through one JSON reader, which
 * gathers a member's strings and lets a small function per lookup reorder or reject them. Each is
 * parsed from the same text on its first use and shared from then on.
 */
#include "characters/character_catalog.hpp"

#include <optional>

#include "characters/custom_cosmetics.hpp"
#include "common/json.hpp"
#include "base/text.hpp"

extern "C" {
extern const unsigned char tavorin_characters_json[];
extern const uint64_t tavorin_characters_json_size;
}

namespace tavorin::characters {

namespace {

std::string_view embedded_text() {
  // The length comes from the size symbol, so no terminating zero is relied on.
  return {reinterpret_cast<const char*>(tavorin_characters_json), tavorin_characters_json_size};
}

// Each member's list under `key`, its strings lower-cased, handed to `entry`, which
// gives the member's value in the lookup or none.
template <class Entry>
std::unordered_map<std::string, std::vector<std::string>> read_lookup(std::string_view text, std::string_view key,
                                                                      Entry entry) {
  std::unordered_map<std::string, std::vector<std::string>> lookup;
  auto document = json::parse(text);
  if (!document || !document->is_object()) return lookup;
  for (const json::Member& member : document->as_object()) {
    const json::Value* list = member.value.find(key);
    if (list == nullptr || !list->is_array()) continue;
    std::vector<std::string> paths;
    for (const json::Value& element : list->as_array()) {
      // Lower-casing here lets the folder searches in `read_character_parts` match whatever case
      // the catalogue uses.
      if (element.is_string()) paths.push_back(lowercase_ascii(element.as_string()));
    }
    // A member that `entry` turns down gets no entry at all, rather than an empty list.
    if (auto value = entry(std::move(paths))) lookup.insert_or_assign(member.key, std::move(*value));
  }
  return lookup;
}

}  // namespace

CharacterPartsLookup read_character_parts(std::string_view text) {
  return read_lookup(text, "parts", [](std::vector<std::string> parts) -> std::optional<std::vector<std::string>> {
    auto find = [&](std::string_view folder) {
      for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].find(folder) != std::string::npos) return i;
      }
      // The list's size stands for "not found", as no index can equal it.
      return parts.size();
    };
    const size_t body = find("/bodies/");
    const size_t head = find("/heads/");
    if (body == parts.size() || head == parts.size()) return std::nullopt;
    // Body and head are copied, leaving `parts` whole for the loop below, which drops further
    // bodies and heads. A hat, head b, body c and body d, in that order, come out as c, b, hat.
    std::vector<std::string> ordered = {parts[body], parts[head]};
    for (std::string& part : parts) {
      if (part.find("/bodies/") == std::string::npos && part.find("/heads/") == std::string::npos) {
        ordered.push_back(std::move(part));
      }
    }
    return ordered;
  });
}

CharacterMeshesLookup read_character_meshes(std::string_view text) {
  return read_lookup(text, "meshes", [](std::vector<std::string> meshes) -> std::optional<std::vector<std::string>> {
    // Counts what is left after elements that are not strings were passed over.
    if (meshes.size() < 2) return std::nullopt;
    return meshes;
  });
}

const CharacterPartsLookup& character_parts_lookup() {
  // Built once even when threads race to it; never destroyed.
  static const CharacterPartsLookup* const lookup = new CharacterPartsLookup(read_character_parts(embedded_text()));
  return *lookup;
}

const CharacterMeshesLookup& character_meshes_lookup() {
  static const CharacterMeshesLookup* const lookup =
      new CharacterMeshesLookup(read_character_meshes(embedded_text()));
  return *lookup;
}

bool is_built_in_character(std::string_view outfit_id) {
  const std::string_view id = id_name_part(outfit_id);
  // The keys keep their case, so a hash lookup could not ignore it and every key is compared in
  // turn. A character left out for having fewer than two meshes does not count as built in.
  for (const auto& [character, meshes] : character_meshes_lookup()) {
    if (equals_ignoring_case(character, id)) return true;
  }
  return false;
}

std::string_view default_character(uint32_t bot_id) {
  // Ids 1 to 6 give entries 0 to 5 and id 7 starts again at 0. Id 0 is taken apart because 0 - 1
  // wraps to 4294967295, which would pick entry 3.
  return default_characters[bot_id == 0 ? 0 : (bot_id - 1) % default_characters.size()];
}

}  // namespace tavorin::characters
