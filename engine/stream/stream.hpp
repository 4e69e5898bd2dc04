#pragma once
// World streaming: which levels, meshes and textures the engine wants, what is
// resident, and the memory budget.
//
// This holds the registries that engine start fills. Request planning, applying
// loaded packages and GPU jobs come with the streaming subsystem; until then
// nothing is requested, so nothing ever becomes resident.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/remote.hpp"
#include "common/cell.hpp"
#include "common/result.hpp"
#include "world/collide.hpp"

namespace tavorin::stream {

// Three basis vectors then a translation.
struct Placement {
  std::array<float, 3> x_axis{1, 0, 0};
  std::array<float, 3> y_axis{0, 1, 0};
  std::array<float, 3> z_axis{0, 0, 1};
  std::array<float, 3> translation{0, 0, 0};
};

enum : uint8_t { asset_not_loaded = 0, asset_loading = 1, asset_resident = 2, asset_failed = 3 };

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
  uint64_t budget_bytes = 0;
  float radius = 0;
  std::map<std::string, MeshSlot> meshes;
  std::map<std::string, TextureSlot> textures;
  std::vector<MapLevel> map_levels;
  bool lobby = false;
  std::set<uint8_t> wanted_pose_codes;
  uint32_t max_texture_size = 4096;
  bool block_compression = false;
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
};

}  // namespace tavorin::stream
