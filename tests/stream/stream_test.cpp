#include <gtest/gtest.h>

#include "stream/stream.hpp"
#include "world/collide.hpp"

using namespace tavorin;

namespace {

TEST(WorldStreamer, HoldsTheCollisionWorldAndCountsItsMemory) {
  auto state = stream::new_world_streamer(uint64_t(64) << 20, 10000);
  ASSERT_TRUE(state.collision);
  EXPECT_EQ(stream::stream_memory_use(state).placement_bytes, 0u);

  {
    auto world = state.collision.borrow_mut();
    auto collider = world::build_mesh_collider(std::vector<float>{0, 0, 0, 100, 0, 0, 0, 100, 0},
                                               std::vector<uint32_t>{0, 1, 2});
    ASSERT_TRUE(collider);
    world::add_mesh_shape(*world, 0, std::move(*collider),
                          std::vector<world::Transform>{world::identity_transform});
  }
  state.meshes["/game/props/sm_crate"].placement_count = 3;
  const uint64_t world_bytes = world::collision_memory_bytes(*state.collision.borrow());
  EXPECT_GT(world_bytes, 0u);
  EXPECT_EQ(stream::stream_memory_use(state).placement_bytes, 3 * 68 + world_bytes);
}

}  // namespace
