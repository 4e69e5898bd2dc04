#pragma once
// World streaming: the streamer's whole knowledge of what the world, the lobby and the
// characters need, in which state each asset is, where meshes are placed and what has
// been asked of the archive-reader threads.
//
// Registries are lists addressed by index with hash maps from path or key to index.
// They only grow, so a mesh id (index into `meshes`) or a material id (index into
// `textures`) names the same entry for the streamer's life. Paths are ASCII-lower-cased
// virtual asset paths; texture keys are used as written (texture_keys.hpp).

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "archive/remote.hpp"
#include "characters/character_assets.hpp"
#include "characters/characters.hpp"
#include "common/cell.hpp"
#include "common/draw_list.hpp"
#include "common/mip_level.hpp"
#include "base/text.hpp"
#include "common/transform.hpp"
#include "import/asset_cache.hpp"
#include "world/collide.hpp"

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

using Position = std::array<float, 3>;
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

// Deferred GPU work. The streamer never calls the graphics device: it appends jobs to
// `pending_jobs`, and the frame step runs them. A job owns its data.
struct UploadMeshJob {
  std::vector<uint8_t> vertex_bytes;  // MeshVertex records
  std::vector<uint32_t> indices;
  int32_t mesh_id = 0;
};
// Albedo encodings.
enum : uint8_t { encoding_bc1 = 0, encoding_bc3 = 1, encoding_rgba8 = 2 };
// Bytes per 4 x 4 block of a block encoding: 8 for BC1, 16 for BC3.
inline uint64_t encoding_block_bytes(uint8_t encoding) { return encoding == encoding_bc3 ? 16 : 8; }
struct CreateMaterialJob {
  std::vector<MipLevel> albedo;  // level 0 first
  std::optional<std::vector<MipLevel>> normal;
  std::optional<EmissionMips> emission;
  uint32_t material_id = 0;
  uint8_t encoding = encoding_rgba8;
  uint8_t kind = 0;  // MaterialKind from the texture key
};
struct DropMeshJob {
  int32_t mesh_id = 0;
};
struct DropMaterialJob {
  uint32_t material_id = 0;
};
using GpuJob = std::variant<UploadMeshJob, CreateMaterialJob, DropMeshJob, DropMaterialJob>;

// What one material package says about its material (package path, lower case).
struct MaterialRecord {
  std::optional<std::string> parent;
  std::optional<std::string> diffuse;  // a texture path, or the built-in light-cone key
  std::optional<std::string> normal;
  std::optional<std::string> emissive_texture;  // instances only
  std::optional<std::string> opacity_mask;
  std::optional<std::string> base_color_parameter;  // lower case; base materials only
  std::optional<Colour> emission_color;             // linear, as stored
  std::optional<Colour> base_color;                 // linear; base materials only
  std::map<std::string, Colour> vector_parameters;  // instances; lower-case names
  std::optional<std::array<float, 4>> mask_crop;    // min u, min v, max u, max v
  std::optional<std::array<Colour, 2>> gradient;    // bottom, top
  std::optional<uint8_t> blend_kind;                // 0, 2, 3 or 10
  bool water = false;
  std::optional<bool> masked;
  std::optional<bool> unlit;
  friend bool operator==(const MaterialRecord&, const MaterialRecord&) = default;
};

// What a material's whole parent chain resolves to: the material that is drawn.
struct ResolvedMaterial {
  std::optional<std::string> base_texture;
  std::optional<std::string> second_texture;
  std::optional<std::string> overlay_texture;
  std::optional<std::string> mask_texture;
  std::optional<Colour> colour;
  std::optional<std::array<float, 4>> mask_rect;
  std::optional<std::array<Colour, 2>> tint_pair;  // bottom, top
  bool masked = false;
  bool water = false;
  uint8_t kind = 0;  // MaterialKind
  friend bool operator==(const ResolvedMaterial&, const ResolvedMaterial&) = default;
};

// A material package path's entry: requested (in flight), no material, or its record.
struct MaterialRequested {
  friend bool operator==(MaterialRequested, MaterialRequested) = default;
};
struct NoMaterial {
  friend bool operator==(NoMaterial, NoMaterial) = default;
};
using MaterialEntry = std::variant<MaterialRequested, NoMaterial, MaterialRecord>;

// A building texture data path's entry: requested, none, or the diffuse texture path.
struct BuildingTextureRequested {};
struct NoBuildingTexture {};
using BuildingTextureEntry = std::variant<BuildingTextureRequested, NoBuildingTexture, std::string>;

// A placement's material override list: per material slot, an optional material path.
using OverrideList = std::vector<std::optional<std::string>>;

// A set of pose codes, as the frame step hands them over.
using PoseSet = std::bitset<256>;

// One character part mesh and the poses it is wanted in.
struct PartPoses {
  std::string_view path;
  PoseSet poses;
};

template <class T>
using PathMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;
using PathSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct StreamState {
  import::AssetCache asset_cache;
  PathMap<LevelPlacement> level_placements;
  std::vector<MapLevel> map_levels;
  PathSet levels_in_flight;          // level requests for packages not in `map_levels`
  PathSet cache_packages_in_flight;  // requests for the caches (building props)
  PathMap<std::vector<Position>> waiting_packages;  // building props waiting, where
  std::vector<Position> focus_points;               // at most 8
  Position camera{0, 0, 0};
  std::vector<MeshSlot> meshes;
  PathMap<uint64_t> mesh_index;
  std::vector<OverrideList> override_lists;  // entry 0 is the empty list
  std::map<OverrideList, uint64_t> override_list_index;
  std::vector<TextureSlot> textures;
  PathMap<uint64_t> texture_index;
  PathMap<MaterialEntry> material_records;
  PathMap<ResolvedMaterial> resolved_materials;
  PathMap<BuildingTextureEntry> building_textures;
  std::vector<GpuJob> pending_jobs;
  std::vector<WantedAsset> wanted_assets;
  PathMap<uint8_t> character_parts;  // part mesh -> AssetState
  // The meshes the characters want, with the stamp of the hand-over that last gave
  // each, so an unchanged hand-over is found without copying.
  struct WantedMesh {
    uint64_t stamp = 0;
  };
  PathMap<WantedMesh> wanted_character_meshes;
  std::optional<characters::LobbySequence> lobby_sequence;
  characters::CharacterAssetStore character_assets;
  std::map<std::tuple<std::string, uint8_t, uint8_t>, uint8_t> failure_counts;  // saturating
  // The world props' colliders; the same cell is shared with the match and the online
  // client.
  Shared<world::CollisionWorld> collision;
  uint64_t budget_bytes = 0;
  float radius = 0;
  uint64_t max_texture_edge = 4096;
  uint64_t fixed_bytes = 0;  // the renderer's own GPU bytes
  uint64_t evictions = 0;
  bool lobby = false;        // lobby streaming: world levels are not requested
  bool bc_textures = false;  // the device takes block-compressed textures

  // The poses each character part is to be baked in, as last handed over, with the
  // stamps that find an unchanged hand-over.
  struct SkinPoses {
    PoseSet poses;
    PoseSet given;  // what this hand-over gives, while its stamp is current
    uint64_t stamp = 0;
  };
  PathMap<SkinPoses> character_skins;
  uint64_t hand_over_stamp = 0;
};

// The 35 world levels in table order, as written.
std::span<const std::string_view> world_level_paths();

StreamState new_world_streamer(uint64_t budget_bytes, float radius);
// Stores the level's placement (replacing an older one) and lists the level once.
void add_map_level(StreamState& state, std::string_view path, const LevelPlacement& placement);
// Marks the mesh wanted, registering it when new; the default body also wants the
// character animations.
void want_mesh(StreamState& state, std::string_view mesh_path);
// The slot index of a texture key, registering it when new. The key is used as given.
uint64_t intern_asset(StreamState& state, std::string_view key);
void set_lobby_streaming(StreamState& state, bool on);
bool lobby_characters_ready(const StreamState& state);

// The device's largest texture edge, kept within 1..4096.
void set_max_texture_size(StreamState& state, uint32_t device_limit);
// The largest edge a texture of this key is decoded at: the budget caps world textures
// harder than character textures, and the device caps both.
uint32_t texture_edge_limit(const StreamState& state, std::string_view key);

// Characters: what the frame step hands over every frame. Part packages are loaded and
// read as they arrive; baking the skins comes with character assembly, and until then
// the poses are only recorded.
// Replaces the pose codes characters are baked in; 0 is always among them.
void set_pose_codes(StreamState& state, PoseSet codes);
// A character part mesh to load.
void note_character_part(StreamState& state, std::string_view part_path);
// The meshes wanted now (a mesh may be given more than once).
void set_wanted_character_meshes(StreamState& state, std::span<const std::string_view> meshes);
// The poses each part mesh is to be baked in; a part given more than once is wanted in
// all the poses given for it.
void update_character_skins(StreamState& state, std::span<const PartPoses> parts);

// The lobby map's camera-and-character sequence at `lobby_clock`, its instances counted
// from `first_instance`. The sequence is read from the lobby map once it streams; until
// then there is nothing to draw.
DrawList step_lobby_sequence(StreamState& state, float lobby_clock, uint32_t first_instance);

// The streamer of one engine, as the renderer shares it.
struct WorldStreamer {
  std::optional<double> first_mesh_ms;  // when the first mesh upload was queued
  std::optional<double> settled_ms;     // when planning first found nothing left to do
  StreamState state;
  std::deque<GpuJob> jobs;
  std::vector<std::string> errors;  // at most 20
  Shared<archive::PackageLoader> loader;
  uint64_t in_flight = 0;
  double started_ms = 0;
  // Pose code -> animation length, for picking animation frames.
  PoseDurations pose_durations;
  // Baked character meshes by outfit body, pose and frame.
  characters::PosedMeshMap posed_meshes;
};

// Keeps the error text of a failed load while fewer than 20 are kept; later texts are
// dropped, and the list is never cleared.
void note_load_error(WorldStreamer& streamer, std::string text);

}  // namespace tavorin::stream
