// The streamer over the small fixture island: a ten-minute flight at 60 frames a second
// with a planning tick every 100 ms, a fake reader answering each request one to three
// ticks later, and the budget at 64 MB. After every tick the budget holds (or nothing is
// left to evict), at most 24 requests are in flight, none twice, and no wanted mesh or
// requested texture is dropped. With the camera still at the end the streamer settles.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/island_writer.hpp"
#include "fixtures/stream_island.hpp"

namespace {

using namespace tavorin;
using fixtures::Flight;
using fixtures::FlightPoint;
using fixtures::IslandBuild;
using fixtures::IslandSize;
using fixtures::IslandSpec;
using fixtures::StreamIsland;
using fixtures::StreamSimulation;
using fixtures::StreamTick;
using fixtures::flight_point;
using fixtures::island_build;

constexpr uint64_t budget = uint64_t(64) << 20;
constexpr float radius = 20000;

StreamIsland small_island() {
  IslandSpec spec;
  spec.size = IslandSize::small;
  const IslandBuild build = island_build(spec);
  const float land_radius = 0.75f * 0.5f * spec.terrain_step * float(spec.terrain_size - 1);
  return stream_island(build.manifest, budget, radius, land_radius);
}

TEST(StreamSimulation, TenMinuteFlightKeepsEveryRule) {
  StreamSimulation sim(small_island());
  const float land = sim.island().land_radius;
  constexpr double duration = 600;
  std::vector<std::string> faults;
  uint64_t requests = 0, evictions = 0, peak_used = 0, ticks = 0;
  for (uint64_t frame = 0; frame < uint64_t(duration * 60); ++frame) {
    const double seconds = double(frame) / 60;
    sim.frame(flight_point(Flight::tour, seconds, duration, land));
    if (frame % 6 != 0) continue;
    const StreamTick tick = sim.tick();
    ++ticks;
    requests += tick.requests.size();
    evictions += tick.evictions;
    peak_used = std::max(peak_used, tick.used_bytes);
    for (const std::string& fault : tick.faults) {
      if (faults.size() < 10) faults.push_back("tick " + std::to_string(ticks) + ": " + fault);
    }
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_GT(requests, 100u);
  EXPECT_GT(evictions, 0u) << "the flight should need more than the budget";
  EXPECT_GT(sim.state().evictions, 0u);

  // Still: within a few seconds nothing is asked for or evicted any more.
  const FlightPoint still = flight_point(Flight::tour, duration, duration, land);
  uint64_t late_requests = 0, late_evictions = 0;
  for (int t = 0; t < 300; ++t) {
    sim.frame(still);
    const StreamTick tick = sim.tick();
    EXPECT_TRUE(tick.faults.empty()) << ::testing::PrintToString(tick.faults);
    if (t >= 100) {
      late_requests += tick.requests.size();
      late_evictions += tick.evictions;
    }
  }
  EXPECT_EQ(late_requests, 0u);
  EXPECT_EQ(late_evictions, 0u);
  std::printf("flight: %llu ticks, %llu requests, %llu evictions, peak %llu bytes\n", (unsigned long long)ticks,
              (unsigned long long)requests, (unsigned long long)evictions, (unsigned long long)peak_used);
}

TEST(StreamIslandFixture, FillsTheStreamerFromTheManifest) {
  IslandSpec spec;
  spec.size = IslandSize::small;
  const IslandBuild build = island_build(spec);
  const StreamIsland island = stream_island(build.manifest, budget, radius, 48000);
  size_t placements = 0, keyed = 0, overridden = 0;
  for (const auto& slot : island.state.meshes) {
    placements += slot.placements.size();
    EXPECT_GE(slot.sections.size(), 1u) << slot.path;
    EXPECT_LE(slot.sections.size(), 4u) << slot.path;
    EXPECT_GT(slot.radius, 0) << slot.path;
    for (const auto& key : slot.placement_material_keys) keyed += key.has_value();
    for (uint64_t list : slot.placement_overrides) overridden += list != 0;
  }
  EXPECT_GE(placements, build.manifest.placements.size());
  EXPECT_GT(keyed, 0u);
  EXPECT_GT(overridden, 0u);
  EXPECT_GT(island.state.override_lists.size(), 1u);
  EXPECT_FALSE(island.missing_textures.empty());
  EXPECT_FALSE(island.solid_meshes.empty());
}

}  // namespace
