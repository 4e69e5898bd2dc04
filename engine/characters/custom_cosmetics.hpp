#pragma once
// A build's custom cosmetics: the custom-cosmetics.json document, its validation, the
// check of its assets against the mounted archives, and the per-thread store that
// holds the accepted document.
//
// The store is per thread: only the engine thread ever installs a document, so the
// archive-reader threads always see an empty one.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/result.hpp"

namespace tavorin::archive {
struct MountTable;
}

namespace tavorin::characters {

struct Part {
  std::string asset;  // the character part
  std::string mesh;   // its skeletal mesh
};

struct Outfit {
  std::string template_id;  // "AthenaCharacter:..."
  std::string name;
  Part body;
  Part head;
  std::vector<Part> accessories;
  bool female = false;
};

// A custom pickaxe or glider.
struct Equipment {
  std::string template_id;  // "AthenaPickaxe:..." or "AthenaGlider:..."
  std::string name;
  std::string mesh;
  std::optional<std::string> offhand;  // pickaxes only: the mesh in the other hand
  std::array<int16_t, 3> offhand_rotation{};  // whole degrees
  bool riding = false;  // gliders only
};

// A banner icon or music pack.
struct Media {
  std::string template_id;  // "HomebaseBannerIcon:..." or "AthenaMusicPack:..."
  std::string name;
  std::string asset;
};

struct Catalog {
  uint32_t schema = 0;
  std::string build;
  std::vector<Outfit> outfits;
  std::vector<Equipment> pickaxes;
  std::vector<Equipment> gliders;
  std::vector<Media> banners;
  std::vector<Media> music;
};

inline constexpr std::string_view custom_cosmetics_file_name = "custom-cosmetics.json";
inline constexpr uint64_t custom_cosmetics_size_limit = 2097152;

// Reads the document. Failure texts are the reader's, with " at line {} column {}".
Result<Catalog> deserialize_catalog(std::span<const uint8_t> bytes);

// Ids, names and paths by the document's rules, against the engine's build version.
Status validate_custom_cosmetics(const Catalog& catalog, std::string_view build);
Status check_custom_cosmetic_id(std::unordered_set<std::string>& seen, std::string_view id,
                                std::string_view name, std::string_view prefix);
bool is_valid_asset_path(std::string_view path);
bool part_paths_invalid(const Part& part);

// Validates, lower-cases every asset path, requires each to be a mounted package and
// installs the catalogue in this thread's store.
Status check_custom_cosmetic_assets(Catalog catalog, std::string_view build, const archive::MountTable& mounts);

// Reads the build folder's custom-cosmetics.json, checks it against the mounted
// archives and installs it in this thread's store; a build without the file (or with
// anything but a regular file of that name) empties the store. Fails with the system's
// text, "custom-cosmetics.json exceeds the 2 MB size limit.", "Invalid
// custom-cosmetics.json: {reader text}" or the texts of the check.
Status load_custom_cosmetics(const std::string& build_folder, std::string_view build,
                             const archive::MountTable& mounts);

void install_custom_cosmetics(Catalog catalog);
void clear_custom_cosmetics();
// This thread's store.
const Catalog& custom_cosmetics();

// The text after the last ':' of an id ("AthenaGlider:Glider_X" -> "Glider_X"); the
// whole id when it has none.
std::string_view id_name_part(std::string_view id);

// Lookups in this thread's store. Ids and names are compared ignoring ASCII case; the
// first matching entry in document order answers.
// The outfit whose template's name part is `name`; it lives until the store changes.
const Outfit* find_custom_outfit(std::string_view name);
// The off-hand mesh of the custom pickaxe `id`; present means it is held in both hands.
std::optional<std::string> custom_pickaxe_offhand(std::string_view id);
// The mesh of the custom glider (or pickaxe) `id`.
std::optional<std::string> custom_equipment_mesh(std::string_view id, bool glider);

}  // namespace tavorin::characters
