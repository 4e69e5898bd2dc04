#pragma once
// What of the streamed world is drawn: the instances and batches of the resident meshes
// seen by a camera, or near a point for the sun's shadows.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/camera.hpp"
#include "common/draw_list.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

struct WorldDrawList {
  std::vector<float> instances;  // MeshInstance records as floats
  std::vector<DrawBatch> batches;
  std::vector<std::string> texts;
  uint64_t triangles = 0;
};

using ViewPlanes = std::array<std::array<float, 3>, 4>;

// The resident placements the camera sees at this aspect ratio.
WorldDrawList collect_view_instances(const StreamState& state, const ViewCamera& camera, float aspect);
// The resident placements within `distance` of `centre` (and inside the planes, when
// given).
WorldDrawList collect_world_instances(const StreamState& state, const std::array<float, 3>& centre,
                                      const std::array<float, 3>& forward, float distance,
                                      const std::optional<ViewPlanes>& planes);

}  // namespace tavorin::stream
