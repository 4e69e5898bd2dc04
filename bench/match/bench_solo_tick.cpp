// The offline match tick with 99 bots on the ground, a 60 Hz frame at a time: the
// clocks, the storm, the bots' brains, storm damage, the bot-against-bot pass with its
// sight lines, and the State message with 100 actors.
// Its anchor in the same run is the movement step of the same 99 bodies alone, which
// the bots' tick makes in every frame. Reported: the tick's time, its share of a 60 Hz
// frame (target: the whole match under 6% of a frame, 1 ms), and its ratio to the anchor.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

#include "../keeping_reporter.hpp"
#include "fixtures/match_island.hpp"
#include "match/solo.hpp"
#include "match/solo_tick.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;
using Clock = std::chrono::steady_clock;

constexpr float frame_seconds = 1.0f / 60.0f;
constexpr int frames_per_iteration = 60;

// A match 40 s in: the bus has flown and every bot has landed where it jumped.
const SoloMatch& landed_match() {
  static const SoloMatch match = [] {
    SoloMatch m = new_solo_match(fixtures::match_island(), std::nullopt, {2026, 99, 1}, "Player");
    std::span<PlayerState> players(&m.local_player, 1);
    while (m.match_world.match_time < 40) tick_solo_match(m.match_world, 0.1f, players);
    return m;
  }();
  return match;
}

void solo_tick_99_bots(benchmark::State& state) {
  for (auto _ : state) {
    SoloMatch m = landed_match();
    std::span<PlayerState> players(&m.local_player, 1);
    const auto start = Clock::now();
    for (int i = 0; i < frames_per_iteration; ++i) {
      auto messages = tick_solo_match(m.match_world, frame_seconds, players);
      benchmark::DoNotOptimize(messages.data());
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(solo_tick_99_bots)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

void anchor_move_99_bodies(benchmark::State& state) {
  for (auto _ : state) {
    SoloMatch m = landed_match();
    const auto start = Clock::now();
    for (int i = 0; i < frames_per_iteration; ++i) {
      for (BotState& bot : m.match_world.bot_states) {
        if (!bot.player.alive) continue;
        move_body(bot.player, MoveInput{}, frame_seconds, m.match_world.terrain);
      }
      benchmark::DoNotOptimize(m.match_world.bot_states.data());
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(anchor_move_99_bodies)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavorin::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto tick = reporter.seconds("solo_tick_99_bots");
  const auto anchor = reporter.seconds("anchor_move_99_bodies");
  if (tick && anchor) {
    const double per_tick = *tick / frames_per_iteration;
    const double per_move = *anchor / frames_per_iteration;
    std::printf(
        "\nsolo tick, 99 bots: %.1f us a tick, %.2f%% of a 60 Hz frame (target: the whole match "
        "under 6%%); movement of the 99 bodies alone %.1f us; "
        "ratio %.2f\n",
        per_tick * 1e6, per_tick / frame_seconds * 100, per_move * 1e6, per_tick / per_move);
  }
  benchmark::Shutdown();
  return 0;
}
