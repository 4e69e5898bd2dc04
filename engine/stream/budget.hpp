#pragma once
// The memory budget: what the streamer holds, which asset goes next when it holds too
// much, and dropping an asset. Nothing is freed on the GPU here: a drop queues a
// drop-mesh or drop-material job, or for a near texture a create-material job that
// replaces it by its small levels.

#include <cstdint>
#include <optional>

#include "stream/stream.hpp"

namespace tavorin::stream {

// What the streamer holds, in four parts; their sum is the used memory.
struct StreamMemoryUse {
  uint64_t mesh_bytes = 0;       // resident meshes
  uint64_t texture_bytes = 0;    // every material slot, whatever its state
  uint64_t placement_bytes = 0;  // one instance record per placement, and the collision world
  uint64_t extra_bytes = 0;      // the renderer, the import caches, characters, small texture levels
  uint64_t total() const { return mesh_bytes + texture_bytes + placement_bytes + extra_bytes; }
};
StreamMemoryUse stream_memory_use(const StreamState& state);

enum class EvictKind : uint8_t { mesh, texture };

struct EvictionCandidate {
  EvictKind kind = EvictKind::mesh;
  uint64_t index = 0;  // into `meshes` or `textures`
  float distance = 0;
  bool collision = false;  // a near mesh with a collision shape: players stand on it
};

// The asset to evict next, or none when nothing can go; changes nothing. Meshes without
// a collision shape and textures go before near solid meshes, the farthest first; on a
// tie the texture (or the later slot).
std::optional<EvictionCandidate> next_eviction_candidate(const StreamState& state);

// Drops one asset back to "not loaded", queueing its GPU side; a near texture with small
// levels keeps those. Counts one eviction.
void drop_asset(StreamState& state, EvictKind kind, uint64_t index);

// Drops everything beyond 1.5 radii, then evicts until the used memory is within the
// budget or nothing evictable is left. Returns the memory used then.
uint64_t enforce_memory_budget(StreamState& state);

}  // namespace tavorin::stream
