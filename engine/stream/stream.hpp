#pragma once
// World streaming: the streamer's state, which holds its registries (registries.hpp),
// its material records and its queued GPU jobs, and the streamer one engine shares
// with the renderer; with the steps that register levels, meshes and texture keys.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "archive/remote.hpp"
#include "characters/character_assets.hpp"
#include "characters/characters.hpp"
#include "common/cell.hpp"
#include "common/draw_list.hpp"
#include "import/asset_cache.hpp"
#include "stream/gpu_jobs.hpp"
#include "stream/material_records.hpp"
#include "stream/registries.hpp"
#include "world/collide.hpp"

namespace tavorin::stream {

// The most vertices of posed character meshes baked in one frame step; what is left
// is baked in the steps after.
inline constexpr uint64_t character_bake_vertices_per_step = 100000;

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
  // The vertices character baking may still produce in this frame step.
  uint64_t bake_vertices_left = character_bake_vertices_per_step;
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
  // Baked character meshes by outfit body, pose and frame.
  characters::PosedMeshMap posed_meshes;
};

// Keeps the error text of a failed load while fewer than 20 are kept; later texts are
// dropped, and the list is never cleared.
void note_load_error(WorldStreamer& streamer, std::string text);

}  // namespace tavorin::stream
