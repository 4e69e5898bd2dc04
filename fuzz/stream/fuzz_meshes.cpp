// Mesh registration of arbitrary arrays (see mesh_input.hpp), twice over the same slot.
// A resident mesh's sections and reduced ranges must lie inside its index buffer and
// name only vertices it has; refused arrays queue nothing; a registration again keeps
// one collision instance per placement.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/transform.hpp"
#include "mesh_input.hpp"
#include "stream/meshes.hpp"

using namespace tavorin;
using namespace tavorin::stream;

namespace {

void check_registration(const StreamState& state, uint64_t id, size_t own_indices, size_t vertices, size_t jobs_before) {
  const MeshSlot& slot = state.meshes[id];
  if (slot.state == asset_failed) {
    // Only a drop of the earlier registration may follow a refusal.
    if (state.pending_jobs.size() > jobs_before + 1) std::abort();
    if (!slot.sections.empty() || slot.bytes != 0) std::abort();
    return;
  }
  if (slot.state != asset_resident || state.pending_jobs.size() != jobs_before + 1) std::abort();
  const auto& job = std::get<UploadMeshJob>(state.pending_jobs.back());
  if (job.vertex_bytes.size() != 24 * vertices || job.mesh_id != int32_t(id)) std::abort();
  for (const MeshSection& section : slot.sections) {
    if (uint64_t(section.first_index) + section.index_count > own_indices) std::abort();
    if (uint64_t(section.reduced_first_index) + section.reduced_index_count > job.indices.size()) std::abort();
    for (uint32_t i = 0; i < section.index_count; ++i) {
      if (job.indices[section.first_index + i] >= vertices) std::abort();
    }
    for (uint32_t i = 0; i < section.reduced_index_count; ++i) {
      if (job.indices[section.reduced_first_index + i] >= vertices) std::abort();
    }
    if (section.reduced_index_count % 3 != 0 || section.reduced_index_count > section.index_count) std::abort();
  }
  if (slot.bytes < job.vertex_bytes.size() + 4 * job.indices.size()) std::abort();
  if (!(slot.radius >= 50)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = fuzzing::mesh_from_input({data, size});
  StreamState state = new_world_streamer(uint64_t(1) << 30, 10000);
  state.map_levels.clear();
  MeshSlot slot;
  slot.path = input.foliage ? "/game/props/sm_bush" : "/game/props/sm_rock";
  slot.wanted = input.wanted;
  slot.placements = {make_transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}),
                     make_transform({0, 2, 0}, {-2, 0, 0}, {0, 0, 2}, {500, 0, 0})};
  state.meshes.push_back(slot);
  const std::string path = slot.path;
  const size_t vertices = input.arrays.positions.size() / 3;
  const size_t own_indices = input.arrays.indices.size();

  for (int round = 0; round < 2; ++round) {
    const size_t jobs_before = state.pending_jobs.size();
    register_streamed_mesh(state, 0, path, input.arrays);
    check_registration(state, 0, own_indices, vertices, jobs_before);
    const auto world = state.collision.borrow();
    auto instances = world->mesh_instances.find(0);
    if (instances != world->mesh_instances.end() && instances->second.size() > 2) std::abort();
  }
  return 0;
}
