#include "stream/stream.hpp"

#include <gtest/gtest.h>

namespace tavorin::stream {
namespace {

TEST(StreamMemory, ImportCachesCountAsExtraBytes) {
  auto state = new_world_streamer(1024ull << 20, 20000);
  EXPECT_TRUE(state.asset_cache.curve_tables.empty());
  EXPECT_EQ(stream_memory_use(state).extra_bytes, 0u);

  archive::CurveTableRows rows;
  rows.emplace("row", std::vector<archive::CurveKey>(2));
  state.asset_cache.curve_tables.emplace("/game/table", std::move(rows));
  auto use = stream_memory_use(state);
  EXPECT_EQ(use.extra_bytes, import::asset_cache_bytes(state.asset_cache));
  EXPECT_GT(use.extra_bytes, 56u);
  EXPECT_EQ(use.mesh_bytes + use.texture_bytes + use.placement_bytes, 0u);
}

}  // namespace
}  // namespace tavorin::stream
