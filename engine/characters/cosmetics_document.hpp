#pragma once
// The custom-cosmetics.json document that a build may carry: its records and their
// strict reader.
//
// The reader walks the text once, straight into the records, and goes no deeper than
// the records themselves nest (a catalogue holds lists of outfits, an outfit a list of
// parts), so no text can drive it into a deep call chain. Every record is accepted as an
// object of its keys (any order, no unknown key, no key twice) or as an array of its
// field values in field order. Failure texts are a description followed by " at line
// {} column {}": the line counted from 1, the column as the number of bytes of that line
// that reading had taken when it stopped (for an unexpected character, that character
// included).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavorin::characters {

struct Part {
  std::string asset;  // the character part
  std::string mesh;   // its skeletal mesh
  friend bool operator==(const Part&, const Part&) = default;
};

struct Outfit {
  std::string template_id;  // "AthenaCharacter:..."
  std::string name;
  Part body;
  Part head;
  std::vector<Part> accessories;
  bool female = false;
  friend bool operator==(const Outfit&, const Outfit&) = default;
};

// A custom pickaxe or glider.
struct Equipment {
  std::string template_id;  // "AthenaPickaxe:..." or "AthenaGlider:..."
  std::string name;
  std::string mesh;
  std::optional<std::string> offhand;         // pickaxes only: the mesh in the other hand
  std::array<int16_t, 3> offhand_rotation{};  // whole degrees
  bool riding = false;                        // gliders only
  friend bool operator==(const Equipment&, const Equipment&) = default;
};

// A banner icon or music pack; also an entry of the built-in banner catalogue.
struct Media {
  std::string template_id;  // "HomebaseBannerIcon:..." or "AthenaMusicPack:..."
  std::string name;
  std::string asset;
  friend bool operator==(const Media&, const Media&) = default;
};

struct Catalog {
  uint32_t schema = 0;
  std::string build;
  std::vector<Outfit> outfits;
  std::vector<Equipment> pickaxes;
  std::vector<Equipment> gliders;
  std::vector<Media> banners;
  std::vector<Media> music;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

inline constexpr std::string_view custom_cosmetics_file_name = "custom-cosmetics.json";
inline constexpr uint64_t custom_cosmetics_size_limit = 2097152;

// The whole document. Only space, tab, line feed and carriage return count as
// whitespace (a byte-order mark does not); nothing but whitespace may follow it.
Result<Catalog> deserialize_catalog(std::span<const uint8_t> bytes);

// A text holding one array of `Media` records, read by the same rules.
Result<std::vector<Media>> deserialize_media_list(std::string_view text);

}  // namespace tavorin::characters
