#pragma once
// Streamed meshes: turning imported mesh arrays into a resident mesh (sections with
// their reduced ranges, the collision shape, the upload job).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "import/mesh.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

// Makes the mesh of an existing slot resident and queues its upload; the arrays are
// consumed. Arrays whose kept sections name a vertex they do not hold are refused: the
// slot fails (and forgets what an earlier registration made) without any upload.
void register_streamed_mesh(StreamState& state, uint64_t mesh_id, std::string_view mesh_path,
                            import::MeshArrays arrays);

// The cluster a vertex falls in when distant meshes are simplified: its position cell
// (x, y, z), its texture coordinate in sixteenths (u, v) and its normal in quarters
// (x, y, z). Vertices that agree on all eight draw alike from afar.
using ClusterKey = std::array<int32_t, 8>;
struct ClusterKeyHash {
  size_t operator()(const ClusterKey& key) const;
};
// Cluster key -> the vertex that stands for the cluster (the first one seen).
using ClusterMap = std::unordered_map<ClusterKey, uint32_t, ClusterKeyHash>;

// The vertex that stands for this vertex's cluster, making it the representative when
// its cluster is new. A vertex the positions do not reach stands for itself.
uint32_t cluster_vertex(uint32_t vertex, std::span<const float> positions, float cell_size,
                        std::span<const float> uvs, std::span<const float> normals, ClusterMap& clusters);

// The section's triangles with every corner moved to its cluster's representative,
// keeping only triangles that still have three distinct corners and whose corner set
// was not kept already; corners stay in each triangle's own order.
std::vector<uint32_t> reduce_section_indices(std::span<const float> positions,
                                             std::span<const uint32_t> section_indices, float cell_size,
                                             std::span<const float> uvs, std::span<const float> normals);

}  // namespace tavorin::stream
