#include "stream/lobby_sequence.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "characters/sequence_playback.hpp"
#include "stream/draw_lists.hpp"
#include "stream/meshes.hpp"

namespace tavorin::stream {

namespace {

// Drops the uploads of that mesh still queued: only the newest pose is uploaded.
void drop_queued_uploads(StreamState& state, uint64_t mesh_id) {
  std::erase_if(state.pending_jobs, [&](const GpuJob& job) {
    const auto* upload = std::get_if<UploadMeshJob>(&job);
    return upload && uint64_t(upload->mesh_id) == mesh_id;
  });
}

}  // namespace

void want_lobby_sequence_assets(StreamState& state) {
  if (!state.lobby_sequence) return;
  for (const std::string& mesh : characters::sequence_asset_paths(*state.lobby_sequence)) want_mesh(state, mesh);
  for (const std::string& path : state.lobby_sequence->asset_paths) {
    const bool tracked = std::any_of(state.wanted_assets.begin(), state.wanted_assets.end(),
                                     [&](const WantedAsset& asset) { return asset.path == path; });
    if (!tracked) state.wanted_assets.push_back(WantedAsset{path, asset_not_loaded});
  }
}

DrawList step_lobby_sequence(StreamState& state, float lobby_clock, uint32_t first_instance) {
  DrawList out;
  if (!state.lobby_sequence) return out;
  characters::LobbySequence& sequence = *state.lobby_sequence;
  for (characters::BakedSequencePose& baked :
       characters::bake_lobby_sequence_poses(sequence, lobby_clock, &state.character_assets)) {
    want_mesh(state, baked.key);
    const uint64_t id = state.mesh_index.at(baked.key);
    drop_queued_uploads(state, id);
    register_streamed_mesh(state, id, baked.key, std::move(baked.mesh));
  }

  const std::optional<float> t = characters::sequence_time(sequence, lobby_clock);
  if (!t) return out;
  const characters::SequenceAssets assets{sequence, &state.character_assets};
  for (const characters::SequenceActorState& figure : characters::sequence_animations_at(assets, *t)) {
    if (!figure.visible || figure.mesh.empty()) continue;
    const uint32_t first = first_instance + out.instance_count();
    std::optional<std::vector<DrawBatch>> batches = material_mesh_draws(state, figure.key, first, 1);
    if (!batches) continue;
    const auto& [x, y, z] = figure.position;
    append_instance(out.instances, MeshInstance{.ax = figure.basis[0],
                                                .ay = figure.basis[1],
                                                .az = figure.basis[2],
                                                .at = {x, y + characters::lobby_offset_y, z},
                                                .tint = {1, 1, 1, 1},
                                                .material_time_offset = 0});
    out.batches.insert(out.batches.end(), batches->begin(), batches->end());
  }
  return out;
}

}  // namespace tavorin::stream
