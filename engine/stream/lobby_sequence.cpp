/*
 * Keeps the lobby figures streaming and drawn through the shared stream state, doing nothing while
 * it holds no lobby sequence. One entry point lists the meshes and animation assets to load; the
 * other runs per frame, bakes changed poses into registered meshes and then builds the draw list
 * from them.
 */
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
    // The scan also sees entries pushed by this loop, so a repeated path or a second call adds
    // nothing.
    const bool tracked = std::any_of(state.wanted_assets.begin(), state.wanted_assets.end(),
                                     [&](const WantedAsset& asset) { return asset.path == path; });
    if (!tracked) state.wanted_assets.push_back(WantedAsset{path, asset_not_loaded});
  }
}

DrawList step_lobby_sequence(StreamState& state, float lobby_clock, uint32_t first_instance) {
  if (!state.lobby_sequence) return {};
  characters::LobbySequence& sequence = *state.lobby_sequence;
  for (characters::BakedSequencePose& baked :
       characters::bake_lobby_sequence_poses(sequence, lobby_clock, &state.character_assets)) {
    want_mesh(state, baked.key);
    const uint64_t id = state.mesh_index.at(baked.key);
    // Older uploads go before the new pose is registered, so this removal cannot touch anything
    // registration queues.
    drop_queued_uploads(state, id);
    register_streamed_mesh(state, id, baked.key, std::move(baked.mesh));
  }

  const MeshDrawsFn draws = [&state](std::string_view key, uint32_t first, uint32_t count) {
    return material_mesh_draws(state, key, first, count);
  };
  // Instances are built after the baking loop, so the draws lookup sees this frame's
  // registrations.
  return characters::sequence_instances({sequence, &state.character_assets}, lobby_clock, first_instance, draws);
}

}  // namespace tavorin::stream
