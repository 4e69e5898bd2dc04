/*
 * Creates the streamer's state and registers what it should load. Registration only adds or flags
 * entries as not loaded; planning turns them into requests later. Level and mesh paths are
 * lower-cased on entry, while texture keys are kept as written. Indexes are handed out in order of
 * registration, so each list and its index map must grow together.
 */
#include "stream/stream.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tavorin::stream {

namespace {

// The size must match the list: too large a number would leave empty paths at the end, which would
// be registered as levels.
constexpr std::array<std::string_view, 35> world_levels = {
    "/Game/Athena/Maps/Athena_Terrain",
    "/Game/Athena/Maps/Landscape/Athena_Terrain_LS_00",
    "/Game/Athena/Maps/Landscape/Athena_Terrain_LS_01",
    "/Game/Athena/Maps/Landscape/Athena_Terrain_LS_02",
    "/Game/Athena/Maps/Landscape/Athena_Terrain_LS_03",
    "/Game/Athena/Maps/Landscape/Athena_Terrain_LS_04",
    "/Game/Athena/Maps/Landscape/Athena_Terrain_LS_05",
    "/Game/Athena/Maps/POI/Athena_POI_Bridge_001",
    "/Game/Athena/Maps/POI/Athena_POI_Bridge_002",
    "/Game/Athena/Maps/POI/Athena_POI_Bridge_003",
    "/Game/Athena/Maps/POI/Athena_POI_Bridge_004",
    "/Game/Athena/Maps/POI/Athena_POI_Bridge_005",
    "/Game/Athena/Maps/POI/Athena_POI_CommunityPark_001",
    "/Game/Athena/Maps/POI/Athena_POI_ContainerTown",
    "/Game/Athena/Maps/POI/Athena_POI_DurrrBurger_001",
    "/Game/Athena/Maps/POI/Athena_POI_FarmStead",
    "/Game/Athena/Maps/POI/Athena_POI_FarmStead_002",
    "/Game/Athena/Maps/POI/Athena_POI_HedgeMaze",
    "/Game/Athena/Maps/POI/Athena_POI_LakeIsland_001",
    "/Game/Athena/Maps/POI/Athena_POI_Lake_001",
    "/Game/Athena/Maps/POI/Athena_POI_Lobby_001",
    "/Game/Athena/Maps/POI/Athena_POI_Mesa_002",
    "/Game/Athena/Maps/POI/Athena_POI_Mesa_005",
    "/Game/Athena/Maps/POI/Athena_POI_Prison_001",
    "/Game/Athena/Maps/POI/Athena_POI_RVPark_001",
    "/Game/Athena/Maps/POI/Athena_POI_RangerOutpost",
    "/Game/Athena/Maps/POI/Athena_POI_Roadside_001",
    "/Game/Athena/Maps/POI/Athena_POI_StripMall",
    "/Game/Athena/Maps/POI/Athena_POI_Suburban_006",
    "/Game/Athena/Maps/POI/Athena_POI_Suburban_015",
    "/Game/Athena/Maps/POI/Athena_POI_Swamp_001",
    "/Game/Athena/Maps/POI/Athena_POI_ToiletFactory_001",
    "/Game/Athena/Maps/POI/Athena_POI_Tunnel_001",
    "/Game/Athena/Maps/POI/Athena_POI_Warehouses_001",
    "/Game/Athena/Maps/POI/Athena_POI_Warehouses_002",
};

bool has_wanted_asset(const StreamState& state, std::string_view path) {
  return std::any_of(state.wanted_assets.begin(), state.wanted_assets.end(),
                     [&](const WantedAsset& asset) { return asset.path == path; });
}

}  // namespace

std::span<const std::string_view> world_level_paths() { return world_levels; }

StreamState new_world_streamer(uint64_t budget_bytes, float radius) {
  StreamState state;
  state.budget_bytes = budget_bytes;
  state.radius = radius;
  state.map_levels.reserve(world_levels.size());
  for (std::string_view path : world_levels) state.map_levels.push_back(MapLevel{lowercase_ascii(path), asset_not_loaded});
  // Puts the empty list at index 0 before anything else can be interned; `intern_override_list`
  // returns 0 for it without looking.
  state.override_lists.emplace_back();
  state.override_list_index.emplace(OverrideList{}, 0);
  // Character paths are looked up by the hundred every frame: short bucket chains.
  state.character_parts.max_load_factor(0.5f);
  state.wanted_character_meshes.max_load_factor(0.5f);
  state.character_skins.max_load_factor(0.5f);
  state.collision = Shared<world::CollisionWorld>::make(world::new_collision_world());
  return state;
}

// Adding a known level again replaces its placement but keeps its entry and load state, so it is
// not loaded a second time.
void add_map_level(StreamState& state, std::string_view path, const LevelPlacement& placement) {
  std::string key = lowercase_ascii(path);
  state.level_placements.insert_or_assign(key, placement);
  for (const MapLevel& level : state.map_levels) {
    if (level.path == key) return;
  }
  state.map_levels.push_back(MapLevel{std::move(key), asset_not_loaded});
}

void want_mesh(StreamState& state, std::string_view mesh_path) {
  std::string path = lowercase_ascii(mesh_path);
  // The default body mesh brings the character animations with it. Finding the skeleton already
  // wanted skips the walk, and the check inside keeps a path listed earlier from being added
  // twice.
  if (path == characters::default_body_mesh_path && !has_wanted_asset(state, characters::player_skeleton_path)) {
    for (std::string_view asset : characters::character_animation_paths()) {
      if (!has_wanted_asset(state, asset)) state.wanted_assets.push_back(WantedAsset{std::string(asset), asset_not_loaded});
    }
  }
  if (auto found = state.mesh_index.find(path); found != state.mesh_index.end()) {
    // Only the flag changes. The load state stays, so a mesh that failed is not requested again.
    state.meshes[found->second].wanted = true;
    return;
  }
  MeshSlot slot;
  slot.path = path;
  slot.wanted = true;
  // The index is the list's size before the slot is added, so this must come ahead of `push_back`.
  // The path can be moved here because the slot already has its copy.
  state.mesh_index.emplace(std::move(path), state.meshes.size());
  state.meshes.push_back(std::move(slot));
}

// The same key gives the same index each time. A new slot starts not loaded and infinitely far
// away, so planning passes it over until its distance has been refreshed.
uint64_t intern_asset(StreamState& state, std::string_view key) {
  if (auto found = state.texture_index.find(key); found != state.texture_index.end()) return found->second;
  const uint64_t index = state.textures.size();
  TextureSlot slot;
  slot.key = std::string(key);
  state.textures.push_back(std::move(slot));
  state.texture_index.emplace(std::string(key), index);
  return index;
}

void set_lobby_streaming(StreamState& state, bool on) {
  state.lobby = on;
  if (on) {
    state.character_assets.lobby_pose_codes = std::set<uint8_t>{0, 5, 11};
  } else {
    // Outside the lobby the set is absent, which is a different state from an empty set.
    state.character_assets.lobby_pose_codes.reset();
  }
}

bool lobby_characters_ready(const StreamState& state) {
  // Asks whether the body mesh is registered, not whether it is resident.
  return state.character_assets.assembled && state.mesh_index.contains(std::string_view("pose/0/0/body"));
}

void note_load_error(WorldStreamer& streamer, std::string text) {
  // One broken file is met again on every retry and every frame that uploads it: each
  // text is told once, so that twenty of them are twenty different faults.
  if (std::find(streamer.errors.begin(), streamer.errors.end(), text) != streamer.errors.end()) return;
  // At most 20 texts are kept; later new ones are dropped and the earliest stay.
  if (streamer.errors.size() < 20) streamer.errors.push_back(std::move(text));
}

}  // namespace tavorin::stream
