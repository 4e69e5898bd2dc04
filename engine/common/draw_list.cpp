/*
 * Packs vertex arrays into upload bytes and builds instance lists with the batches that draw them.
 * Instances are flat runs of 17 floats, and a batch refers to them by record index, so whoever
 * joins two lists has to shift the indices of the second by the record count of the first. A
 * producer that finds nothing to draw adds neither instances nor batches.
 */
#include "common/draw_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/vec3.hpp"

namespace tavorin {

namespace {

// round(clamp(n, -1, 1) x 127), halves away from zero; a value that is not a number
// has no direction to keep and packs as 0.
int8_t pack_normal_component(float n) {
  // NaN would pass through the clamp, as its comparisons are all false, and lround has no defined
  // result for it.
  if (std::isnan(n)) return 0;
  return int8_t(std::lround(std::clamp(n, -1.0f, 1.0f) * 127.0f));
}

}  // namespace

std::vector<uint8_t> pack_mesh_vertices(const VertexArrays& arrays) {
  // Whole triples only: 8 floats give 2 vertices and the last 2 floats are ignored.
  const size_t count = arrays.positions.size() / 3;
  std::vector<uint8_t> bytes(count * sizeof(MeshVertex));
  for (size_t i = 0; i < count; ++i) {
    // Zeroed first, so a normal or UV that its array is too short to supply stays 0.
    MeshVertex v{};
    std::memcpy(v.position, arrays.positions.data() + 3 * i, sizeof v.position);
    if (arrays.normals.size() >= 3 * i + 3) {
      for (size_t k = 0; k < 3; ++k) v.normal[k] = pack_normal_component(arrays.normals[3 * i + k]);
    }
    // Only the first of a vertex's four colour bytes is kept.
    v.color = arrays.colors.size() >= 4 * i + 4 ? arrays.colors[4 * i] : uint8_t(255);
    if (arrays.uvs.size() >= 2 * i + 2) std::memcpy(v.uv, arrays.uvs.data() + 2 * i, sizeof v.uv);
    std::memcpy(bytes.data() + i * sizeof(MeshVertex), &v, sizeof v);
  }
  return bytes;
}

void append_instance(std::vector<float>& instances, const MeshInstance& instance) {
  const size_t at = instances.size();
  instances.resize(at + mesh_instance_floats);
  std::memcpy(instances.data() + at, &instance, sizeof instance);
}

void append_shifted_batches(std::vector<DrawBatch>& batches, std::vector<DrawBatch>&& added, uint32_t base) {
  for (DrawBatch batch : added) {
    batch.first_instance += base;
    batches.push_back(batch);
  }
  added.clear();
}

void DrawList::append(const DrawList& tail) {
  // Counted before the insert; afterwards it would include the tail, and the shifted batches would
  // point past their instances.
  const uint32_t offset = instance_count();
  instances.insert(instances.end(), tail.instances.begin(), tail.instances.end());
  // The helper empties the list it is given, so it gets a copy and the tail keeps its batches.
  append_shifted_batches(batches, std::vector<DrawBatch>(tail.batches), offset);
}

std::array<float, 12> yaw_transform(float degrees, const Vec3& at) {
  const float a = degrees * radians_per_degree;
  const float c = std::cos(a), s = std::sin(a);
  return {c, s, 0, -s, c, 0, 0, 0, 1, at[0], at[1], at[2]};
}

void push_mesh_instance(std::vector<float>& instances, std::vector<DrawBatch>& batches,
                        const MeshDrawsFn& mesh_draws, std::string_view key,
                        const std::array<float, 12>& transform) {
  // The record index the new instance will take: 34 floats already present give 2. The batches
  // come back counted from it, so they are inserted below without a shift.
  const auto first = uint32_t(instances.size() / mesh_instance_floats);
  auto answer = mesh_draws ? mesh_draws(key, first, 1) : std::nullopt;
  // Leaves before either list is touched. An empty answer is not a refusal: the instance is then
  // added without batches.
  if (!answer) return;
  MeshInstance instance{};
  std::copy_n(transform.begin(), 3, instance.ax.begin());
  std::copy_n(transform.begin() + 3, 3, instance.ay.begin());
  std::copy_n(transform.begin() + 6, 3, instance.az.begin());
  std::copy_n(transform.begin() + 9, 3, instance.at.begin());
  instance.tint = {1, 1, 1, 1};
  instance.material_time_offset = 0;
  append_instance(instances, instance);
  batches.insert(batches.end(), answer->begin(), answer->end());
}

DrawList storm_wall_instance(const std::optional<StormCircle>& storm, float base_height) {
  DrawList wall;
  if (!storm || !(storm->radius > 0)) return wall;
  const float r = storm->radius;
  append_instance(wall.instances, MeshInstance{{r, 0, 0},
                                               {0, r, 0},
                                               {0, 0, 80000},
                                               {storm->center_x, storm->center_y, base_height},
                                               {0.6f, 0.3f, 1.0f, 0.38f},
                                               0});
  // Counts from instance 0 of this list, so joining the wall to other instances needs
  // DrawList::append.
  wall.batches.push_back(DrawBatch{0, 0, storm_ring_mesh_id, 0, storm_ring_index_count, 0, 1});
  return wall;
}

}  // namespace tavorin
