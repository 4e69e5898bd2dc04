#include "stream/draw_lists.hpp"

namespace tavorin::stream {

// Culling and grouping are still to come: nothing of the streamed world is drawn yet.
WorldDrawList collect_view_instances(const StreamState&, const ViewCamera&, float) { return {}; }

WorldDrawList collect_world_instances(const StreamState&, const std::array<float, 3>&,
                                      const std::array<float, 3>&, float,
                                      const std::optional<ViewPlanes>&) {
  return {};
}

}  // namespace tavorin::stream
