#pragma once
// World streaming: which levels, meshes and textures the engine wants, what is
// resident, and the memory budget.
//
// This holds the registries that engine start fills. Request planning, applying
// loaded packages and GPU jobs come with the streaming subsystem; until then
// nothing is requested, so nothing ever becomes resident.

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/package.hpp"
#include "archive/remote.hpp"
#include "characters/characters.hpp"
#include "common/cell.hpp"
#include "common/draw_list.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "import/scene.hpp"
#include "world/collide.hpp"

namespace tavorin::stream {

// Where a level or mesh is placed: three basis vectors then a translation, the one
// transform type of the engine.
using Placement = archive::Transform;

enum : uint8_t { asset_not_loaded = 0, asset_loading = 1, asset_resident = 2, asset_failed = 3 };

// A set of pose codes.
using PoseSet = std::bitset<256>;

// One character part mesh and the poses it is wanted in.
struct PartPoses {
  std::string_view path;
  PoseSet poses;
};

struct MeshSlot {
  uint8_t state = asset_not_loaded;
  bool wanted = false;
  uint32_t placement_count = 0;
};

struct TextureSlot {
  uint8_t state = asset_not_loaded;
};

struct MapLevel {
  std::string path;  // ASCII-lower-cased package path
  Placement placement;
  uint8_t state = asset_not_loaded;
};

struct StreamState {
  import::AssetCache asset_cache;  // what asset import has taken from loaded packages
  uint64_t budget_bytes = 0;
  float radius = 0;
  std::map<std::string, MeshSlot> meshes;
  std::map<std::string, TextureSlot> textures;
  std::vector<MapLevel> map_levels;
  bool lobby = false;
  std::set<uint8_t> wanted_pose_codes;
  uint32_t max_texture_size = 4096;
  bool block_compression = false;

  // What the frame step asked for of characters: the part meshes to load, the body,
  // head and equipment meshes wanted, and the poses to bake for each part. The stamps
  // mark the entries a hand-over repeats, so an unchanged one is found without copying.
  std::unordered_set<std::string, TextHash, std::equal_to<>> character_parts;
  struct WantedMesh {
    uint64_t stamp = 0;
  };
  std::unordered_map<std::string, WantedMesh, TextHash, std::equal_to<>> wanted_character_meshes;
  struct SkinPoses {
    PoseSet poses;
    PoseSet given;  // what this hand-over gives, while its stamp is current
    uint64_t stamp = 0;
  };
  std::unordered_map<std::string, SkinPoses, TextHash, std::equal_to<>> character_skins;
  uint64_t hand_over_stamp = 0;
  // The world props' colliders; the same cell is shared with the match and the online
  // client.
  Shared<world::CollisionWorld> collision;
};

StreamState new_world_streamer(uint64_t budget_bytes, float radius);
void add_map_level(StreamState& state, const std::string& package_path, const Placement& placement);
void want_mesh(StreamState& state, const std::string& mesh_path);
void set_lobby_streaming(StreamState& state, bool on);
void set_max_texture_size(StreamState& state, uint32_t size);

struct StreamMemory {
  uint64_t mesh_bytes = 0;
  uint64_t texture_bytes = 0;
  uint64_t placement_bytes = 0;
  uint64_t extra_bytes = 0;
};
StreamMemory stream_memory_use(const StreamState& state);

bool lobby_characters_ready(const StreamState& state);

// Characters: what the frame step hands over every frame. Loading the parts and baking
// the skins come with the streaming subsystem; until then the state only records what
// it is given.
// Replaces the wanted pose codes; 0 is always wanted.
void set_pose_codes(StreamState& state, PoseSet codes);
// A character part mesh to load.
void note_character_part(StreamState& state, std::string_view part_path);
// The meshes wanted now (a mesh may be given more than once).
void set_wanted_character_meshes(StreamState& state, std::span<const std::string_view> meshes);
// The poses each part mesh is to be baked in; a part given more than once is wanted in
// all the poses given for it.
void update_character_skins(StreamState& state, std::span<const PartPoses> parts);

// The draws of a resident mesh over a run of instances; none while it is not resident
// (and nothing is resident before streaming requests and loads assets).
std::optional<std::vector<DrawBatch>> material_mesh_draws(const StreamState& state,
                                                          std::string_view mesh_path,
                                                          uint32_t first_instance,
                                                          uint32_t instance_count);

// The lobby map's camera-and-character sequence at `lobby_clock`, its instances counted
// from `first_instance`. The sequence is read from the lobby map once it streams; until
// then there is nothing to draw.
DrawList step_lobby_sequence(StreamState& state, float lobby_clock, uint32_t first_instance);

// The streamer of one engine: its stream state and what the frame step records.
struct WorldStreamer {
  StreamState state;
  std::optional<double> first_mesh_ms;
  std::optional<double> settled_ms;
  std::vector<std::string> errors;  // at most 20
  Shared<archive::PackageLoader> loader;
  double stream_start_ms = 0;
  uint64_t requests_in_flight = 0;
  uint64_t evictions = 0;
  uint64_t gpu_bytes = 0;
  size_t queued_jobs = 0;
  // Pose code -> animation length, for picking animation frames.
  PoseDurations pose_durations;
  // Baked character meshes by outfit body, pose and frame.
  characters::PosedMeshMap posed_meshes;
};

}  // namespace tavorin::stream
