// Movement on foot among colliders: 100 bodies a frame walk, sprint, crouch and jump
// over the training ground with 600 more boxes standing around, and each frame's
// move_body calls are measured against their anchor in the same run: the very
// collision queries those calls made (segment casts and cave probes), recorded as
// they happen and replayed alone right after. Whatever movement adds to its queries
// (height samples, the landing and pose rules, the weapon lookups) shows in the ratio,
// which must stay at most 10.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "fixtures/height_map.hpp"
#include "fixtures/match_ground.hpp"
#include "fixtures/movement_script.hpp"
#include "player/player.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::player;
using world::CollisionWorld;
using Clock = std::chrono::steady_clock;

struct Query {
  bool probe = false;
  Vec3 a{};
  Vec3 b{};  // the end of a cast
  float rise = 0;
};

std::vector<Query>* recording = nullptr;

}  // namespace

// The linker sends movement's calls of the two queries here (see CMakeLists.txt).
std::optional<float> real_segment_hit(const CollisionWorld&, Vec3, Vec3) __asm__(
    "__real__ZN7tavorin5world11segment_hitERKNS0_14CollisionWorldESt5arrayIfLm3EES5_");
std::optional<float> wrapped_segment_hit(const CollisionWorld&, Vec3, Vec3) __asm__(
    "__wrap__ZN7tavorin5world11segment_hitERKNS0_14CollisionWorldESt5arrayIfLm3EES5_");
std::optional<float> real_vertical_probe(const CollisionWorld&, Vec3, float) __asm__(
    "__real__ZN7tavorin5world14vertical_probeERKNS0_14CollisionWorldESt5arrayIfLm3EEf");
std::optional<float> wrapped_vertical_probe(const CollisionWorld&, Vec3, float) __asm__(
    "__wrap__ZN7tavorin5world14vertical_probeERKNS0_14CollisionWorldESt5arrayIfLm3EEf");

std::optional<float> wrapped_segment_hit(const CollisionWorld& world, Vec3 a, Vec3 b) {
  if (recording) recording->push_back({false, a, b, 0});
  return real_segment_hit(world, a, b);
}

std::optional<float> wrapped_vertical_probe(const CollisionWorld& world, Vec3 p, float rise) {
  if (recording) recording->push_back({true, p, {}, rise});
  return real_vertical_probe(world, p, rise);
}

namespace {

MatchTerrain crowded_ground() {
  MatchTerrain terrain = fixtures::training_match_terrain(false);
  CollisionWorld world = fixtures::training_ground_world();
  // Pillars, crates and low walls over the open field, from a fixed integer sequence.
  std::vector<fixtures::GroundBox> boxes;
  uint32_t r = 12345;
  auto next = [&r](uint32_t range) {
    r = r * 1664525u + 1013904223u;
    return float((r >> 8) % range);
  };
  for (int i = 0; i < 600; ++i) {
    const float x = -1900 + next(2700);
    const float y = -1900 + next(3800);
    const float w = 20 + next(120);
    const float d = 20 + next(120);
    const float h = 30 + next(300);
    boxes.push_back({{x, y, 0}, {x + w, y + d, h}});
  }
  fixtures::add_ground_boxes(world, 10, boxes);
  terrain.collision = Shared<CollisionWorld>::make(std::move(world));
  return terrain;
}

void move_100_bodies(benchmark::State& state) {
  const MatchTerrain terrain = crowded_ground();
  std::vector<fixtures::ScriptedBody> script;
  std::vector<PlayerState> bodies;
  for (uint32_t i = 0; i < 100; ++i) {
    fixtures::ScriptedBody b;
    b.start = new_player("Walker", i + 1);
    b.start.phase = MovePhase::ground;
    b.start.grounded = 1;
    b.start.pos = {-1800 + 260.0f * float(i % 10), -1800 + 360.0f * float(i / 10), 0};
    b.seed = 1000 + i;
    script.push_back(b);
    bodies.push_back(b.start);
  }
  std::vector<Query> queries;
  queries.reserve(1 << 16);
  uint32_t frame = 0;
  double move_seconds = 0, query_seconds = 0;
  double move_least = 1e9, query_least = 1e9;
  uint64_t query_count = 0;
  std::optional<float> sink;
  for (auto _ : state) {
    std::vector<fixtures::ScriptedFrame> frames;
    for (const auto& b : script) frames.push_back(fixtures::scripted_frame(b, frame));
    queries.clear();
    recording = &queries;
    const auto start = Clock::now();
    for (size_t i = 0; i < bodies.size(); ++i) {
      bodies[i].yaw = frames[i].yaw;
      move_body(bodies[i], frames[i].input, fixtures::scripted_step, terrain);
    }
    const auto middle = Clock::now();
    recording = nullptr;
    {
      auto world = terrain.collision.borrow();
      for (const Query& q : queries) {
        sink = q.probe ? real_vertical_probe(*world, q.a, q.rise) : real_segment_hit(*world, q.a, q.b);
        benchmark::DoNotOptimize(sink);
      }
    }
    const auto end = Clock::now();
    const double move_time = std::chrono::duration<double>(middle - start).count();
    const double query_time = std::chrono::duration<double>(end - middle).count();
    move_seconds += move_time;
    query_seconds += query_time;
    move_least = std::min(move_least, move_time);
    query_least = std::min(query_least, query_time);
    query_count += queries.size();
    state.SetIterationTime(move_time);
    frame = (frame + 1) % fixtures::scripted_frames;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["queries_per_frame"] = double(query_count) / n;
  state.counters["move_us"] = move_seconds / n * 1e6;
  state.counters["queries_us"] = query_seconds / n * 1e6;
  state.counters["move_vs_queries"] = move_seconds / query_seconds;
  state.counters["least_vs_queries"] = move_least / query_least;
}
BENCHMARK(move_100_bodies)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\ntarget: move_100_bodies move_vs_queries <= 10\n");
  benchmark::Shutdown();
  return 0;
}
