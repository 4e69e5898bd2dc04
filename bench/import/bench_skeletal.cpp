// Skeletal mesh import of a 50,176-vertex mesh with 8 influences a vertex against
// memcpy of the same export bytes, and animation import of 100 tracks of 900 keys
// (rotations in the 11-11-10 range format, translations as floats with key times)
// against memcpy writing as many bytes as the decoded keys and times hold. Each
// iteration times both; import_vs_memcpy is the import's rate over memcpy's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "against_memcpy.hpp"
#include "archive/package.hpp"
#include "fixtures/anim_writer.hpp"
#include "fixtures/mesh_writer.hpp"
#include "fixtures/skeletal_writer.hpp"
#include "import/anim.hpp"
#include "import/skeletal.hpp"

namespace {

using namespace tavorin;

// Sizes the skeleton and the bone map and bounds the influence indices, which are stored as
// uint8_t, so it can't exceed 256.
constexpr uint32_t bench_bones = 100;

const archive::Package& skinned_package() {
  static const archive::Package package = [] {
    auto grid = fixtures::grid_mesh(223, 100000);  // 224 x 224 = 50,176 vertices
    fixtures::SkeletalMeshSpec spec;
    for (uint32_t b = 0; b < bench_bones; ++b) {
      // Each bone refers to the one before it, from -1 for bone 0 to 98 for bone 99, so the
      // skeleton is one long chain.
      spec.skeleton.bones.push_back({"bone_" + std::to_string(b), int32_t(b) - 1, {}});
    }
    spec.positions = grid.positions;
    spec.normals = grid.normals;
    spec.uvs = grid.uvs;
    spec.indices = grid.indices;
    // 50,176 vertices would also fit 16-bit indices; the wider size is a choice here, not a need.
    spec.index_size = 4;
    spec.influences = 8;
    spec.slots = {{"/Game/M_Bench.M_Bench", "Material", 0, "Bench"}};
    const uint32_t n = uint32_t(spec.positions.size() / 3);
    fixtures::SkinnedSectionSpec section;
    section.triangle_count = uint32_t(spec.indices.size() / 3);
    section.vertex_count = n;
    // The map runs backwards, entry 0 holding 99 and entry 99 holding 0, so it is never the
    // identity: index 13 stands for bone 86.
    for (uint32_t b = 0; b < bench_bones; ++b) section.bone_map.push_back(uint16_t(bench_bones - 1 - b));
    spec.sections = {section};
    for (uint32_t v = 0; v < n; ++v) {
      for (uint32_t j = 0; j < 8; ++j) {
        // Seven consecutive vertices share a bone set. The offsets 0, 13, ... 91 stay below 100,
        // so a vertex's eight bones are distinct: vertex 700 gets 0, 13, 26 and so on up to 91.
        spec.influence_bones.push_back(uint8_t((v / 7 + j * 13) % bench_bones));
        // Seven weights of 32 and one of 31 add up to 255, the full range of a byte.
        spec.influence_weights.push_back(uint8_t(j < 7 ? 32 : 31));
      }
    }
    auto files = fixtures::skeletal_mesh_package("Game/SK_Bench", spec);
    return *archive::parse_package_summary(files.header, files.exports, files.bulk);
  }();
  return package;
}

const archive::Package& anim_package() {
  static const archive::Package package = [] {
    constexpr int32_t frames = 900;
    fixtures::AnimSequenceSpec spec;
    spec.num_frames = frames;
    spec.sequence_length = 30;
    std::vector<uint16_t> times(frames);
    for (int32_t f = 0; f < frames; ++f) times[size_t(f)] = uint16_t(f);
    for (uint32_t t = 0; t < 100; ++t) {
      fixtures::AnimTrackSpec track;
      track.bone_index = t;
      fixtures::AnimPartSpec rotation{3, 0, {}, {}};
      // Translation carries one time per key, 0 to 899, while the rotation above has an empty
      // list. Keys and times must stay equally long, hence the shared `frames`.
      fixtures::AnimPartSpec translation{1, 0, {}, times};
      for (int32_t f = 0; f < frames; ++f) {
        // Adding the track number shifts the phase, so tracks differ and keys change every frame:
        // track 2 at frame 100 has an angle of 3.
        const float a = 0.01f * float(f) + float(t);
        rotation.keys.push_back(fixtures::axis_angle_quaternion({std::sin(a), std::cos(a), 0.5f}, a));
        translation.keys.push_back({std::sin(a) * 50, std::cos(a) * 50, float(f), 0});
      }
      track.rotation = rotation;
      track.translation = translation;
      spec.tracks.push_back(std::move(track));
    }
    auto files = fixtures::anim_sequence_package("Game/Bench_Anim", spec);
    return *archive::parse_package_summary(files.header, files.exports, files.bulk);
  }();
  return package;
}

void ImportSkeletalMesh(benchmark::State& state) {
  const auto& package = skinned_package();
  // Only the size of the first export is used, for the memcpy and the rates; the import itself
  // takes the whole package.
  const auto data = archive::export_data(package, package.exports[0]);
  size_t vertices = 0;
  auto times = bench::time_against_memcpy(
      state, data.size(),
      [&] {
        auto mesh = import::import_skeletal_mesh(package);
        // A mesh with another influence count would be a different workload, so it is turned into
        // an empty result, the same as a failed import.
        if (mesh && mesh->influences_per_vertex != 8) mesh.reset();
        if (mesh) vertices = mesh->positions.size() / 3;
        return mesh;
      },
      "the mesh does not import");
  state.counters["vertices"] = double(vertices);
  state.counters["export_MB"] = double(data.size()) / 1e6;
  bench::report_rates(state, data.size(), times, "import_MB_per_s");
}
BENCHMARK(ImportSkeletalMesh)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Counts keys at their decoded in-memory size and times as floats, though the fixture supplies
// 16-bit times. A track without a times list adds nothing for it. An empty key vector is fine too,
// as sizeof does not evaluate its operand.
size_t decoded_bytes(const import::AnimSequenceData& sequence) {
  size_t bytes = 0;
  for (const auto& track : sequence.tracks) {
    bytes += track.rotation_keys.size() * sizeof(track.rotation_keys[0]);
    bytes += track.translation_keys.size() * sizeof(track.translation_keys[0]);
    if (track.rotation_key_times) bytes += track.rotation_key_times->size() * sizeof(float);
    if (track.translation_key_times) bytes += track.translation_key_times->size() * sizeof(float);
  }
  return bytes;
}

void ImportAnimSequence(benchmark::State& state) {
  const auto& package = anim_package();
  // One untimed import comes first, because the memcpy size depends on the decoded result; it also
  // lets a failure report the importer's own error text before any timing starts.
  auto first = import::import_anim_sequence(package);
  if (!first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  // memcpy writes as many bytes as the decoded keys and times hold.
  const size_t bytes = decoded_bytes(*first);
  auto times = bench::time_against_memcpy(
      state, bytes, [&] { return import::import_anim_sequence(package); }, "the sequence does not import");
  state.counters["tracks"] = double(first->tracks.size());
  state.counters["decoded_MB"] = double(bytes) / 1e6;
  // The rate is per decoded byte, whereas the mesh benchmark's is per export byte, so the two MB/s
  // figures can't be compared directly.
  bench::report_rates(state, bytes, times, "decoded_MB_per_s");
}
BENCHMARK(ImportAnimSequence)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
