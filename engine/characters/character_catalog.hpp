#pragma once
// The built-in outfits: the character catalogue embedded in the engine, read once per
// process into two lookups by character id, and the outfits the solo match hands to its
// bots.
//
// Character ids are the catalogue's member names ("CID_001_Athena_Commando_F_Default"),
// without the "AthenaCharacter:" prefix that outfit ids carry, and are matched with
// their case. The paths the lookups hold are ASCII-lower-cased.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavorin::characters {

// Character id -> the part asset paths of the outfit: its first body part, its first
// head part, then every part that is neither, in catalogue order. A character without
// a body or a head part has no entry.
using CharacterPartsLookup = std::unordered_map<std::string, std::vector<std::string>>;
// Character id -> the skeletal meshes of the outfit, in catalogue order. A character
// with fewer than two meshes has no entry.
using CharacterMeshesLookup = std::unordered_map<std::string, std::vector<std::string>>;

// The lookups of the embedded catalogue, each built on first use by whichever thread
// comes first, then read without locks and never freed.
const CharacterPartsLookup& character_parts_lookup();
const CharacterMeshesLookup& character_meshes_lookup();

// The same lookups from a catalogue text. A text that does not read as a JSON object
// gives an empty lookup; a member whose list is missing or not an array has no entry,
// and list elements that are not strings are passed over.
CharacterPartsLookup read_character_parts(std::string_view text);
CharacterMeshesLookup read_character_meshes(std::string_view text);

// Whether the text after the last ':' of an outfit id (the whole id when it has none)
// is a built-in character id, ignoring ASCII case.
bool is_built_in_character(std::string_view outfit_id);

// The outfits of the solo match's bots, in the order they are handed out.
inline constexpr std::array<std::string_view, 6> default_characters = {
    "AthenaCharacter:CID_005_Athena_Commando_M_Default",
    "AthenaCharacter:CID_001_Athena_Commando_F_Default",
    "AthenaCharacter:CID_004_Athena_Commando_F_Default",
    "AthenaCharacter:CID_028_Athena_Commando_F",
    "AthenaCharacter:CID_029_Athena_Commando_F_Halloween",
    "AthenaCharacter:CID_030_Athena_Commando_M_Halloween",
};

// The outfit of the bot with id n: entry (n - 1) mod 6, and the first for id 0.
std::string_view default_character(uint32_t bot_id);

}  // namespace tavorin::characters
