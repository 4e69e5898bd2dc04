// Applying a world state to the match view and interpolating its actors for drawing:
// both happen for every state and every frame of a match, for up to a hundred actors.
//
// Each is measured against an anchor in the same run, turn about in every iteration so
// a shared machine's load falls on both alike: copying the same actors, which any
// handling of a state has to match in kind. Applying a state (parse excluded) should
// stay within 3 times that copy, interpolating within 4 times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/match_messages.hpp"
#include "protocol/bridge.hpp"
#include "protocol/match_view.hpp"
#include "protocol/protocol.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

std::vector<protocol::Actor> fixture_actors(std::size_t count) {
  auto message = protocol::parse_server_message(fixtures::state_message_text(count));
  if (!message) return {};
  auto* state = std::get_if<protocol::ServerMessage::State>(&message->body);
  return state ? std::move(state->actors) : std::vector<protocol::Actor>{};
}

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// The mean and least time of the measured step and of its anchor, and their ratios.
struct Pair {
  double work = 0;
  double anchor = 0;
  double work_least = 1e9;
  double anchor_least = 1e9;
  void add(double w, double a) {
    work += w;
    anchor += a;
    work_least = std::min(work_least, w);
    anchor_least = std::min(anchor_least, a);
  }
  void report(benchmark::State& state, const char* work_name) const {
    const double n = static_cast<double>(state.iterations());
    state.counters[std::string(work_name) + "_us"] = work / n * 1e6;
    state.counters["copy_us"] = anchor / n * 1e6;
    state.counters["vs_copy"] = work / anchor;
    state.counters["least_vs_copy"] = work_least / anchor_least;
  }
};

void apply_state(benchmark::State& state) {
  const std::vector<protocol::Actor> actors = fixture_actors(static_cast<std::size_t>(state.range(0)));
  if (actors.empty()) {
    state.SkipWithError("the fixture state did not read");
    return;
  }
  protocol::MatchView view;
  double time = 1;
  Pair pair;
  for (auto _ : state) {
    // The message is built outside the measurement: in a match it arrives made.
    time += 1.0 / 30;
    protocol::ServerMessage message{protocol::ServerMessage::State{.tick = 0, .time = time, .actors = actors}};
    const auto start = Clock::now();
    protocol::apply_server_message(view, std::move(message), time - 5);
    const auto middle = Clock::now();
    std::vector<protocol::Actor> copy = actors;
    benchmark::DoNotOptimize(copy.data());
    const auto end = Clock::now();
    pair.add(seconds(start, middle), seconds(middle, end));
    state.SetIterationTime(seconds(start, middle));
  }
  pair.report(state, "apply");
  state.counters["kept_states"] = static_cast<double>(view.bridge.snapshots.size());
}
BENCHMARK(apply_state)->Arg(100)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

void interpolate(benchmark::State& state) {
  const std::vector<protocol::Actor> actors = fixture_actors(static_cast<std::size_t>(state.range(0)));
  if (actors.empty()) {
    state.SkipWithError("the fixture state did not read");
    return;
  }
  std::vector<protocol::Actor> moved = actors;
  for (protocol::Actor& a : moved) {
    a.pos[0] += 120;
    a.yaw += 30;
  }
  protocol::SnapshotBridge bridge;
  protocol::push_snapshot(bridge, 10, 0, actors);
  protocol::push_snapshot(bridge, 11, 1, moved);
  const double now = 0.75;  // halfway between the two
  Pair pair;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<protocol::Actor> drawn = protocol::interpolate_actors(bridge, now);
    benchmark::DoNotOptimize(drawn.data());
    const auto middle = Clock::now();
    std::vector<protocol::Actor> copy = moved;
    benchmark::DoNotOptimize(copy.data());
    const auto end = Clock::now();
    if (drawn.size() != moved.size()) {
      state.SkipWithError("the interpolation lost actors");
      break;
    }
    pair.add(seconds(start, middle), seconds(middle, end));
    state.SetIterationTime(seconds(start, middle));
  }
  pair.report(state, "interpolate");
}
BENCHMARK(interpolate)->Arg(100)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\ntargets: apply_state vs_copy <= 3; interpolate vs_copy <= 4 (100 actors)\n");
  benchmark::Shutdown();
  return 0;
}
