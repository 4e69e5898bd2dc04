// The view list of a resident world against its floor: culling 150,000 placements of
// 2,000 meshes and grouping the survivors into instanced batches, against a bare loop
// that tests the same bounding spheres against the same four view planes and copies
// the survivors' transforms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include <glm/glm.hpp>
#include <unistd.h>

#include "fixtures/resident_world.hpp"
#include "keeping_reporter.hpp"
#include "stream/draw_lists.hpp"

namespace {

using namespace tavorin;

// Times two ways of finding what one fixed camera sees in one fixture world. `spheres` flattens
// that world once into bounding spheres, transforms and view planes for the floor loop, while the
// other benchmark hands the world itself to the streamer's collector. Both use the same camera and
// aspect, so their counters can be set side by side. `main` builds the data before the first
// benchmark and derives the ratio from the times the reporter kept.
constexpr uint32_t mesh_count = 2000;
constexpr uint32_t placement_count = 150000;
constexpr float aspect = 16.0f / 9.0f;

const fixtures::ResidentWorld& world() {
  static const fixtures::ResidentWorld made = [] {
    fixtures::ResidentWorldShape shape;
    shape.meshes = mesh_count;
    shape.placements = placement_count;
    shape.land_radius = 60000;
    shape.radius = 20000;
    return fixtures::resident_world(shape);
  }();
  return made;
}

ViewCamera camera() {
  ViewCamera c;
  c.x = 2000, c.y = -3000, c.z = 1500;
  c.yaw = 35, c.pitch = -10, c.fov = 70;
  return c;
}

// The placements as the floor reads them: a sphere and a transform each.
struct Spheres {
  std::vector<glm::vec4> spheres;  // centre and radius
  std::vector<Transform> transforms;
  glm::vec3 eye{};
  // Unit normals pointing into the view, for planes that pass through `eye`. There is no near or
  // far plane, so distance alone rejects nothing.
  glm::vec3 planes[4]{};
};

const Spheres& spheres() {
  static const Spheres made = [] {
    Spheres s;
    for (const stream::MeshSlot& slot : world().state.meshes) {
      if (slot.state != stream::asset_resident) continue;
      for (const Transform& t : slot.placements) {
        // The longest of the three axes scales the radius, so the sphere still encloses an
        // unevenly scaled mesh: axes of length 1, 2 and 0.5 turn a radius of 100 into 200.
        const float scale = std::fmax(std::fmax(glm::length(glm::vec3(t[0], t[1], t[2])),
                                                glm::length(glm::vec3(t[3], t[4], t[5]))),
                                      glm::length(glm::vec3(t[6], t[7], t[8])));
        s.spheres.emplace_back(t[9], t[10], t[11], scale * slot.radius);
        s.transforms.push_back(t);
      }
    }
    const ViewCamera c = camera();
    s.eye = glm::vec3(c.x, c.y, c.z);
    const float yaw = glm::radians(c.yaw), pitch = glm::radians(c.pitch);
    const glm::vec3 f(std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch));
    // Yaw 0 and pitch 0 give forward (1, 0, 0), this vector (0, 1, 0) and up (0, 0, 1). A pitch of
    // 90 degrees either way would leave a zero vector to normalize.
    const glm::vec3 r = glm::normalize(glm::vec3(-f.y, f.x, 0));
    const glm::vec3 u = glm::cross(f, r);
    // The field of view is the vertical angle: 70 degrees gives t of about 0.70, and the side
    // planes widen it by the aspect to about 1.24.
    const float t = std::tan(glm::radians(c.fov) * 0.5f);
    s.planes[0] = glm::normalize(aspect * t * f + r);
    s.planes[1] = glm::normalize(aspect * t * f - r);
    s.planes[2] = glm::normalize(t * f + u);
    s.planes[3] = glm::normalize(t * f - u);
    return s;
  }();
  return made;
}

void BM_SphereFloor(benchmark::State& state) {
  const Spheres& s = spheres();
  std::vector<float> out;
  // Room for all transforms up front, and clear() keeps it, so no allocation falls inside the
  // timed loop.
  out.reserve(s.transforms.size() * 12);
  for (auto _ : state) {
    out.clear();
    for (size_t i = 0; i < s.spheres.size(); ++i) {
      const glm::vec3 d = glm::vec3(s.spheres[i]) - s.eye;
      // The dot products are signed distances, so a sphere goes once its centre is more than a
      // radius outside a plane: with radius 50, -30 stays and -60 is dropped.
      const float r = -s.spheres[i].w;
      if (glm::dot(s.planes[0], d) < r || glm::dot(s.planes[1], d) < r || glm::dot(s.planes[2], d) < r ||
          glm::dot(s.planes[3], d) < r) {
        continue;
      }
      out.insert(out.end(), s.transforms[i].begin(), s.transforms[i].end());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["survivors"] = double(out.size() / 12);
}
BENCHMARK(BM_SphereFloor)->Unit(benchmark::kMillisecond);

void BM_CollectViewInstances(benchmark::State& state) {
  const auto& streamer = world().state;
  const ViewCamera c = camera();
  size_t instances = 0, batches = 0;
  for (auto _ : state) {
    // The list is built and freed within the iteration, so its allocations are part of the time,
    // unlike the floor's reused buffer.
    auto list = stream::collect_view_instances(streamer, c, aspect);
    instances = list.instances.size() / mesh_instance_floats;
    batches = list.batches.size();
    benchmark::DoNotOptimize(list.instances.data());
  }
  state.counters["instances"] = double(instances);
  state.counters["batches"] = double(batches);
}
BENCHMARK(BM_CollectViewInstances)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Also builds the world, which keeps both out of the benchmarks' run time.
  spheres();
  benchmark::Initialize(&argc, argv);
  bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ncores: %u (online %ld); figures are noisy on a shared machine\n", std::thread::hardware_concurrency(),
              sysconf(_SC_NPROCESSORS_ONLN));
  const auto floor = reporter.seconds("BM_SphereFloor");
  const auto collect = reporter.seconds("BM_CollectViewInstances");
  if (floor && collect) {
    std::printf("view list of %u placements on %u meshes: %.3f ms; sphere floor: %.3f ms; ratio %.2f (target <= 4)\n",
                placement_count, mesh_count, *collect * 1e3, *floor * 1e3, *collect / *floor);
  }
  benchmark::Shutdown();
  return 0;
}
