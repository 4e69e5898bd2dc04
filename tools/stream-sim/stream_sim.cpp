// stream-sim [small|demo|large] [budget in KB]: writes the fixture island's archives into
// a fresh temporary folder and streams it with the engine's own streamer through the
// archive-reader threads. First it plans one tick the way engine start sets up the world
// (lobby streaming on, the lobby map listed, the default character and the lobby pad
// wanted) and prints its requests, then one with lobby streaming off; then it flies the
// test flight for 30 simulated seconds at the budget (64 MB unless given), printing each
// second what was requested and answered, what is resident, the used bytes and the
// evictions, and every broken rule the simulation finds. Exits 1 on any.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <stdlib.h>

#include "characters/characters.hpp"
#include "common/transform.hpp"
#include "fixtures/island_writer.hpp"
#include "fixtures/stream_island.hpp"
#include "stream/apply.hpp"
#include "stream/planning.hpp"

namespace {

using namespace tavorin;

constexpr float radius = 20000;

constexpr const char* kind_names[] = {"level",   "cache package", "mesh",      "material",
                                      "building texture", "texture", "animation", "character part"};

void print_requests(const std::vector<archive::LoadRequest>& requests) {
  for (const auto& r : requests) {
    std::printf("  %-16s %10.1f  %s\n", r.kind < 8 ? kind_names[r.kind] : "?", double(r.distance), r.path.c_str());
  }
}

// As engine start sets up the world: lobby streaming on, the lobby map placed, the
// default character and the lobby pad wanted.
void set_up_lobby(stream::StreamState& state) {
  stream::set_lobby_streaming(state, true);
  stream::add_map_level(state, stream::lobby_map_path, make_transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 300000, 0}));
  for (std::string_view mesh : {characters::default_body_mesh_path, characters::default_head_mesh_path,
                                std::string_view("/game/ui/foundation/lobby/meshes/sm_lobby_character_pad"),
                                std::string_view("/game/ui/foundation/lobby/meshes/sm_lobby_character_pad_light_ring")}) {
    stream::want_mesh(state, mesh);
  }
}

// A temporary folder removed when the program ends.
struct ScratchFolder {
  std::filesystem::path path;
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin-stream-sim-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    path = pattern;
  }
  ~ScratchFolder() { std::filesystem::remove_all(path); }
};

int usage() {
  std::fprintf(stderr, "usage: stream-sim [small|demo|large] [budget in KB]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fixtures::IslandSpec spec;
  spec.size = fixtures::IslandSize::demo;
  uint64_t budget = uint64_t(64) << 20;
  if (argc > 1) {
    const std::string_view size = argv[1];
    if (size == "small") {
      spec.size = fixtures::IslandSize::small;
    } else if (size == "large") {
      spec.size = fixtures::IslandSize::large;
    } else if (size != "demo") {
      return usage();
    }
  }
  if (argc > 2) {
    char* end = nullptr;
    const unsigned long long kb = std::strtoull(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || kb == 0 || kb > (uint64_t(1) << 40)) return usage();
    budget = uint64_t(kb) << 10;
  }
  if (argc > 3) return usage();

  const fixtures::IslandBuild build = fixtures::island_build(spec);
  const float land_radius = fixtures::island_land_radius(spec);
  const ScratchFolder folder;
  fixtures::write_stream_island(build, folder.path);
  std::printf("island: %zu placements of %zu meshes; %s is damaged\n", build.manifest.placements.size(),
              build.manifest.meshes_placed, fixtures::damaged_island_texture(build.manifest).c_str());

  fixtures::StreamSimulationSettings settings;
  settings.budget_bytes = budget;
  settings.radius = radius;
  for (bool lobby : {true, false}) {
    auto sim = fixtures::StreamSimulation::mount(folder.path, settings);
    if (!sim) {
      std::fprintf(stderr, "stream-sim: %s\n", sim.error().c_str());
      return 1;
    }
    set_up_lobby(sim->state());
    if (!lobby) stream::set_lobby_streaming(sim->state(), false);
    std::printf("first tick, lobby streaming %s:\n", lobby ? "on" : "off");
    print_requests(stream::plan_stream_requests(sim->state(), lobby ? stream::Position{0, 300000, 0}
                                                                    : stream::Position{0, 0, 2000},
                                                24));
  }

  auto sim = fixtures::StreamSimulation::mount(folder.path, settings);
  if (!sim) {
    std::fprintf(stderr, "stream-sim: %s\n", sim.error().c_str());
    return 1;
  }
  constexpr double duration = 30;
  std::printf("flight of %.0f s at %llu KB:\n", duration, (unsigned long long)(budget >> 10));
  std::printf("  %4s %8s %8s %8s %8s %12s %9s\n", "s", "requests", "replies", "meshes", "textures", "used bytes",
              "evictions");
  uint64_t requests = 0, replies = 0, evictions = 0, faults = 0;
  for (uint64_t frame = 0; frame < uint64_t(duration * 60); ++frame) {
    sim->frame(fixtures::flight_point(fixtures::Flight::tour, double(frame) / 60, duration, land_radius));
    if (frame % 6 != 0) continue;
    const fixtures::StreamTick tick = sim->tick();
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
  for (const std::string& error : sim->streamer().errors) std::printf("  load error: %s\n", error.c_str());
  return faults == 0 ? 0 : 1;
}
