// Building pieces in a busy match, each against an anchor measured in the same run.
//
// PieceInstances: the frame's render lists of 512 placed pieces (every kind and
// material, 64 of them edited) with every streamed piece mesh resident, against a plain
// loop that writes the same number of instance records (target: at most 5 times).
//
// PickEditTile: the tile under a ray for each of the 512 pieces, against the same
// number of bare ray tests of the unedited pieces (target: at most 2 times).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "keeping_reporter.hpp"
#include "world/building_geometry.hpp"
#include "world/building_instances.hpp"
#include "world/building_meshes.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::world;

constexpr uint32_t piece_count = 512;
constexpr uint32_t edited_every = 8;  // 64 edited pieces

// A fort town: pieces of every kind and material over 16 x 8 cells and 4 levels; every
// eighth piece has tiles out (walls as windows, whose mesh is not resident).
const PieceMap& town() {
  static const PieceMap made = [] {
    PieceMap map;
    const uint16_t masks[] = {16, 0x1, 0x2, 0x5};
    for (uint32_t n = 0; map.pieces.size() < piece_count; ++n) {
      const auto kind = PieceKind(n % 4);
      const PieceKey key{int32_t(n / 4 % 16), int32_t(n / 64 % 8), int32_t(n / 512), 0, kind};
      const uint32_t id = place_piece(map, key, BuildMaterial(n / 4 % 3), uint8_t(n / 3 % 4)).id;
      // One piece in each run of eight, its kind turning from run to run.
      if (n % edited_every == n / edited_every % 4) set_piece_edit_mask(map, id, masks[uint8_t(kind)]);
    }
    return map;
  }();
  return made;
}

// The streamer's answer for a resident piece mesh: two sections over the run.
MeshDrawsFn resident_piece_meshes() {
  return [](std::string_view path, uint32_t first, uint32_t count) -> std::optional<std::vector<DrawBatch>> {
    if (path.ends_with("windowc")) return std::nullopt;
    return std::vector<DrawBatch>{{1, 3, 40, 0, 300, first, count}, {1, 4, 40, 300, 120, first, count}};
  };
}

uint32_t town_instance_count() {
  return build_piece_instances(town(), std::nullopt, std::nullopt, resident_piece_meshes()).solid.instance_count();
}

void BM_InstanceRecordLoop(benchmark::State& state) {
  const uint32_t count = town_instance_count();
  std::vector<float> instances;
  MeshInstance record{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {1, 1, 1, 1}, 0};
  for (auto _ : state) {
    instances.clear();
    for (uint32_t i = 0; i < count; ++i) {
      record.at[0] = float(i);
      append_instance(instances, record);
    }
    benchmark::DoNotOptimize(instances.data());
  }
  state.counters["instances"] = count;
}
BENCHMARK(BM_InstanceRecordLoop)->Unit(benchmark::kMicrosecond);

void BM_PieceInstances(benchmark::State& state) {
  const PieceMap& map = town();
  const MeshDrawsFn draws = resident_piece_meshes();
  uint32_t count = 0;
  for (auto _ : state) {
    PieceDrawLists lists = build_piece_instances(map, std::nullopt, std::nullopt, draws);
    count = lists.solid.instance_count();
    benchmark::DoNotOptimize(lists.solid.instances.data());
  }
  state.counters["instances"] = count;
}
BENCHMARK(BM_PieceInstances)->Unit(benchmark::kMicrosecond);

// One ray per piece, 300 units in front of its face's middle, straight at it.
struct Ray {
  const PlacedPiece* piece;
  Vec3 origin;
  Vec3 direction;
};

const std::vector<Ray>& rays() {
  static const std::vector<Ray> made = [] {
    std::vector<Ray> out;
    for (const auto& [key, piece] : town().pieces) {
      const PieceFrame f = piece_frame(key, piece.turn);
      // Walls from in front; the other kinds from above their middle.
      const bool wall = key.kind == PieceKind::wall;
      const Vec3 target = frame_point(f, piece.elevation, 0, wall ? 0 : 200, wall ? 192 : 60);
      const Vec3 direction = wall ? Vec3{f.s, -f.c, 0} : Vec3{0, 0, -1};
      out.push_back({&piece,
                     {target[0] - 300 * direction[0], target[1] - 300 * direction[1], target[2] - 300 * direction[2]},
                     direction});
    }
    return out;
  }();
  return made;
}

void BM_BareRayTests(benchmark::State& state) {
  uint32_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const Ray& r : rays()) {
      const Vec3 lowered = {r.origin[0], r.origin[1], r.origin[2] - r.piece->elevation};
      hits += ray_hits_piece(r.piece->key, r.piece->turn, 0, lowered, r.direction, edit_reach_units).has_value();
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
}
BENCHMARK(BM_BareRayTests)->Unit(benchmark::kMicrosecond);

void BM_PickEditTile(benchmark::State& state) {
  uint32_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const Ray& r : rays()) found += pick_edit_tile(*r.piece, r.origin, r.direction).found;
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = found;
}
BENCHMARK(BM_PickEditTile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  rays();
  benchmark::Initialize(&argc, argv);
  bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ncores: %u (online %ld); figures are noisy on a shared machine\n", std::thread::hardware_concurrency(),
              sysconf(_SC_NPROCESSORS_ONLN));
  const auto loop = reporter.seconds("BM_InstanceRecordLoop");
  const auto instances = reporter.seconds("BM_PieceInstances");
  if (loop && instances) {
    std::printf("piece instances of %u pieces (%u records): %.2f us; record loop: %.2f us; ratio %.2f (target <= 5)\n",
                piece_count, town_instance_count(), *instances * 1e6, *loop * 1e6, *instances / *loop);
  }
  const auto bare = reporter.seconds("BM_BareRayTests");
  const auto pick = reporter.seconds("BM_PickEditTile");
  if (bare && pick) {
    std::printf("edit tile picks of %u pieces: %.2f us; bare ray tests: %.2f us; ratio %.2f (target <= 2)\n",
                piece_count, *pick * 1e6, *bare * 1e6, *pick / *bare);
  }
  benchmark::Shutdown();
  return 0;
}
