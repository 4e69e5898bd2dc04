#include "common/draw_list.hpp"

#include <cmath>

namespace tavorin {

void DrawList::append(const DrawList& tail) {
  uint32_t offset = instance_count();
  instances.insert(instances.end(), tail.instances.begin(), tail.instances.end());
  for (DrawBatch batch : tail.batches) {
    batch.first_instance += offset;
    batches.push_back(batch);
  }
}

DrawList storm_wall_instance(const std::optional<StormCircle>& storm, float base_height) {
  DrawList wall;
  // `!(r > 0)` also refuses a NaN radius.
  if (!storm || !(storm->radius > 0)) return wall;
  const float r = storm->radius;
  wall.instances = {r, 0, 0,  //
                    0, r, 0,  //
                    0, 0, 80000,
                    storm->center_x, storm->center_y, base_height,
                    0.6f, 0.3f, 1.0f, 0.38f,
                    0};
  // The whole built-in ring: a unit cylinder with inward faces, 768 indices.
  wall.batches.push_back(DrawBatch{0, 0, storm_ring_mesh_id, 0, 768, 0, 1});
  return wall;
}

}  // namespace tavorin
