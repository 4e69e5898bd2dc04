// The frame step of a busy match frame through fake match code: 99 actors within
// reach, each in its own outfit, 2,000 actor instances and a storm. Held against the
// bare cost of moving what that frame moves (a memcpy of its instance lists and actor
// records), measured in the same run; a lobby frame for comparison.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "characters/custom_cosmetics.hpp"
#include "core/frame.hpp"
#include "core/frame_assets.hpp"
#include "core/frame_stream.hpp"
#include "fixtures/adapter_profiles.hpp"
#include "fixtures/match_island.hpp"
#include "fixtures/match_state.hpp"
#include "match/solo.hpp"
#include "keeping_reporter.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::core;

constexpr uint32_t actor_count = 99;
constexpr uint32_t instance_count = 2000;
constexpr uint32_t translucent_count = 12;
constexpr float frame_seconds = 1.0f / 60;

// A match whose code answers from lists made beforehand, as quickly as it can.
class BusyMatch : public EngineServices {
 public:
  LocalPlayer player;
  protocol::MatchView view;
  MatchDrawLists lists;

  uint8_t weapon_kind(std::string_view id) override { return id.empty() ? 255 : 1; }
  LocalPlayer solo_local_player(const match::SoloMatch&) override { return player; }
  const protocol::MatchView& solo_view(const match::SoloMatch&) override { return view; }
  void tick_local_player(match::SoloMatch&, const player::MatchInput& input, float, float) override {
    benchmark::DoNotOptimize(input.events.data());
  }
  ViewCamera follow_camera(const match::SoloMatch&, std::optional<uint32_t>, float fov) override {
    return {0, 0, 180, 0, -10, fov, 10};
  }
  MatchDrawLists solo_world_instances(const match::SoloMatch&, const InstanceLookups&) override {
    return lists;
  }
};

struct Scene {
  render::Renderer renderer;
  InputState input;
  BusyMatch services;
};

// The frame step writes its instance lists into the renderer's slots on the device.
void give_device(render::Renderer& r) {
  r.device = fixtures::device_of(fixtures::fallback_adapter());
  r.queue = r.device.queue();
  r.scene.actors = render::create_instance_slot(r.device, "actor instances").value();
  r.scene.translucent = render::create_instance_slot(r.device, "translucent instances").value();
}

void give_streamer(render::Renderer& r) {
  stream::WorldStreamer streamer;
  streamer.state = stream::new_world_streamer(1ull << 30, 60000);
  r.streamer = Shared<stream::WorldStreamer>::make(std::move(streamer));
}

Scene& match_scene() {
  static Scene scene = [] {
    Scene s;
    give_device(s.renderer);
    give_streamer(s.renderer);
    s.renderer.solo = Owned<match::SoloMatch>::make();
    s.renderer.lobby_shown = false;
    s.renderer.loadout = {fixtures::custom_outfit_id(0), std::nullopt, "AthenaPickaxe:DefaultPickaxe",
                          "AthenaGlider:DefaultGlider"};
    s.services.player = {4, fixtures::actor({.id = 100, .outfit = fixtures::custom_outfit_id(0), .held = "rifle"}), 1};
    std::vector<protocol::Actor> actors;
    for (uint32_t i = 0; i < actor_count; ++i) {
      float a = float(i) * 0.0634f;
      actors.push_back(fixtures::actor({.id = i + 1,
                                        .pos = {5000 * std::cos(a), 5000 * std::sin(a), 200},
                                        .outfit = fixtures::custom_outfit_id(i),
                                        .pose = uint8_t(i % 8),
                                        .held = i % 3 ? std::optional<std::string>("rifle") : std::nullopt,
                                        .pickaxe = "AthenaPickaxe:DefaultPickaxe",
                                        .glider = "AthenaGlider:DefaultGlider"}));
    }
    s.services.view.bridge.snapshots.push_back({0, std::move(actors)});
    s.services.view.storm = fixtures::storm(0, 0, 40000);
    s.services.lists.actors = fixtures::instance_list(instance_count, 40);
    s.services.lists.translucent = fixtures::instance_list(translucent_count, 41);
    set_frame_input(s.input, {0, -1, 0.3f, 0}, std::vector<float>(17, 0));
    return s;
  }();
  return scene;
}

Scene& lobby_scene() {
  static Scene scene = [] {
    Scene s;
    give_device(s.renderer);
    give_streamer(s.renderer);
    s.renderer.lobby_shown = true;
    s.renderer.loadout.outfit = fixtures::custom_outfit_id(0);
    set_frame_input(s.input, {}, std::vector<float>(17, 0));
    return s;
  }();
  return scene;
}

size_t moved_bytes() {
  const Scene& s = match_scene();
  return (s.services.lists.actors.instances.size() + s.services.lists.translucent.instances.size()) * sizeof(float) +
         (s.services.lists.actors.batches.size() + s.services.lists.translucent.batches.size()) * sizeof(DrawBatch) +
         actor_count * sizeof(protocol::Actor);
}

void BM_MatchFrame(benchmark::State& state) {
  Scene& s = match_scene();
  for (auto _ : state) {
    step_frame(s.renderer, s.input, frame_seconds, s.services);
    benchmark::ClobberMemory();
  }
  auto streamer = s.renderer.streamer->borrow();
  state.counters["parts"] = double(streamer->state.character_skins.size());
  state.counters["wanted_meshes"] = double(streamer->state.wanted_character_meshes.size());
}
BENCHMARK(BM_MatchFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_LobbyFrame(benchmark::State& state) {
  Scene& s = lobby_scene();
  for (auto _ : state) {
    step_frame(s.renderer, s.input, frame_seconds, s.services);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LobbyFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The real offline match of 99 bots on the island, everyone on the ground around the
// player: the match tick, its messages, the render lists and the streaming drive. The
// match is set up afresh whenever it ends, outside the timing.
// The engine's own match code, with the time of its two big sub-steps kept: the match
// tick (the local player, the bots and the world) and the instance building.
class TimedServices : public EngineServices {
 public:
  using Clock = std::chrono::steady_clock;
  double tick_seconds = 0;
  double instance_seconds = 0;

  void tick_local_player(match::SoloMatch& m, const player::MatchInput& input, float dt, float fov) override {
    const auto start = Clock::now();
    EngineServices::tick_local_player(m, input, dt, fov);
    tick_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  MatchDrawLists solo_world_instances(const match::SoloMatch& m, const InstanceLookups& lookups) override {
    const auto start = Clock::now();
    MatchDrawLists lists = EngineServices::solo_world_instances(m, lookups);
    instance_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    return lists;
  }
};

struct SoloScene {
  render::Renderer renderer;
  InputState input;
  TimedServices services;
};

void start_busy_solo(render::Renderer& r) {
  match::SoloMatch m = match::new_solo_match(fixtures::match_island(), std::nullopt, {7, 99, 1}, "Bench");
  m.match_world.match_time = 200;  // past the warm-up and the bus
  m.match_world.bus_progress = 1;
  m.local_player.phase = player::MovePhase::ground;
  m.local_player.cheat_god = 1;
  for (size_t i = 0; i < m.match_world.bot_states.size(); ++i) {
    player::PlayerState& b = m.match_world.bot_states[i].player;
    const float a = float(i) * 0.0634f;
    b.pos = {3000 * std::cos(a), 3000 * std::sin(a), 0};
    b.phase = player::MovePhase::ground;
  }
  r.solo = Owned<match::SoloMatch>::make(std::move(m));
}

SoloScene& solo_scene() {
  static SoloScene s = [] {
    SoloScene scene;
    give_device(scene.renderer);
    give_streamer(scene.renderer);
    scene.renderer.lobby_shown = false;
    set_frame_input(scene.input, {0, -1, 0.3f, 0}, std::vector<float>(17, 0));
    return scene;
  }();
  return s;
}

void BM_SoloMatchFrame(benchmark::State& state) {
  SoloScene& s = solo_scene();
  start_busy_solo(s.renderer);
  s.services.tick_seconds = s.services.instance_seconds = 0;
  double total = 0;
  for (auto _ : state) {
    if (!s.renderer.solo->match_world.result.running) {
      state.PauseTiming();
      start_busy_solo(s.renderer);
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    step_frame(s.renderer, s.input, frame_seconds, s.services);
    benchmark::ClobberMemory();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["players_left"] = double(s.renderer.solo->view.players_left);
  // Each sub-step's share of the frame step: the match tick, the instance building, and
  // the rest (the camera, the uploads, the character wants and the streaming drive).
  state.counters["tick_share"] = s.services.tick_seconds / total;
  state.counters["instances_share"] = s.services.instance_seconds / total;
  state.counters["rest_share"] = 1 - (s.services.tick_seconds + s.services.instance_seconds) / total;
}
BENCHMARK(BM_SoloMatchFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The anchor: the bytes of the frame's instance lists and actor records, copied once.
void BM_CopyWhatTheFrameMoves(benchmark::State& state) {
  const size_t bytes = moved_bytes();
  std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_CopyWhatTheFrameMoves)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Per-call times of the match step and of the anchor copy, taken in alternating
// batches so both see the same machine load; the medians of the batches.
struct Interleaved {
  double step_seconds = 0;
  double copy_seconds = 0;
};

Interleaved interleaved_medians(int rounds, int calls) {
  Scene& s = match_scene();
  const size_t bytes = moved_bytes();
  std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
  std::vector<double> steps, copies;
  using Clock = std::chrono::steady_clock;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) {
      step_frame(s.renderer, s.input, frame_seconds, s.services);
      benchmark::ClobberMemory();
    }
    auto t1 = Clock::now();
    for (int i = 0; i < calls; ++i) {
      std::memcpy(to.data(), from.data(), bytes);
      benchmark::ClobberMemory();
    }
    auto t2 = Clock::now();
    steps.push_back(std::chrono::duration<double>(t1 - t0).count() / calls);
    copies.push_back(std::chrono::duration<double>(t2 - t1).count() / calls);
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  return {median(steps), median(copies)};
}

}  // namespace

int main(int argc, char** argv) {
  characters::install_custom_cosmetics(fixtures::custom_outfit_catalog(actor_count));
  benchmark::Initialize(&argc, argv);
  bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\ncores: %u (online %ld); figures are noisy on a shared machine\n",
              std::thread::hardware_concurrency(), sysconf(_SC_NPROCESSORS_ONLN));
  const auto match = reporter.seconds("BM_MatchFrame");
  const auto lobby = reporter.seconds("BM_LobbyFrame");
  const auto copy = reporter.seconds("BM_CopyWhatTheFrameMoves");
  const double frame_budget = 1.0 / 60;
  if (match && copy) {
    std::printf("match frame step: %.1f us (%.2f %% of a 60 Hz frame); memcpy of its %zu bytes: %.2f us; "
                "ratio %.1f\n",
                *match * 1e6, *match / frame_budget * 100, moved_bytes(), *copy * 1e6, *match / *copy);
  }
  const Interleaved paired = interleaved_medians(400, 20);
  std::printf("alternating batches, medians: match frame step %.1f us, memcpy %.2f us; ratio %.1f (target <= 20)\n",
              paired.step_seconds * 1e6, paired.copy_seconds * 1e6, paired.step_seconds / paired.copy_seconds);
  if (lobby) {
    std::printf("lobby frame step: %.1f us (%.3f %% of a 60 Hz frame)\n", *lobby * 1e6, *lobby / frame_budget * 100);
  }
  if (const auto solo = reporter.seconds("BM_SoloMatchFrame")) {
    std::printf("99-bot match frame step: %.1f us (target < 2000 us)\n", *solo * 1e6);
    // The rest of the frame step, a part at a time, on the same match as it stands now.
    SoloScene& s = solo_scene();
    using Clock = std::chrono::steady_clock;
    constexpr int calls = 200;
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      const CharacterWants wants = character_wants(s.renderer, s.services);
      hand_over_character_wants(s.renderer.streamer->borrow_mut()->state, wants);
    }
    const double wants = std::chrono::duration<double>(Clock::now() - start).count() / calls;
    start = Clock::now();
    for (int i = 0; i < calls; ++i) stream_world(s.renderer, s.services);
    const double streaming = std::chrono::duration<double>(Clock::now() - start).count() / calls;
    std::printf("of the rest: character wants and their hand-over %.1f us, streaming drive %.1f us a frame\n",
                wants * 1e6, streaming * 1e6);
  }
  benchmark::Shutdown();
  return 0;
}
