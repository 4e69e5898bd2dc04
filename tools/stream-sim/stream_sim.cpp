// stream-sim [small|demo|large]: fills a streamer from the fixture island's manifest the
// way engine start sets up the world (lobby streaming on, the lobby map listed, the
// default character and the lobby pad wanted), plans one tick and prints its 24
// requests; plans again with lobby streaming off; then flies the test flight for 30
// simulated seconds at a 64 MB budget, printing each second what was requested, what is
// resident, the used bytes and the evictions.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/transform.hpp"
#include "fixtures/island_writer.hpp"
#include "fixtures/stream_island.hpp"
#include "stream/planning.hpp"

namespace {

using namespace tavorin;

constexpr uint64_t budget = uint64_t(64) << 20;
constexpr float radius = 20000;

constexpr const char* kind_names[] = {"level",   "cache package", "mesh",      "material",
                                      "building texture", "texture", "animation", "character part"};

void print_requests(const std::vector<archive::LoadRequest>& requests) {
  for (const auto& r : requests) {
    std::printf("  %-16s %10.1f  %s\n", r.kind < 8 ? kind_names[r.kind] : "?", double(r.distance), r.path.c_str());
  }
}

void set_up_lobby(stream::StreamState& state) {
  stream::set_lobby_streaming(state, true);
  stream::add_map_level(state, "/Game/Maps/UI/Frontend_Lobby_Halloween",
                        make_transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 300000, 0}));
  for (const char* mesh : {"/game/athena/heroes/meshes/bodies/sk_m_med_soldier_04_ath",
                           "/game/athena/heroes/meshes/heads/sk_m_med_head_01_ath",
                           "/game/ui/foundation/lobby/meshes/sm_lobby_character_pad",
                           "/game/ui/foundation/lobby/meshes/sm_lobby_character_pad_light_ring"}) {
    stream::want_mesh(state, mesh);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fixtures::IslandSpec spec;
  spec.size = fixtures::IslandSize::demo;
  if (argc > 1) {
    const std::string_view size = argv[1];
    if (size == "small") {
      spec.size = fixtures::IslandSize::small;
    } else if (size == "large") {
      spec.size = fixtures::IslandSize::large;
    } else if (size != "demo") {
      std::fprintf(stderr, "usage: stream-sim [small|demo|large]\n");
      return 2;
    }
  }
  const fixtures::IslandBuild build = fixtures::island_build(spec);
  const float land_radius = 0.75f * 0.5f * spec.terrain_step * float(spec.terrain_size - 1);
  std::printf("island: %zu placements of %zu meshes\n", build.manifest.placements.size(), build.manifest.meshes_placed);

  {
    fixtures::StreamIsland island = fixtures::stream_island(build.manifest, budget, radius, land_radius);
    set_up_lobby(island.state);
    std::printf("first tick, lobby streaming on:\n");
    print_requests(stream::plan_stream_requests(island.state, {0, 300000, 0}, 24));
  }
  {
    fixtures::StreamIsland island = fixtures::stream_island(build.manifest, budget, radius, land_radius);
    set_up_lobby(island.state);
    stream::set_lobby_streaming(island.state, false);
    std::printf("first tick, lobby streaming off:\n");
    print_requests(stream::plan_stream_requests(island.state, {0, 0, 2000}, 24));
  }

  fixtures::StreamSimulation sim(fixtures::stream_island(build.manifest, budget, radius, land_radius));
  constexpr double duration = 30;
  std::printf("flight of %.0f s at %llu MB:\n", duration, (unsigned long long)(budget >> 20));
  std::printf("  %4s %8s %8s %8s %8s %12s %9s\n", "s", "requests", "replies", "meshes", "textures", "used bytes",
              "evictions");
  uint64_t requests = 0, replies = 0, evictions = 0, faults = 0;
  for (uint64_t frame = 0; frame < uint64_t(duration * 60); ++frame) {
    sim.frame(fixtures::flight_point(fixtures::Flight::tour, double(frame) / 60, duration, land_radius));
    if (frame % 6 == 0) {
      const fixtures::StreamTick tick = sim.tick();
      requests += tick.requests.size();
      replies += tick.replies;
      evictions += tick.evictions;
      for (const auto& fault : tick.faults) std::printf("  fault: %s\n", fault.c_str());
      faults += tick.faults.size();
      if ((frame + 6) % 60 == 0) {
        std::printf("  %4llu %8llu %8llu %8zu %8zu %12llu %9llu\n", (unsigned long long)((frame + 6) / 60),
                    (unsigned long long)requests, (unsigned long long)replies, tick.resident_meshes,
                    tick.resident_textures, (unsigned long long)tick.used_bytes, (unsigned long long)evictions);
        requests = replies = evictions = 0;
      }
    }
  }
  return faults == 0 ? 0 : 1;
}
