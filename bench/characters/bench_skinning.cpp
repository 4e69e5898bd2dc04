// Skinning a character mesh: every vertex of every baked frame goes through
// `skin_vertices`, so a bake of all poses skins a body some hundreds of times.
//
// Measured against an anchor in the same run, turn about in every iteration so a shared
// machine's load falls on both alike: a plain loop doing the same multiply-adds over the
// same arrays (eight weighted rotations and translations of each position and normal,
// the same sums and the same divisions) with a fixed transform per influence slot, so
// without looking bones up. Skinning 50,000 vertices of eight influences should stay within 3 times it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "characters/pose.hpp"
#include "characters/skinning.hpp"

namespace {

using namespace tavorin;
using characters::BoneTransform;
using characters::Quat;
using characters::Vec3;
using Clock = std::chrono::steady_clock;

constexpr size_t vertex_count = 50000;
constexpr size_t bone_count = 64;
constexpr size_t slots = 8;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

Quat random_rotation(std::mt19937& random) {
  std::uniform_real_distribution<float> unit(-1, 1);
  return characters::quat_normalise({unit(random), unit(random), unit(random), unit(random)});
}

struct Fixture {
  import::SkeletalMeshData mesh;
  std::vector<BoneTransform> pose;
  std::vector<BoneTransform> reference;
};

Fixture make_fixture() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-100, 100);
  std::uniform_int_distribution<int> bone(0, int(bone_count) - 1);
  std::uniform_int_distribution<int> weight(1, 255);
  Fixture f;
  f.mesh.positions.resize(3 * vertex_count);
  f.mesh.normals.resize(3 * vertex_count);
  for (float& x : f.mesh.positions) x = coordinate(random);
  for (size_t v = 0; v < vertex_count; ++v) {
    f.mesh.normals[3 * v + 2] = 1;
  }
  f.mesh.bone_indices.resize(slots * vertex_count);
  f.mesh.bone_weights.resize(slots * vertex_count);
  for (auto& b : f.mesh.bone_indices) b = uint8_t(bone(random));
  for (auto& w : f.mesh.bone_weights) w = uint8_t(weight(random));
  for (size_t i = 0; i < bone_count; ++i) {
    f.pose.push_back({random_rotation(random), {coordinate(random), coordinate(random), coordinate(random)}});
    f.reference.push_back({random_rotation(random), {coordinate(random), coordinate(random), coordinate(random)}});
  }
  return f;
}

// The anchor: the same weighted sums, slot j of every vertex taking transform j, so no
// bone index is read and nothing is shared between slots that a compiler could hoist.
characters::SkinnedVertices plain_loop(const import::SkeletalMeshData& mesh, const std::vector<BoneTransform>& by_slot) {
  const size_t vertices = mesh.positions.size() / 3;
  characters::SkinnedVertices out;
  out.positions.resize(3 * vertices);
  out.normals.resize(3 * vertices);
  for (size_t v = 0; v < vertices; ++v) {
    const Vec3 p{mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
    const Vec3 n{mesh.normals[3 * v], mesh.normals[3 * v + 1], mesh.normals[3 * v + 2]};
    Vec3 sum_p{0, 0, 0}, sum_n{0, 0, 0};
    float sum_w = 0;
    for (size_t j = 0; j < slots; ++j) {
      const BoneTransform& t = by_slot[j];
      const float w = float(mesh.bone_weights[slots * v + j]);
      const Vec3 rp = characters::quat_rotate(t.rotation, p);
      const Vec3 rn = characters::quat_rotate(t.rotation, n);
      for (size_t k = 0; k < 3; ++k) {
        sum_p[k] += w * (rp[k] + t.translation[k]);
        sum_n[k] += w * rn[k];
      }
      sum_w += w;
    }
    const float length = std::max(tavorin::length(sum_n), 1e-6f);
    for (size_t k = 0; k < 3; ++k) {
      out.positions[3 * v + k] = sum_p[k] / sum_w;
      out.normals[3 * v + k] = sum_n[k] / length;
    }
  }
  return out;
}

void skin_vertices(benchmark::State& state) {
  const Fixture f = make_fixture();
  std::vector<BoneTransform> by_slot = characters::skinning_transforms(f.pose, f.reference);
  by_slot.resize(slots);
  double work = 0, anchor = 0, work_least = 1e9, anchor_least = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    characters::SkinnedVertices skinned = characters::skin_vertices(f.mesh, f.pose, f.reference);
    benchmark::DoNotOptimize(skinned.positions.data());
    const auto middle = Clock::now();
    characters::SkinnedVertices plain = plain_loop(f.mesh, by_slot);
    benchmark::DoNotOptimize(plain.positions.data());
    const auto end = Clock::now();
    const double w = seconds(start, middle), a = seconds(middle, end);
    work += w;
    anchor += a;
    work_least = std::min(work_least, w);
    anchor_least = std::min(anchor_least, a);
    state.SetIterationTime(w);
  }
  const double n = double(state.iterations());
  state.counters["skin_ms"] = work / n * 1e3;
  state.counters["plain_ms"] = anchor / n * 1e3;
  state.counters["vs_plain"] = work / anchor;
  state.counters["least_vs_plain"] = work_least / anchor_least;
}
BENCHMARK(skin_vertices)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\ntarget: skin_vertices vs_plain <= 3 (50,000 vertices, 8 influences, one thread)\n");
  benchmark::Shutdown();
  return 0;
}
