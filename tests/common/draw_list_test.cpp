// Draw lists: appending with instance offsets, and the storm wall.

#include "common/draw_list.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace tavorin;

TEST(StormWall, OneRingInstanceForAStormWithARadius) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::optional<StormCircle> storm;
    bool drawn;
  } table[] = {
      {std::nullopt, false}, {StormCircle{1, 2, 0}, false}, {StormCircle{1, 2, -5}, false},
      {StormCircle{1, 2, nan}, false}, {StormCircle{1, 2, 1}, true}, {StormCircle{-3, 4, 9000}, true},
  };
  for (const auto& row : table) {
    DrawList wall = storm_wall_instance(row.storm, -5250);
    if (!row.drawn) {
      EXPECT_TRUE(wall.instances.empty());
      EXPECT_TRUE(wall.batches.empty());
      continue;
    }
    const float r = row.storm->radius;
    EXPECT_EQ(wall.instances, (std::vector<float>{r, 0, 0, 0, r, 0, 0, 0, 80000, row.storm->center_x,
                                                  row.storm->center_y, -5250, 0.6f, 0.3f, 1.0f, 0.38f, 0}));
    EXPECT_EQ(wall.batches, std::vector<DrawBatch>{(DrawBatch{0, 0, storm_ring_mesh_id, 0, 768, 0, 1})});
  }
}

TEST(DrawListAppend, CountsTheTailsInstancesFromTheEnd) {
  DrawList head;
  head.instances.assign(2 * mesh_instance_floats, 1.0f);
  head.batches.push_back({0, 0, 5, 0, 6, 0, 2});
  DrawList tail;
  tail.instances.assign(mesh_instance_floats, 2.0f);
  tail.batches.push_back({1, 9, 6, 0, 6, 0, 1});
  head.append(tail);
  EXPECT_EQ(head.batches.back().first_instance, 2u);
  EXPECT_EQ(head.batches.front().first_instance, 0u);
  EXPECT_EQ(head.instances.size(), 3 * mesh_instance_floats);
  EXPECT_EQ(head.instances.back(), 2.0f);
}

}  // namespace
