// Collision query and streaming speed, against Embree 3 as the anchor measured in the
// same run (one thread, one Embree instance per collision instance over per-mesh scenes
// of the same triangles, rtcIntersect1 with tnear 0 and tfar 1).
//
// Cast/<kind>: 10,000 placements of the fixture island; each iteration casts 10,000
// segments of one kind through the collision world and the same ones through Embree,
// and reports both rates, their ratio and the ratio the collision world must reach
// (0.5 for steps, probes and shots, 0.2 for sight lines).
//
// StreamMesh: a mesh of 500 placements streamed in and out (add_mesh_shape, then
// remove_mesh_shape) in worlds of 10,000 and 50,000 instances, against Embree attaching
// 500 instances, committing, detaching them and committing again. Reports the median
// times, each size's ratio to Embree (at most 0.25) and the ratio between the sizes
// (at most 2).
//
// Agreement: 100,000 segments of every kind through both; an answer that differs from
// Embree's (hit or miss, or t by more than 1e-4) is held against the brute-force
// reference, and the ones that are wrong outside grazing cases are counted (must be 0).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "collision_reference.hpp"
#include "embree_reference.hpp"
#include "fixtures/height_map.hpp"
#include "fixtures/island_props.hpp"
#include "world/collide.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::world;
using fixtures::SegmentKind;
using Clock = std::chrono::steady_clock;

const fixtures::HeightMapSpec& terrain() {
  static const auto spec = fixtures::island_height_map(129, 800);  // ~100,000 units across
  return spec;
}

struct Island {
  fixtures::IslandProps props;
  CollisionWorld world;
  reference::EmbreeDevice device;
  std::unique_ptr<reference::EmbreeWorld> embree;

  explicit Island(uint32_t count) : props(fixtures::island_props(terrain(), count, 2024)) {
    world = reference::island_world(props);
    embree = std::make_unique<reference::EmbreeWorld>(device, world);
  }
};

Island& island(uint32_t count) {
  static std::unique_ptr<Island> small, large;
  auto& slot = count <= 10000 ? small : large;
  if (!slot) slot = std::make_unique<Island>(count);
  return *slot;
}

std::vector<std::pair<Vec3, Vec3>> segments(const Island& i, SegmentKind kind, uint32_t count,
                                            uint64_t seed) {
  std::vector<std::pair<Vec3, Vec3>> out;
  for (const auto& s : fixtures::island_segments(terrain(), i.props, kind, count, seed)) {
    out.push_back({s.start, s.end});
  }
  return out;
}

// Embree checks its rays (finite, below about 1.8e19) and stops the program otherwise.
bool embree_can_cast(Vec3 s, Vec3 e) {
  for (float f : {s[0], s[1], s[2], e[0], e[1], e[2], e[0] - s[0], e[1] - s[1], e[2] - s[2]}) {
    if (!(std::fabs(f) < 1e18f)) return false;
  }
  return true;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Cast(benchmark::State& state, SegmentKind kind, double target) {
  Island& i = island(10000);
  const auto list = segments(i, kind, 10000, 77);
  double ours = 0, theirs = 0;
  size_t hits = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const auto& [s, e] : list) hits += segment_hit(i.world, s, e).has_value();
    double ours_seconds = seconds_since(start);
    start = Clock::now();
    for (const auto& [s, e] : list) benchmark::DoNotOptimize(i.embree->cast(s, e));
    theirs += seconds_since(start);
    ours += ours_seconds;
    state.SetIterationTime(ours_seconds);
  }
  const double casts = double(list.size()) * double(state.iterations());
  state.counters["casts_per_s"] = casts / ours;
  state.counters["embree_casts_per_s"] = casts / theirs;
  state.counters["ratio"] = theirs / ours;
  state.counters["target"] = target;
  state.counters["hit_share"] = double(hits) / casts;
}
BENCHMARK_CAPTURE(Cast, steps, SegmentKind::step, 0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cast, probes, SegmentKind::probe, 0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cast, shots, SegmentKind::shot, 0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cast, sight_lines, SegmentKind::sight_line, 0.2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct StreamTimes {
  double ours, embree;
};

StreamTimes stream_in_and_out(Island& i, int rounds) {
  // The streamed mesh: a rock (1,300 triangles) placed 500 times in the towns.
  const auto extra = fixtures::island_props(terrain(), 500, 99);
  std::vector<Transform> placements;
  for (const auto& p : extra.placements) placements.push_back(Transform{p.transform});
  const auto& rock = i.props.meshes[fixtures::prop_rock];
  auto collider =
      std::make_shared<const MeshCollider>(*build_mesh_collider(rock.positions, rock.indices));
  constexpr int32_t streamed_id = 1000;

  RTCDevice device = i.device.get();
  RTCScene mesh = reference::embree_mesh_scene(device, *collider);
  std::vector<RTCGeometry> instances;
  for (const auto& m : placements) instances.push_back(reference::embree_instance(device, mesh, m));
  RTCScene top = i.embree->scene();

  std::vector<double> ours, embree;
  std::vector<unsigned> ids(instances.size());
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    add_mesh_shape(i.world, streamed_id, collider, placements);
    remove_mesh_shape(i.world, streamed_id);
    ours.push_back(seconds_since(start));

    start = Clock::now();
    for (size_t k = 0; k < instances.size(); ++k) ids[k] = rtcAttachGeometry(top, instances[k]);
    rtcCommitScene(top);
    for (unsigned id : ids) rtcDetachGeometry(top, id);
    rtcCommitScene(top);
    embree.push_back(seconds_since(start));
  }
  for (RTCGeometry g : instances) rtcReleaseGeometry(g);
  rtcReleaseScene(mesh);
  return {median(ours), median(embree)};
}

void StreamMesh(benchmark::State& state) {
  StreamTimes small{}, large{};
  for (auto _ : state) {
    small = stream_in_and_out(island(10000), 15);
    large = stream_in_and_out(island(50000), 15);
    state.SetIterationTime(small.ours + large.ours);
  }
  state.counters["ours_10k_us"] = small.ours * 1e6;
  state.counters["embree_10k_us"] = small.embree * 1e6;
  state.counters["ours_50k_us"] = large.ours * 1e6;
  state.counters["embree_50k_us"] = large.embree * 1e6;
  state.counters["ratio_10k"] = small.ours / small.embree;
  state.counters["ratio_50k"] = large.ours / large.embree;
  state.counters["size_ratio"] = large.ours / small.ours;
  state.counters["world_bytes_per_instance_50k"] =
      double(collision_memory_bytes(island(50000).world)) /
      double(island(50000).world.instances.size());
}
BENCHMARK(StreamMesh)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void Agreement(benchmark::State& state) {
  Island& i = island(10000);
  std::vector<std::pair<Vec3, Vec3>> list;
  const std::pair<SegmentKind, uint32_t> kinds[] = {{SegmentKind::step, 30000},
                                                    {SegmentKind::probe, 20000},
                                                    {SegmentKind::shot, 30000},
                                                    {SegmentKind::sight_line, 19000},
                                                    {SegmentKind::hostile, 1000}};
  for (const auto& [kind, count] : kinds) {
    auto part = segments(i, kind, count, 5);
    list.insert(list.end(), part.begin(), part.end());
  }
  size_t differ = 0, ours_wrong = 0, embree_wrong = 0, grazing = 0;
  reference::BruteForce brute(i.world);
  for (auto _ : state) {
    for (const auto& [s, e] : list) {
      auto ours = segment_hit(i.world, s, e);
      if (!embree_can_cast(s, e)) {
        // Non-finite or astronomically long: only the brute force answers.
        if (!reference::agrees(brute.cast(s, e), ours) && ++ours_wrong <= 5) {
          std::fprintf(stderr, "disagreement: (%.9g %.9g %.9g) -> (%.9g %.9g %.9g)\n", s[0], s[1],
                       s[2], e[0], e[1], e[2]);
        }
        continue;
      }
      auto theirs = i.embree->cast(s, e);
      // Within 1e-4, or within what f32 coordinates allow over a short segment.
      const float magnitude = std::max({std::fabs(s[0]), std::fabs(s[1]), std::fabs(s[2]), 1.0f});
      const float length = std::hypot(e[0] - s[0], e[1] - s[1], e[2] - s[2]);
      const float tolerance = 1e-4f + (length > 0 ? 8e-7f * magnitude / length : 0);
      bool same = ours.has_value() == theirs.has_value() &&
                  (!ours || std::fabs(*ours - *theirs) <= tolerance);
      if (same) continue;
      ++differ;
      auto expected = brute.cast(s, e);
      grazing += expected.grazing;
      if (!reference::agrees(expected, ours)) {
        if (++ours_wrong <= 5) {
          std::fprintf(stderr,
                       "disagreement: (%.9g %.9g %.9g) -> (%.9g %.9g %.9g): ours %.9g, Embree "
                       "%.9g, reference %.9g\n",
                       s[0], s[1], s[2], e[0], e[1], e[2], ours ? *ours : -1.0, theirs ? *theirs : -1.0,
                       expected.hit ? expected.t : -1.0);
        }
      }
      embree_wrong += !reference::agrees(expected, theirs);
    }
  }
  state.counters["segments"] = double(list.size());
  state.counters["differ_from_embree"] = double(differ);
  state.counters["grazing"] = double(grazing);
  state.counters["ours_wrong"] = double(ours_wrong);
  state.counters["embree_wrong"] = double(embree_wrong);
  if (ours_wrong) state.SkipWithError("segment casts disagree with the reference");
}
BENCHMARK(Agreement)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
