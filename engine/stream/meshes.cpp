#include "stream/meshes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/draw_list.hpp"
#include "base/text.hpp"
#include "import/object_reads.hpp"
#include "world/collide.hpp"
#include "world/numbers.hpp"

namespace tavorin::stream {

namespace {

// Meshes smaller than this still cluster on whole units, and their draw distance is
// measured as if they were this large.
constexpr float smallest_mesh_radius = 50;
// The cell a distant mesh is simplified on: a 64th of its radius, 1 to 20 units.
constexpr float cells_per_radius = 64;
constexpr float smallest_cell = 1;
constexpr float largest_cell = 20;

// round(value), halves away from zero, as a signed 32-bit number; saturating, and
// not-a-number gives 0.
int32_t saturating_round_i32(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// The farthest position from the mesh origin, at least the smallest radius; a
// distance that is not a number says nothing about the size.
float mesh_radius(std::span<const float> positions) {
  double farthest = smallest_mesh_radius;
  for (size_t i = 0; i + 3 <= positions.size(); i += 3) {
    const double x = positions[i], y = positions[i + 1], z = positions[i + 2];
    const double d = std::sqrt(x * x + y * y + z * z);
    if (d > farthest) farthest = d;  // false for NaN
  }
  return world::narrow_to_f32(farthest);
}

// A section's material slot as the importer stores it: the file's signed number, of
// which a negative one means the first slot.
uint64_t section_slot(const import::MeshSection& section) {
  const auto slot = static_cast<int32_t>(section.material_index);
  return slot < 0 ? 0 : uint64_t(slot);
}

std::optional<std::string> section_material_path(const import::MeshArrays& arrays, uint64_t slot) {
  if (arrays.slot_names.empty()) return std::nullopt;
  const std::string& name = slot < arrays.slot_names.size() ? arrays.slot_names[slot] : arrays.slot_names[0];
  return lowercase_ascii(import::object_package_path(name));
}

// The bytes a collider keeps: its vertices and triangles, and the boxes and triangle
// blocks of the hierarchy that queries walk.
uint64_t collider_bytes(const world::MeshCollider& collider) {
  return sizeof(Vec3) * uint64_t(collider.vertices.size()) +
         sizeof(std::array<uint32_t, 3>) * uint64_t(collider.triangles.size()) +
         sizeof(world::BoundsNode) * uint64_t(collider.nodes.size()) +
         sizeof(world::TriangleBlock) * uint64_t(collider.blocks.size());
}

// A section's full range, when the index list holds all of it; the sum cannot wrap.
struct SectionRange {
  uint32_t first = 0;
  uint32_t count = 0;
};
std::optional<SectionRange> section_range(const import::MeshSection& section, size_t index_count) {
  const uint64_t count = 3 * uint64_t(section.triangle_count);
  if (uint64_t(section.first_index) + count > index_count) return std::nullopt;
  return SectionRange{section.first_index, uint32_t(count)};
}

// Forgets what an earlier registration of the slot made: its buffers (through a drop
// job, queued behind the earlier upload) and its collision shape.
void forget_registration(StreamState& state, MeshSlot& slot, int32_t mesh_id) {
  const bool had_any = slot.state == asset_resident || !slot.sections.empty() || slot.bytes > 0;
  slot.sections.clear();
  slot.bytes = 0;
  if (!had_any) return;
  state.pending_jobs.push_back(DropMeshJob{mesh_id});
  if (state.collision) world::remove_mesh_shape(*state.collision.borrow_mut(), mesh_id);
}

}  // namespace

size_t ClusterKeyHash::operator()(const ClusterKey& key) const {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int32_t v : key) {
    h ^= uint32_t(v);
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return size_t(h);
}

uint32_t cluster_vertex(uint32_t vertex, std::span<const float> positions, float cell_size,
                        std::span<const float> uvs, std::span<const float> normals, ClusterMap& clusters) {
  const size_t at = size_t(vertex);
  if (3 * at + 3 > positions.size()) return vertex;
  ClusterKey key{};
  for (size_t k = 0; k < 3; ++k) key[k] = world::saturating_floor_i32(double(positions[3 * at + k] / cell_size));
  if (2 * at + 2 <= uvs.size()) {
    for (size_t k = 0; k < 2; ++k) key[3 + k] = world::saturating_floor_i32(double(16.0f * uvs[2 * at + k]));
  }
  if (3 * at + 3 <= normals.size()) {
    for (size_t k = 0; k < 3; ++k) key[5 + k] = saturating_round_i32(double(4.0f * normals[3 * at + k]));
  }
  return clusters.try_emplace(key, vertex).value;
}

std::vector<uint32_t> reduce_section_indices(std::span<const float> positions,
                                             std::span<const uint32_t> section_indices, float cell_size,
                                             std::span<const float> uvs, std::span<const float> normals) {
  struct TriangleHash {
    size_t operator()(const std::array<uint32_t, 3>& t) const {
      uint64_t h = (uint64_t(t[0]) << 32 | t[1]) * 0x9E3779B97F4A7C15ull;
      h ^= (h >> 29) + uint64_t(t[2]) * 0xBF58476D1CE4E5B9ull;
      return size_t(h ^ (h >> 32));
    }
  };
  const size_t triangles = section_indices.size() / 3;
  ClusterMap clusters;
  clusters.reserve(std::min<size_t>(section_indices.size(), std::max<size_t>(positions.size() / 3, 1)));
  ProbeTable<std::array<uint32_t, 3>, TriangleHash> kept;
  kept.reserve(triangles);
  std::vector<uint32_t> out;
  out.reserve(3 * triangles);
  for (size_t t = 0; t < triangles; ++t) {
    std::array<uint32_t, 3> corners;
    for (size_t k = 0; k < 3; ++k) {
      corners[k] = cluster_vertex(section_indices[3 * t + k], positions, cell_size, uvs, normals, clusters);
    }
    if (corners[0] == corners[1] || corners[1] == corners[2] || corners[0] == corners[2]) continue;
    std::array<uint32_t, 3> sorted = corners;
    std::sort(sorted.begin(), sorted.end());
    if (!kept.try_emplace(sorted, 0).inserted) continue;
    out.insert(out.end(), corners.begin(), corners.end());
  }
  return out;
}

void register_streamed_mesh(StreamState& state, uint64_t mesh_id, std::string_view mesh_path,
                            import::MeshArrays arrays) {
  if (mesh_id >= state.meshes.size()) return;
  MeshSlot& slot = state.meshes[mesh_id];
  // Mesh ids travel to the renderer as signed 32-bit numbers; an id beyond them could
  // never be drawn.
  if (mesh_id > uint64_t(std::numeric_limits<int32_t>::max())) {
    slot.state = asset_failed;
    return;
  }
  const auto id = int32_t(mesh_id);
  const size_t vertex_count = arrays.positions.size() / 3;

  // The kept sections, each checked against the vertices before anything is built
  // from them: a section naming a vertex that does not exist would draw or collide
  // with memory that is not the mesh's.
  std::vector<std::optional<SectionRange>> ranges;
  ranges.reserve(arrays.sections.size());
  for (const auto& section : arrays.sections) {
    auto range = section_range(section, arrays.indices.size());
    if (range) {
      const auto first = arrays.indices.begin() + range->first;
      if (std::any_of(first, first + range->count, [&](uint32_t i) { return i >= vertex_count; })) {
        forget_registration(state, slot, id);
        slot.state = asset_failed;
        return;
      }
    }
    ranges.push_back(range);
  }

  const float radius = mesh_radius(arrays.positions);
  const float cell_size = std::clamp(radius / cells_per_radius, smallest_cell, largest_cell);

  // Sections first, with the reductions worth keeping; then the one index buffer:
  // the arrays' own indices followed by every reduced range.
  std::vector<MeshSection> sections;
  std::vector<std::vector<uint32_t>> reductions;  // per kept section, empty for none
  sections.reserve(arrays.sections.size());
  reductions.reserve(arrays.sections.size());
  uint64_t buffer_length = arrays.indices.size();
  for (size_t s = 0; s < arrays.sections.size(); ++s) {
    if (!ranges[s]) continue;
    const SectionRange range = *ranges[s];
    MeshSection section;
    section.first_index = section.reduced_first_index = range.first;
    section.index_count = section.reduced_index_count = range.count;
    section.material_slot = section_slot(arrays.sections[s]);
    std::vector<uint32_t> reduced;
    // Characters and the lobby are seen up close: their meshes keep every triangle.
    if (!slot.wanted) {
      reduced = reduce_section_indices(arrays.positions, std::span(arrays.indices).subspan(range.first, range.count),
                                       cell_size, arrays.uvs, arrays.normals);
      // A reduction that saves less than 30% is not worth its indices.
      if (!reduced.empty() && 10 * uint64_t(reduced.size()) < 7 * uint64_t(range.count) &&
          buffer_length + reduced.size() <= std::numeric_limits<uint32_t>::max()) {
        section.reduced_first_index = uint32_t(buffer_length);
        section.reduced_index_count = uint32_t(reduced.size());
        buffer_length += reduced.size();
      } else {
        reduced = {};
      }
    }
    section.material_path = section_material_path(arrays, section.material_slot);
    sections.push_back(std::move(section));
    reductions.push_back(std::move(reduced));
  }
  std::vector<uint32_t> index_buffer;
  index_buffer.reserve(size_t(buffer_length));
  index_buffer.insert(index_buffer.end(), arrays.indices.begin(), arrays.indices.end());
  for (const auto& reduced : reductions) index_buffer.insert(index_buffer.end(), reduced.begin(), reduced.end());

  std::span<const uint8_t> colour_bytes(reinterpret_cast<const uint8_t*>(arrays.colours.data()),
                                        arrays.colours.size() * sizeof(uint32_t));
  std::vector<uint8_t> vertex_bytes = pack_mesh_vertices({arrays.positions, arrays.normals, arrays.uvs, colour_bytes});

  uint64_t collision_bytes = 0;
  // A shape from an earlier registration goes first, with its instances: adding the
  // shape again would place every instance a second time.
  if (state.collision && world::has_mesh_shape(*state.collision.borrow(), id)) {
    world::remove_mesh_shape(*state.collision.borrow_mut(), id);
  }
  if (!slot.wanted && import::mesh_is_solid(mesh_path) && state.collision) {
    auto collider = world::build_mesh_collider(arrays.positions, arrays.indices);
    if (collider) {
      collision_bytes = collider_bytes(*collider);
      auto world = state.collision.borrow_mut();
      world::add_mesh_shape(*world, id, std::move(*collider), slot.placements);
      world::register_mesh_path(*world, id, std::string(mesh_path));
      auto harvest = import::harvest_class_from_name(mesh_path);
      world::set_mesh_resource(*world, id, harvest ? std::optional<uint8_t>(uint8_t(*harvest)) : std::nullopt);
    }
  }

  slot.radius = radius;
  slot.bytes = collision_bytes + vertex_bytes.size() + 4 * uint64_t(index_buffer.size());
  slot.sections = std::move(sections);
  slot.state = asset_resident;
  state.pending_jobs.push_back(UploadMeshJob{std::move(vertex_bytes), std::move(index_buffer), id});
}

}  // namespace tavorin::stream
