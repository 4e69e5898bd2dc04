#pragma once
// Streamed meshes: turning imported mesh arrays into a resident mesh (sections with
// their reduced ranges, the collision shape, the upload job).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "import/mesh.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

// Makes the mesh of an existing slot resident and queues its upload; the arrays are
// consumed. Arrays whose kept sections name a vertex they do not hold are refused: the
// slot fails (and forgets what an earlier registration made) without any upload.
void register_streamed_mesh(StreamState& state, uint64_t mesh_id, std::string_view mesh_path,
                            import::MeshArrays arrays);

// An open-addressing hash table of small keys, each with a 32-bit value: the cluster
// map and the triangle set of the reduction see one lookup per index of a section, so
// they keep their entries in flat arrays instead of one node each.
template <class Key, class Hash>
class ProbeTable {
 public:
  struct Found {
    uint32_t value;
    bool inserted;
  };

  // The key's value, storing `value` under the key first when it is new.
  Found try_emplace(const Key& key, uint32_t value) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash{}(key) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot = {key, value, true};
        ++size_;
        return {value, true};
      }
      if (slot.key == key) return {slot.value, false};
    }
  }
  // Room for `count` keys without growing.
  void reserve(size_t count) {
    while (2 * count > slots_.size()) grow();
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Slot {
    Key key{};
    uint32_t value = 0;
    bool used = false;
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{});
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.used) try_emplace(slot.key, slot.value);
    }
  }
  std::vector<Slot> slots_;
  size_t size_ = 0;
};

// The cluster a vertex falls in when distant meshes are simplified: its position cell
// (x, y, z), its texture coordinate in sixteenths (u, v) and its normal in quarters
// (x, y, z). Vertices that agree on all eight draw alike from afar.
using ClusterKey = std::array<int32_t, 8>;
struct ClusterKeyHash {
  size_t operator()(const ClusterKey& key) const;
};
// Cluster key -> the vertex that stands for the cluster (the first one seen).
using ClusterMap = ProbeTable<ClusterKey, ClusterKeyHash>;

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
