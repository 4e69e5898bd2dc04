// The streamer over the small fixture island, written as archives and read by the
// archive-reader threads: a ten-minute flight at 60 frames a second with a planning tick
// every 100 ms, each reply applied by the streamer's own reply step one to three ticks
// after its request. Flown at a 64 MB budget, which holds the island, and at 256 KB,
// which cannot. After every tick the streamer's own state keeps every rule the
// simulation checks (the budget, the in-flight counts, nothing wanted or in flight
// dropped, the bytes counted are the bytes the GPU jobs left on the device); the one
// damaged texture is reported once and given up; with the camera still the streamer
// settles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../test_folder.hpp"
#include "base/text.hpp"
#include "fixtures/island_writer.hpp"
#include "fixtures/stream_island.hpp"

namespace {

using namespace tavorin;
using fixtures::Flight;
using fixtures::FlightPoint;
using fixtures::StreamSimulation;
using fixtures::StreamTick;
using fixtures::flight_point;

const fixtures::IslandBuild& small_island() {
  static const fixtures::IslandBuild build = [] {
    fixtures::IslandSpec spec;
    spec.size = fixtures::IslandSize::small;
    return fixtures::island_build(spec);
  }();
  return build;
}

float small_land_radius() {
  fixtures::IslandSpec spec;
  spec.size = fixtures::IslandSize::small;
  return fixtures::island_land_radius(spec);
}

struct FlightFigures {
  std::vector<std::string> faults;  // the first few
  uint64_t requests = 0, failed_replies = 0, evictions = 0, companion_materials = 0, peak_used = 0, ticks = 0;
};

// Flies the tour for `duration` seconds, a planning tick every sixth frame.
FlightFigures fly(StreamSimulation& sim, double duration, float land) {
  FlightFigures figures;
  for (uint64_t frame = 0; frame < uint64_t(duration * 60); ++frame) {
    sim.frame(flight_point(Flight::tour, double(frame) / 60, duration, land));
    if (frame % 6 != 0) continue;
    const StreamTick tick = sim.tick();
    ++figures.ticks;
    figures.requests += tick.requests.size();
    figures.failed_replies += tick.failed_replies;
    figures.evictions += tick.evictions;
    figures.companion_materials += tick.companion_materials;
    figures.peak_used = std::max(figures.peak_used, tick.used_bytes);
    for (const std::string& fault : tick.faults) {
      if (figures.faults.size() < 10) figures.faults.push_back("tick " + std::to_string(figures.ticks) + ": " + fault);
    }
  }
  return figures;
}

TEST(StreamSimulation, TenMinuteFlightKeepsEveryRule) {
  const struct {
    const char* what;
    uint64_t budget_bytes;
    bool evicts;
  } cases[] = {{"64 MB", uint64_t(64) << 20, false}, {"256 KB", uint64_t(256) << 10, true}};
  const fixtures::IslandBuild& build = small_island();
  const float land = small_land_radius();
  const std::string damaged = fixtures::damaged_island_texture(build.manifest);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tavorin::testing::TestFolder folder;
    fixtures::write_stream_island(build, folder.path());
    fixtures::StreamSimulationSettings settings;
    settings.budget_bytes = c.budget_bytes;
    // A prop wanted as the lobby wants its pad: streamed wherever the camera is.
    settings.wanted_meshes = {build.manifest.meshes.front().path};
    auto mounted = StreamSimulation::mount(folder.path(), settings);
    ASSERT_TRUE(mounted) << mounted.error();
    StreamSimulation& sim = *mounted;

    constexpr double duration = 600;
    const FlightFigures figures = fly(sim, duration, land);
    EXPECT_TRUE(figures.faults.empty()) << ::testing::PrintToString(figures.faults);
    EXPECT_GT(figures.requests, 100u);
    size_t placements = 0, resident_textures = 0;
    for (const auto& slot : sim.state().meshes) placements += slot.placements.size();
    for (const auto& slot : sim.state().textures) resident_textures += slot.bytes > 0;
    EXPECT_GE(placements, build.manifest.placements.size()) << "the levels placed the island";
    EXPECT_GT(resident_textures, 0u);
    EXPECT_GT(figures.companion_materials, 0u) << "companion textures joined their materials";
    if (c.evicts) {
      EXPECT_GT(figures.evictions, 0u) << "the flight needs more than the budget";
    } else {
      EXPECT_LE(figures.peak_used, c.budget_bytes);
    }

    // The damaged texture failed each of its three tries, was told once and given up.
    EXPECT_EQ(figures.failed_replies, 3u);
    ASSERT_EQ(sim.streamer().errors.size(), 1u) << ::testing::PrintToString(sim.streamer().errors);
    EXPECT_NE(lowercase_ascii(sim.streamer().errors[0]).find(damaged.substr(damaged.rfind('/') + 1)),
              std::string::npos)
        << sim.streamer().errors[0];
    bool given_up = false;
    for (const auto& slot : sim.state().textures) {
      if (slot.key.starts_with(damaged)) given_up |= slot.state == stream::asset_failed;
    }
    EXPECT_TRUE(given_up);

    // Still: within a few seconds nothing is asked for or evicted any more, and nothing
    // is left in flight.
    const FlightPoint still = flight_point(Flight::tour, duration, duration, land);
    uint64_t late_requests = 0, late_evictions = 0;
    StreamTick last;
    for (int t = 0; t < 300; ++t) {
      sim.frame(still);
      last = sim.tick();
      EXPECT_TRUE(last.faults.empty()) << ::testing::PrintToString(last.faults);
      if (t >= 100) {
        late_requests += last.requests.size();
        late_evictions += last.evictions;
      }
    }
    EXPECT_EQ(late_requests, 0u);
    EXPECT_EQ(late_evictions, 0u);
    EXPECT_EQ(last.in_flight, 0u);
    EXPECT_EQ(sim.streamer().in_flight, 0u);
    std::printf("%s: %llu ticks, %llu requests, %llu evictions, peak %llu bytes\n", c.what,
                (unsigned long long)figures.ticks, (unsigned long long)figures.requests,
                (unsigned long long)figures.evictions, (unsigned long long)figures.peak_used);
  }
}

}  // namespace
