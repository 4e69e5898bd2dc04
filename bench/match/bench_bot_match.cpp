// A whole offline match of 99 bots, brains and all, ticked at 60 Hz over its first 5
// simulated minutes on an island scattered with props: the mean tick, the 99th
// percentile tick and the share of the time spent in collision casts (segment casts,
// segment hits and vertical probes, timed where the brain, movement and sight call
// them). These are absolute figures against a 60 Hz frame (targets: mean under 6%,
// 1 ms; 99th percentile under 25%, 4 ms); the movement of the same 99 bodies alone,
// over the same ticks, is the anchor in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

#include "../keeping_reporter.hpp"
#include "fixtures/match_ground.hpp"
#include "fixtures/match_island.hpp"
#include "match/solo.hpp"
#include "match/solo_tick.hpp"
#include "world/collide.hpp"
#include "world/props.hpp"

using tavorin::world::CollisionWorld;
using tavorin::Vec3;
using tavorin::world::SegmentHit;
using Clock = std::chrono::steady_clock;

namespace {

// Time inside collision casts; only the outermost call of a nest is timed.
double cast_seconds = 0;
int cast_depth = 0;

struct CastTimer {
  Clock::time_point start;
  CastTimer() {
    if (cast_depth++ == 0) start = Clock::now();
  }
  ~CastTimer() {
    if (--cast_depth == 0) cast_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
};

}  // namespace

// The linker sends every call of the three queries here (see CMakeLists.txt).
SegmentHit real_segment_cast(const CollisionWorld&, Vec3, Vec3) __asm__(
    "__real__ZN7tavorin5world12segment_castERKNS0_14CollisionWorldESt5arrayIfLm3EES5_");
SegmentHit wrapped_segment_cast(const CollisionWorld&, Vec3, Vec3) __asm__(
    "__wrap__ZN7tavorin5world12segment_castERKNS0_14CollisionWorldESt5arrayIfLm3EES5_");
std::optional<float> real_cast_hit(const CollisionWorld&, Vec3, Vec3) __asm__(
    "__real__ZN7tavorin5world11segment_hitERKNS0_14CollisionWorldESt5arrayIfLm3EES5_");
std::optional<float> wrapped_cast_hit(const CollisionWorld&, Vec3, Vec3) __asm__(
    "__wrap__ZN7tavorin5world11segment_hitERKNS0_14CollisionWorldESt5arrayIfLm3EES5_");
std::optional<float> real_cast_probe(const CollisionWorld&, Vec3, float) __asm__(
    "__real__ZN7tavorin5world14vertical_probeERKNS0_14CollisionWorldESt5arrayIfLm3EEf");
std::optional<float> wrapped_cast_probe(const CollisionWorld&, Vec3, float) __asm__(
    "__wrap__ZN7tavorin5world14vertical_probeERKNS0_14CollisionWorldESt5arrayIfLm3EEf");

SegmentHit wrapped_segment_cast(const CollisionWorld& world, Vec3 a, Vec3 b) {
  CastTimer timer;
  return real_segment_cast(world, a, b);
}
std::optional<float> wrapped_cast_hit(const CollisionWorld& world, Vec3 a, Vec3 b) {
  CastTimer timer;
  return real_cast_hit(world, a, b);
}
std::optional<float> wrapped_cast_probe(const CollisionWorld& world, Vec3 p, float rise) {
  CastTimer timer;
  return real_cast_probe(world, p, rise);
}

namespace {

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;

constexpr float frame_seconds = 1.0f / 60.0f;
constexpr int match_ticks = 60 * 60 * 5;

// The island with trees and rocks on a jittered grid, from a fixed integer sequence.
SoloMatch scattered_match() {
  SoloMatch m = new_solo_match(fixtures::match_island(), std::nullopt, {7, 99, 1}, "Player");
  CollisionWorld world = world::new_collision_world();
  std::vector<fixtures::GroundBox> trees;
  std::vector<fixtures::GroundBox> rocks;
  uint32_t r = 2026;
  auto next = [&r](uint32_t range) {
    r = r * 1664525u + 1013904223u;
    return float((r >> 8) % range);
  };
  for (float x = -14000; x <= 14000; x += 1400) {
    for (float y = -14000; y <= 14000; y += 1400) {
      const float px = x + next(800);
      const float py = y + next(800);
      const float ground = ground_height(m.match_world.terrain, px, py);
      if (next(2) == 0) {
        trees.push_back({{px, py, ground - 50}, {px + 80, py + 80, ground + 700}});
      } else {
        rocks.push_back({{px, py, ground - 50}, {px + 250, py + 200, ground + 180}});
      }
    }
  }
  fixtures::add_ground_boxes(world, 60, trees);
  world::set_mesh_resource(world, 60, world::resource_wood);
  fixtures::add_ground_boxes(world, 61, rocks);
  world::set_mesh_resource(world, 61, world::resource_stone);
  m.match_world.terrain.collision = Shared<CollisionWorld>::make(std::move(world));
  return m;
}

struct Figures {
  double mean = 0;
  double p99 = 0;
  double cast_share = 0;
  int ticks = 0;
};
Figures figures;

void bot_match_5_minutes(benchmark::State& state) {
  for (auto _ : state) {
    SoloMatch m = scattered_match();
    std::span<PlayerState> players(&m.local_player, 1);
    std::vector<double> ticks;
    ticks.reserve(match_ticks);
    cast_seconds = 0;
    for (int i = 0; i < match_ticks && m.match_world.result.running; ++i) {
      const auto start = Clock::now();
      auto messages = tick_solo_match(m.match_world, frame_seconds, players);
      benchmark::DoNotOptimize(messages.data());
      ticks.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    double total = 0;
    for (double t : ticks) total += t;
    state.SetIterationTime(total);
    std::vector<double> sorted = ticks;
    const size_t at = std::min(sorted.size() - 1, sorted.size() * 99 / 100);
    std::nth_element(sorted.begin(), sorted.begin() + long(at), sorted.end());
    figures = {total / double(ticks.size()), sorted[at], cast_seconds / total, int(ticks.size())};
  }
}
BENCHMARK(bot_match_5_minutes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The anchor: the same number of ticks of bare movement of 99 bodies on the ground.
void anchor_move_99_bodies(benchmark::State& state) {
  SoloMatch base = scattered_match();
  std::span<PlayerState> players(&base.local_player, 1);
  while (base.match_world.match_time < 40) tick_solo_match(base.match_world, 0.1f, players);
  for (auto _ : state) {
    SoloMatch m = base;
    const auto start = Clock::now();
    for (int i = 0; i < match_ticks; ++i) {
      for (BotState& bot : m.match_world.bot_states) {
        MoveInput input;
        input.forward = 1;
        move_body(bot.player, input, frame_seconds, m.match_world.terrain);
      }
      benchmark::DoNotOptimize(m.match_world.bot_states.data());
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(anchor_move_99_bodies)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavorin::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto anchor = reporter.seconds("anchor_move_99_bodies");
  if (figures.ticks > 0) {
    std::printf(
        "\n99-bot match, %d ticks at 60 Hz: mean %.1f us (%.2f%% of a frame, target under 6%%), "
        "99th percentile %.1f us (%.2f%%, target under 25%%), collision casts %.1f%% of the "
        "time",
        figures.ticks, figures.mean * 1e6, figures.mean / frame_seconds * 100, figures.p99 * 1e6,
        figures.p99 / frame_seconds * 100, figures.cast_share * 100);
    if (anchor) {
      const double per_tick = *anchor / match_ticks;
      std::printf("; bare movement of the 99 bodies %.1f us a tick, ratio %.2f", per_tick * 1e6,
                  figures.mean / per_tick);
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
