// Drawing a match's actors: 100 characters, each holding a weapon, with their posed
// meshes ready, assembled into one instance list.
//
// Measured against an anchor in the same run, turn about in every iteration: a plain
// loop appending one instance record and one batch per posed mesh of each actor (body,
// head, held item), with no grouping, key building or lookups. The assembly should stay
// within 5 times it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/actor_instances.hpp"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;

constexpr uint32_t actor_count = 100;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

std::vector<protocol::Actor> make_actors() {
  std::vector<protocol::Actor> actors;
  for (uint32_t i = 0; i < actor_count; ++i) {
    protocol::Actor actor;
    actor.id = i + 1;
    actor.kind = i % 2 ? protocol::ActorKind::bot : protocol::ActorKind::player;
    actor.alive = true;
    actor.pose = uint8_t(i % 2 ? 0 : 1);
    actor.pos = {float(i) * 300, float(i % 10) * 250, 100};
    actor.yaw = float(i * 37 % 360);
    actor.held = "WID_Assault_AutoHigh_Athena_SR";
    actors.push_back(std::move(actor));
  }
  return actors;
}

void world_instances(benchmark::State& state) {
  const std::vector<protocol::Actor> actors = make_actors();
  // Every key draws: one batch per mesh, as the streamer answers a resident mesh.
  const MeshDrawsFn draws = [](std::string_view key, uint32_t first,
                               uint32_t count) -> std::optional<std::vector<DrawBatch>> {
    return std::vector<DrawBatch>{{.mesh_id = int32_t(key.size()), .first_instance = first, .instance_count = count}};
  };
  render::WorldInstanceInputs inputs;
  inputs.actors = actors;
  inputs.draws = draws;
  inputs.time = 12.5f;
  inputs.pose_frame = [](uint8_t, float seconds, uint32_t id) { return uint32_t(seconds * 10 + float(id)) % 12; };
  inputs.weapon_kind = [](std::string_view) { return uint8_t(1); };
  inputs.hand_socket = [](const protocol::Actor&, uint8_t, uint32_t, bool) -> std::optional<HandSocket> {
    return HandSocket{{0, 0, 0.38f, 0.92f}, {12, -3, 110}};
  };
  double work = 0, anchor = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    DrawList list = render::build_world_instances(inputs);
    benchmark::DoNotOptimize(list.instances.data());
    const auto middle = Clock::now();
    DrawList plain;
    for (const protocol::Actor& actor : actors) {
      const float a = actor.yaw * 0.017453292f;
      for (int mesh = 0; mesh < 3; ++mesh) {
        const uint32_t first = plain.instance_count();
        append_instance(plain.instances, MeshInstance{{std::cos(a), std::sin(a), 0},
                                                      {-std::sin(a), std::cos(a), 0},
                                                      {0, 0, 1},
                                                      {actor.pos[0], actor.pos[1], actor.pos[2]},
                                                      {1, 1, 1, 1},
                                                      0});
        plain.batches.push_back({.mesh_id = mesh, .first_instance = first, .instance_count = 1});
      }
    }
    benchmark::DoNotOptimize(plain.instances.data());
    const auto end = Clock::now();
    work += seconds(start, middle);
    anchor += seconds(middle, end);
    state.SetIterationTime(seconds(start, middle));
  }
  state.counters["assembly_us"] = work / double(state.iterations()) * 1e6;
  state.counters["plain_us"] = anchor / double(state.iterations()) * 1e6;
  state.counters["vs_plain"] = work / anchor;
}
BENCHMARK(world_instances)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\ntarget: world_instances vs_plain <= 5 (100 actors with a held weapon)\n");
  benchmark::Shutdown();
  return 0;
}
