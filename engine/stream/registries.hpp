#pragma once
// The records of world streaming's registries: the load state every entry shares, mesh
// slots with their placements and sections, texture slots, map levels, wanted assets
// and the maps that find them by path.
//
// Registries are lists addressed by index with hash maps from path or key to index.
// They only grow, so a mesh id (index into `meshes`) or a material id (index into
// `textures`) names the same entry for the streamer's life. Paths are ASCII-lower-cased
// virtual asset paths; texture keys are used as written (texture_keys.hpp).

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/text.hpp"
#include "common/mip_level.hpp"
#include "common/transform.hpp"
#include "common/vec3.hpp"

namespace tavorin::stream {

// Where a level's actors or a mesh is placed: three basis vectors then the translation.
using LevelPlacement = Transform;

// The load state shared by map levels, wanted assets, character parts, meshes and
// texture slots.
enum AssetState : uint8_t {
  asset_not_loaded = 0,  // planning may request it
  asset_requested = 1,   // a request is in flight
  asset_resident = 2,    // loaded and resident
  asset_failed = 3,      // failed or unavailable; never requested again
  asset_dropped = 4,     // a released baked character mesh; never requested again
};

using Position = Vec3;
using Colour = std::array<float, 3>;

// One drawable section of a registered mesh: its full index range, a reduced range for
// distant drawing (equal to the full one when none was made), and the material slot
// that per-placement override lists are indexed by.
struct MeshSection {
  std::optional<std::string> material_path;
  uint32_t first_index = 0;
  uint32_t reduced_first_index = 0;
  uint32_t index_count = 0;
  uint32_t reduced_index_count = 0;
  uint64_t material_slot = 0;
};

struct MeshSlot {
  std::string path;  // lower-case mesh path or baked pose key
  std::vector<LevelPlacement> placements;
  // Per placement; each list may be shorter than `placements`.
  std::vector<float> time_offsets;
  std::vector<std::optional<std::string>> placement_material_keys;  // building texture data
  std::vector<uint64_t> placement_overrides;                        // into `override_lists`
  std::vector<MeshSection> sections;
  uint64_t bytes = 0;  // buffers and collider
  float distance = 0;  // nearest distance; placed slots start far away
  float radius = 0;
  // Wanted by characters or the lobby: streamed whatever its placements, never
  // reduced, never evicted.
  bool wanted = false;
  uint8_t state = asset_not_loaded;
};

// An emission texture's levels with the emission colour it is lit with.
struct EmissionMips {
  std::vector<MipLevel> levels;
  Colour colour{};
};

// One material slot: the textures a texture key names.
struct TextureSlot {
  std::string key;
  std::vector<MipLevel> small_mips;  // the levels of at most 32 x 32 texels, kept for rebuilds
  std::optional<EmissionMips> emission_mips;
  uint64_t bytes = 0;         // held on the GPU
  uint64_t bytes_wanted = 0;  // the full texture's, never below `bytes`
  float distance = std::numeric_limits<float>::infinity();
  bool needs_bulk = false;  // requests also read the bulk data
  uint8_t state = asset_not_loaded;
};

struct MapLevel {
  std::string path;
  uint8_t state = asset_not_loaded;
};

// A character animation or the player skeleton.
struct WantedAsset {
  std::string path;
  uint8_t state = asset_not_loaded;
};

// A placement's material override list: per material slot, an optional material path.
using OverrideList = std::vector<std::optional<std::string>>;

// A set of pose codes, as the frame step hands them over.
using PoseSet = std::bitset<256>;

template <class T>
using PathMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;
using PathSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

}  // namespace tavorin::stream
