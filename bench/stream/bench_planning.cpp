// Streaming speed over the large fixture island (at least 50,000 placements of 4,000
// meshes) with 8 focus points, against an anchor measured in the same run: a bare loop
// that computes each placement's nearest distance to the camera and the focus points,
// the least any planner must touch.
//
// Tick: one planning tick (n = 24, with the distance refresh and budget enforcement) on
// a streamer that has streamed in what the camera needs from the island's archives. Target: within 6 x the anchor
// and under a quarter of a 60 Hz frame (4.2 ms) on one core.
// Refresh: `update_asset_distances` alone, as the frame step runs it while the camera
// moves. Target: within 3 x the anchor.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/island_writer.hpp"
#include "fixtures/stream_island.hpp"
#include "keeping_reporter.hpp"
#include "stream/distances.hpp"
#include "stream/planning.hpp"

namespace {

using namespace tavorin;

constexpr float radius = 20000;

struct Streamed {
  fixtures::StreamSimulation sim;
  fixtures::FlightPoint point;
  size_t placements = 0;
};

// The archives of the large island, in a temporary folder removed at exit.
struct IslandFolder {
  std::filesystem::path path;
  IslandFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin-bench-planning-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path = pattern;
  }
  ~IslandFolder() { std::filesystem::remove_all(path); }
};

Streamed& streamed() {
  static IslandFolder folder;
  static Streamed* s = [] {
    fixtures::IslandSpec spec;
    spec.size = fixtures::IslandSize::large;
    fixtures::write_stream_island(fixtures::island_build(spec), folder.path);
    const float land = fixtures::island_land_radius(spec);
    fixtures::StreamSimulationSettings settings;
    settings.budget_bytes = uint64_t(1024) << 20;
    settings.radius = radius;
    auto sim = fixtures::StreamSimulation::mount(folder.path, settings);
    if (!sim) throw std::runtime_error(sim.error());
    auto* out = new Streamed{std::move(*sim), {}, 0};
    out->point.camera = {0.1f * land, -0.2f * land, 3000};
    for (int i = 0; i < 8; ++i) {
      const float a = float(i) * 0.785398f;
      out->point.focus.push_back({0.6f * land * std::cos(a), 0.6f * land * std::sin(a), 0});
    }
    // Stream through the archive readers until nothing is asked for ten ticks running.
    int quiet = 0;
    for (int t = 0; t < 5000 && quiet < 10; ++t) {
      out->sim.frame(out->point);
      quiet = out->sim.tick().requests.empty() ? quiet + 1 : 0;
    }
    for (const auto& slot : out->sim.state().meshes) out->placements += slot.placements.size();
    std::printf("large island: %zu placements of %zu meshes, %zu material slots\n", out->placements,
                out->sim.state().meshes.size(), out->sim.state().textures.size());
    return out;
  }();
  return *s;
}

void BM_NearestDistanceLoop(benchmark::State& bench) {
  auto& s = streamed();
  const auto& state = s.sim.state();
  std::vector<float> nearest(s.placements);
  for (auto _ : bench) {
    size_t k = 0;
    for (const auto& slot : state.meshes) {
      for (const auto& p : slot.placements) {
        const float dx = p[9] - state.camera[0], dy = p[10] - state.camera[1], dz = p[11] - state.camera[2];
        float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        for (const auto& f : state.focus_points) {
          const float fx = p[9] - f[0], fy = p[10] - f[1], fz = p[11] - f[2];
          d = std::fmin(d, std::sqrt(fx * fx + fy * fy + fz * fz) + radius * 0.25f);
        }
        nearest[k++] = d;
      }
    }
    benchmark::DoNotOptimize(nearest.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NearestDistanceLoop)->Unit(benchmark::kMicrosecond);

void BM_UpdateAssetDistances(benchmark::State& bench) {
  auto& s = streamed();
  for (auto _ : bench) stream::update_asset_distances(s.sim.state());
}
BENCHMARK(BM_UpdateAssetDistances)->Unit(benchmark::kMicrosecond);

void BM_PlanningTick(benchmark::State& bench) {
  auto& s = streamed();
  for (auto _ : bench) {
    auto requests = stream::plan_stream_requests(s.sim.state(), s.point.camera, 24);
    benchmark::DoNotOptimize(requests.data());
  }
}
BENCHMARK(BM_PlanningTick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavorin::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double anchor = reporter.seconds("BM_NearestDistanceLoop").value_or(0);
  const double refresh = reporter.seconds("BM_UpdateAssetDistances").value_or(0);
  const double tick = reporter.seconds("BM_PlanningTick").value_or(0);
  if (anchor > 0 && refresh > 0 && tick > 0) {
    std::printf("tick %.3f ms = %.2f x the loop (target <= 6, and < 4.2 ms); refresh %.2f x the loop (target <= 3)\n",
                tick * 1e3, tick / anchor, refresh / anchor);
  }
  benchmark::Shutdown();
  return 0;
}
